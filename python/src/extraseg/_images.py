"""Image files as 8-bit grey arrays, decoded by the extraseg tool's own decoder.

The extension extraseg._imageio is the command-line tool's decoder (libpng
and libjpeg-turbo for PNG and JPEG), so that read_image, the Dask runner and
the tool give every file the same grey levels, or refuse it with the same
reason. The decoder is chosen by the file's first bytes, never by its name.

Colour becomes grey with the luma weights 0.299 R + 0.587 G + 0.114 B,
rounded to the nearest level; samples of another range than 0 .. 255 are
scaled to it first, rounded; a YCbCr JPEG gives its Y plane. Alpha is
ignored.
"""

from __future__ import annotations

import os
from typing import Optional, Union

import numpy as np

try:
    from . import _imageio
except ImportError:  # a build without libpng and libjpeg
    _imageio = None

# The decoder's refusal of a large image names the tool's flag.
_TOOL_LIMIT = "--max-pixels"
_NO_LIMIT = 2**64 - 1


def read_image(path: Union[str, os.PathLike], max_pixels: Optional[int] = None) -> np.ndarray:
    """The grey levels of an image file as a C-ordered (height, width) uint8 array.

    Reads binary and ASCII PGM and PPM (P5, P6, P2, P3; maxval 1 .. 65535),
    PNG (any bit depth, palette, alpha ignored) and JPEG (grey, YCbCr, CMYK).
    An image of more than `max_pixels` pixels is refused as soon as its
    header is read. The file is read in pieces up to the image's end, so a
    file padded with gigabytes, a pipe or a device costs no more memory than
    the image.

    Raises OSError when the file cannot be read, ValueError with the
    decoder's short reason ("truncated PNG data", "unsupported file type GIF
    (supported: PGM/PPM, PNG and JPEG)",
    "image of 70000 x 70000 pixels exceeds max_pixels 100000000") when it
    cannot be decoded, or the reader's when the file goes on past what its
    image can need ("no PNM header in the first 16 MB").
    """
    return _read(path, max_pixels, "max_pixels")


def decode_image(data: bytes, max_pixels: Optional[int] = None) -> np.ndarray:
    """As read_image, for the bytes of a file held in memory (bytes,
    bytearray or memoryview)."""
    decoder = _decoder()
    try:
        return decoder.decode(data, _limit(max_pixels))
    except ValueError as error:
        raise ValueError(str(error).replace(_TOOL_LIMIT, "max_pixels")) from None


def sniff(head: bytes) -> Optional[str]:
    """"pnm", "png" or "jpeg" as the first bytes of a file say, else None."""
    return _decoder().sniff(bytes(head[:8]))


def _read(path: Union[str, os.PathLike], max_pixels: Optional[int], limit_name: str) -> np.ndarray:
    """read_image, with the name of the pixel limit that a refusal names."""
    decoder = _decoder()
    limit = _limit(max_pixels)
    with open(path, "rb", buffering=0) as f:
        try:
            return decoder.read_fd(f.fileno(), limit)
        except ValueError as error:
            raise ValueError(str(error).replace(_TOOL_LIMIT, limit_name)) from None


def _decoder():
    if _imageio is None:
        raise ImportError("extraseg was built without its image decoder (it needs libpng and libjpeg: "
                          "Debian packages libpng-dev libjpeg62-turbo-dev, then reinstall extraseg)")
    return _imageio


def _limit(max_pixels: Optional[int]) -> int:
    if max_pixels is None:
        return _NO_LIMIT
    if isinstance(max_pixels, bool) or not isinstance(max_pixels, (int, np.integer)):
        raise TypeError(f"max_pixels must be a whole number or None, not {type(max_pixels).__name__}")
    if not 1 <= max_pixels <= _NO_LIMIT:
        raise ValueError(f"max_pixels must be at least 1, got {max_pixels}")
    return int(max_pixels)
