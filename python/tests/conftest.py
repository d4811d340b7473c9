"""Fixtures shared by the suites: the bundled scene, seeded test images, PGM
files, and the paths the C++ interface finds (tests/reference_paths.cpp)."""

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

REPO = Path(__file__).resolve().parents[2]
SCENE = Path(os.environ.get("EXTRASEG_SCENE", REPO / "examples" / "data" / "scene.pgm"))


def needs_decoder():
    """Skips a test in a build without the image decoder (no libpng or libjpeg)."""
    pytest.importorskip("extraseg._imageio", reason="extraseg was built without its image decoder (libpng, libjpeg)")


def write_pgm(path, image):
    image = np.ascontiguousarray(image, dtype=np.uint8)
    height, width = image.shape
    Path(path).write_bytes(b"P5\n%d %d\n255\n" % (width, height) + image.tobytes())
    return str(path)


def random_scene(seed, height, width):
    """A seeded image of bands at random slopes and discs, over a gradient,
    with a little noise: the kind of input the scan is for."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    image = 60 + 60 * x / width + rng.integers(0, 10, (height, width))
    size = max(width, height)
    for _ in range(rng.integers(6, 15)):
        level = rng.integers(0, 256)
        cx, cy = rng.random() * width, rng.random() * height
        if rng.random() < 0.6:
            angle = rng.random() * np.pi
            across = np.cos(angle) * (x - cx) + np.sin(angle) * (y - cy)
            image[np.abs(across) < 2 + rng.random() * size / 6] = level
        else:
            r = 2 + rng.random() * size / 4
            image[(x - cx) ** 2 + (y - cy) ** 2 < r * r] = level
    return np.clip(image, 0, 255).astype(np.uint8)


@pytest.fixture(scope="session")
def scene():
    import extraseg

    needs_decoder()

    return extraseg.read_image(SCENE)


@pytest.fixture(scope="session")
def reference(tmp_path_factory):
    """reference(image, **params): the rows the C++ interface finds, as
    (direction, x_start, y_start, x_end, y_end, left, right, length, codes)."""
    tool = os.environ.get("EXTRASEG_REFERENCE_PATHS")
    if not tool:
        pytest.skip("EXTRASEG_REFERENCE_PATHS names no reference_paths program (the CMake build sets it)")
    folder = tmp_path_factory.mktemp("reference")
    count = iter(range(10**9))

    def run(image, **params):
        # Without parameters the program uses extraseg::Params' defaults.
        pgm = write_pgm(folder / f"{next(count)}.pgm", image)
        args = [tool, pgm]
        if params:
            import extraseg

            p = dict(extraseg.DEFAULTS, **params)
            region = p["roi"] if p["roi"] is not None else ("-",) * 4  # the whole image
            args += [p["period"], repr(float(p["min_slope"])), p["min_length"], p["threshold"], p["step"],
                     *region, int(p["curves"])]
        done = subprocess.run([str(a) for a in args], capture_output=True, text=True, check=True)
        rows = []
        for line in done.stdout.splitlines():
            *numbers, codes = line.split(" ")
            rows.append((*map(int, numbers), codes))
        return rows

    return run


def rows_of(paths, codes):
    """The package's results in the reference's form."""
    return [(*row, "".join(map(str, c))) for row, c in zip(paths.tolist(), codes)]
