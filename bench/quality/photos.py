"""Photographs for repeatability and timing: the grey versions of pictures
that Debian's python3-skimage ships in its data folder, transformed in ways
whose effect on a segment is known exactly.
"""

from __future__ import annotations

from pathlib import Path
from typing import Callable, Dict, List, Tuple

import cv2
import numpy as np

# Pictures with man-made or natural edges of every kind, colour ones turned grey.
NAMES = ("camera.png", "astronaut.png", "brick.png", "chelsea.png", "coffee.png", "coins.png",
         "grass.png", "gravel.png", "moon.png", "motorcycle_left.png", "page.png", "rocket.jpg",
         "text.png")
SMOKE_NAMES = ("camera.png",)
NOISE_SIGMA = 5.0


def data_folder() -> Path:
    import skimage
    return Path(skimage.data_dir)


def load(names=NAMES) -> List[Tuple[str, np.ndarray]]:
    from PIL import Image
    folder = data_folder()
    photos = []
    for name in names:
        try:
            with Image.open(folder / name) as picture:
                image = np.asarray(picture.convert("L"))
        except OSError as error:
            raise SystemExit(f"cannot read {folder / name} (python3-skimage's data folder): {error}")
        # Even sizes, so that halving maps every corner exactly.
        photos.append((Path(name).stem, np.ascontiguousarray(image[: image.shape[0] // 2 * 2,
                                                                     : image.shape[1] // 2 * 2])))
    return photos


def _noisy(image: np.ndarray, seed: int) -> np.ndarray:
    rng = np.random.default_rng([seed, 5])
    return np.clip(np.rint(image + rng.normal(0.0, NOISE_SIGMA, image.shape)), 0, 255).astype(np.uint8)


def _unrotate(segments: np.ndarray, width: int) -> np.ndarray:
    # np.rot90 turns counter-clockwise: a point (x', y') of the turned image
    # is the point (width - y', x') of the original.
    out = np.empty_like(segments)
    out[:, 0], out[:, 1] = width - segments[:, 1], segments[:, 0]
    out[:, 2], out[:, 3] = width - segments[:, 3], segments[:, 2]
    return out


Transform = Tuple[Callable[[np.ndarray, int], np.ndarray], Callable[[np.ndarray, np.ndarray], np.ndarray],
                  float]

# name -> (make the transformed image from (image, seed), map its segments
# back given the original, original pixels per pixel of the transformed
# image: the tolerance grows with it, so that it is the same in both images)
TRANSFORMS: Dict[str, Transform] = {
    "noise 5": (_noisy, lambda segments, image: segments, 1.0),
    "rotated 90": (lambda image, seed: np.ascontiguousarray(np.rot90(image)),
                   lambda segments, image: _unrotate(segments, image.shape[1]), 1.0),
    "scaled 0.5": (lambda image, seed: cv2.resize(image, (image.shape[1] // 2, image.shape[0] // 2),
                                                  interpolation=cv2.INTER_AREA),
                   lambda segments, image: segments * 2.0, 2.0),
}
