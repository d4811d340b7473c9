"""Image files as 8-bit grey arrays, grey levels as the extraseg tool makes them.

PGM/PPM are read here with NumPy; PNG and JPEG are decoded by Pillow (Debian
package python3-pil), which is imported only when one is read. The decoder
is chosen by the file's first bytes, never by its name.

Colour becomes grey with the luma weights 0.299 R + 0.587 G + 0.114 B,
rounded to the nearest level; samples of another range than 0 .. 255 are
scaled to it first, rounded; a YCbCr JPEG gives its Y plane. Alpha is
ignored.
"""

from __future__ import annotations

import io
import os
import re
import warnings
from typing import Optional, Tuple, Union

import numpy as np

_PNG_MAGIC = b"\x89PNG\r\n\x1a\n"
_JPEG_MAGIC = b"\xff\xd8\xff"
_SPACE = b" \t\n\r\v\f"


def read_image(path: Union[str, os.PathLike], max_pixels: Optional[int] = None) -> np.ndarray:
    """The grey levels of an image file as a C-ordered (height, width) uint8 array.

    Reads binary and ASCII PGM and PPM (P5, P6, P2, P3; maxval 1 .. 65535),
    and PNG or JPEG when Pillow is installed. An image of more than
    `max_pixels` pixels is refused as soon as its header is read.

    Raises OSError when the file cannot be read, ValueError with a short
    reason ("truncated PNM data", "unsupported file type") when it cannot be
    decoded, and ImportError for PNG or JPEG without Pillow.
    """
    with open(path, "rb") as f:
        data = f.read()
    return decode_image(data, max_pixels)


def decode_image(data: bytes, max_pixels: Optional[int] = None) -> np.ndarray:
    """As read_image, for the bytes of a file held in memory."""
    if not data:
        raise ValueError("empty file")
    kind = sniff(data)
    if kind == "pnm":
        return _decode_pnm(data, max_pixels)
    if kind in ("png", "jpeg"):
        return _decode_with_pillow(data, kind, max_pixels)
    raise ValueError("unsupported file type")


def sniff(head: bytes) -> Optional[str]:
    """"pnm", "png" or "jpeg" as the first bytes of a file say, else None."""
    if head.startswith(_PNG_MAGIC):
        return "png"
    if head.startswith(_JPEG_MAGIC):
        return "jpeg"
    if len(head) >= 2 and head[:1] == b"P" and b"1" <= head[1:2] <= b"7":
        return "pnm"
    return None


def _luma(rgb: np.ndarray) -> np.ndarray:
    r, g, b = (rgb[..., i].astype(np.uint32) for i in range(3))
    return ((299 * r + 587 * g + 114 * b + 500) // 1000).astype(np.uint8)


def _check_size(width: int, height: int, max_pixels: Optional[int]) -> None:
    if width == 0 or height == 0:
        raise ValueError(f"image of {width} x {height} pixels is empty")
    if width > 2**31 - 1 or height > 2**31 - 1 or width * height > 2**31 - 1:
        raise ValueError(f"image of {width} x {height} pixels is too large")
    if max_pixels is not None and width * height > max_pixels:
        raise ValueError(f"image of {width} x {height} pixels exceeds max_pixels {max_pixels}")


# --------------------------------------------------------------------------
# PGM / PPM
# --------------------------------------------------------------------------

_NUMBER = re.compile(rb"(?:[ \t\n\r\v\f]|#[^\r\n]*)*([0-9]*)")


def _header_number(data: bytes, pos: int) -> Tuple[int, int]:
    match = _NUMBER.match(data, pos)
    digits = match.group(1)
    if not digits:
        raise ValueError("truncated PNM header" if match.end() >= len(data) else "corrupt PNM header")
    return int(digits), match.end()


def _decode_pnm(data: bytes, max_pixels: Optional[int]) -> np.ndarray:
    kind = data[1:2]
    if kind not in b"2356":
        raise ValueError(f"unsupported PNM type P{kind.decode('latin-1')}")
    channels = 3 if kind in b"36" else 1
    width, pos = _header_number(data, 2)
    height, pos = _header_number(data, pos)
    maxval, pos = _header_number(data, pos)
    if not 1 <= maxval <= 65535:
        raise ValueError(f"PNM maxval {maxval} outside 1 .. 65535")
    _check_size(width, height, max_pixels)
    count = width * height * channels
    if kind in b"56":
        # Exactly one white-space byte separates the header from the raster.
        if pos >= len(data):
            raise ValueError("truncated PNM data")
        if data[pos] not in _SPACE:
            raise ValueError("corrupt PNM header")
        dtype = np.dtype(">u2") if maxval > 255 else np.dtype(np.uint8)
        if (len(data) - pos - 1) // dtype.itemsize < count:
            raise ValueError("truncated PNM data")
        samples = np.frombuffer(data, dtype, count, pos + 1).astype(np.uint32)
    else:
        samples = _ascii_samples(data, pos, count)
    if samples.size and samples.max() > maxval:
        raise ValueError(f"PNM sample {int(samples.max())} exceeds maxval {maxval}")
    if maxval != 255:
        samples = (samples.astype(np.uint64) * 255 + maxval // 2) // maxval
    samples = samples.astype(np.uint8).reshape(height, width, channels)
    return np.ascontiguousarray(samples[..., 0] if channels == 1 else _luma(samples))


def _ascii_samples(data: bytes, pos: int, count: int) -> np.ndarray:
    text = re.sub(rb"#[^\r\n]*", b" ", data[pos:])
    tokens = text.split()
    if len(tokens) < count:
        raise ValueError("truncated PNM data")
    tokens = tokens[:count]
    if not all(t.isdigit() for t in tokens):
        raise ValueError("corrupt PNM data")
    values = np.array([int(t) if len(t) < 12 else 2**32 for t in tokens], dtype=np.uint64)
    return values


# --------------------------------------------------------------------------
# PNG and JPEG through Pillow
# --------------------------------------------------------------------------

def _scale_16(samples: np.ndarray) -> np.ndarray:
    # 16-bit samples to 8 bits, rounded: v * 255 / 65535 to the nearest level.
    v = samples.astype(np.int64)
    return ((v * 255 + 32767) // 65535).astype(np.uint8)


def _decode_with_pillow(data: bytes, kind: str, max_pixels: Optional[int]) -> np.ndarray:
    try:
        from PIL import Image
    except ImportError:
        raise ImportError("reading PNG and JPEG files needs Pillow (Debian package python3-pil)") from None

    try:
        with warnings.catch_warnings():
            # max_pixels is the limit here, not Pillow's own warning.
            warnings.simplefilter("ignore", Image.DecompressionBombWarning)
            image = Image.open(io.BytesIO(data))
            _check_size(*image.size, max_pixels)
            if image.format == "JPEG" and image.mode in ("L", "RGB"):
                # libjpeg then hands over the Y plane of YCbCr directly.
                image.draft("L", image.size)
            image.load()
    except Image.DecompressionBombError as error:
        raise ValueError(str(error)) from None
    except (OSError, SyntaxError) as error:
        raise ValueError(f"corrupt {kind.upper()} data: {error}") from None
    mode = image.mode
    if mode == "P":
        image, mode = image.convert("RGBA"), "RGBA"
    if mode == "1":
        image, mode = image.convert("L"), "L"
    pixels = np.asarray(image)
    if mode in ("L", "LA", "La"):
        grey = pixels if pixels.ndim == 2 else pixels[..., 0]
    elif mode in ("I", "I;16", "I;16B", "I;16L"):
        grey = _scale_16(pixels)
    elif mode in ("RGB", "RGBA", "RGBa", "RGBX"):
        grey = _luma(pixels)
    elif mode == "CMYK":
        # Pillow hands over ink amounts (0 = none), Adobe's inversion undone.
        ink = pixels.astype(np.uint32)
        paper = 255 - ink[..., 3]
        rgb = ((255 - ink[..., :3]) * paper[..., None] + 127) // 255
        grey = _luma(rgb)
    else:
        raise ValueError(f"unsupported image mode {mode}")
    return np.ascontiguousarray(grey, dtype=np.uint8)
