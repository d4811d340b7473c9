"""Colour and 16-bit arrays made grey exactly as the extraseg tool makes them."""

from __future__ import annotations

from typing import Any

import numpy as np


def to_grey(array: Any) -> np.ndarray:
    """The 8-bit grey plane of an image array, as the extraseg tool makes it of a file.

    array  (height, width) grey, or (height, width, channels) with 1 (grey),
           2 (grey and alpha), 3 (RGB) or 4 (RGBA) channels; uint8 or uint16
           samples.

    16-bit samples are scaled to 0 .. 255 first, rounded to nearest
    (v * 255 / 65535); colour then becomes grey with the luma weights
    0.299 R + 0.587 G + 0.114 B, rounded to nearest; alpha is ignored. A
    2-D uint8 array comes back as it is (not copied); anything else as a new
    C-ordered (height, width) uint8 array, ready for Detector.detect.

    Raises TypeError for samples of another type and ValueError for
    another shape.
    """
    pixels = np.asarray(array)
    if pixels.dtype == object or pixels.dtype not in (np.uint8, np.uint16):
        raise TypeError(f"to_grey takes uint8 or uint16 samples, got dtype {pixels.dtype}")
    if pixels.ndim == 3 and pixels.shape[2] in (1, 2, 3, 4):
        channels = pixels.shape[2]
    elif pixels.ndim == 2:
        if pixels.dtype == np.uint8:
            return pixels
        channels = 0
    else:
        raise ValueError(
            "to_grey takes an array of shape (height, width) or (height, width, channels) with 1 to 4 "
            f"channels, got shape {pixels.shape}"
        )
    samples = pixels.astype(np.uint32)
    if pixels.dtype == np.uint16:
        samples = (samples * 255 + 32767) // 65535
    if channels in (0, 1, 2):
        grey = samples if channels == 0 else samples[..., 0]
    else:
        r, g, b = samples[..., 0], samples[..., 1], samples[..., 2]
        grey = (299 * r + 587 * g + 114 * b + 500) // 1000
    return np.ascontiguousarray(grey, dtype=np.uint8)
