"""Image files that front ends have decoded differently, built here byte by
byte: deep PNG samples, a text chunk larger than some readers allow, JPEG
files that are cut short, claim 12-bit samples or hold hundreds of scans."""

import io
import struct
import zlib

import numpy as np

from conftest import random_scene

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_chunk(kind, payload):
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))


def png(samples, colour_type, depth, before_data=()):
    """A PNG of `samples` (height x width x channels, big-endian as stored)."""
    height, width = samples.shape[:2]
    dtype = ">u2" if depth == 16 else np.uint8
    rows = samples.astype(dtype).reshape(height, -1).view(np.uint8)
    raw = b"".join(b"\x00" + row.tobytes() for row in rows)
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    return (PNG_SIGNATURE + png_chunk(b"IHDR", header) + b"".join(before_data)
            + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


def deep_scene(seed=3, height=96, width=128):
    """16-bit levels whose high byte and whose rounding to 8 bits differ by
    one below the middle grey and agree above it: edges across the middle
    change contrast with the conversion."""
    grey = random_scene(seed, height, width).astype(np.uint32)
    return grey * 256 + 255


def jpeg_segment(marker, payload):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(payload) + 2) + payload


def many_scan_jpeg(refinements=9):
    """A progressive 8 x 8 grey JPEG of 1 + 63 * (1 + refinements) scans
    (631 by default): each AC coefficient is sent alone, then refined bit
    by bit. All coefficients are zero, so every scan is one Huffman code."""
    one_code = bytes([1] + [0] * 15)  # a single code of one bit ...
    tables = b"\x00" + one_code + b"\x00" + b"\x10" + one_code + b"\x00"  # ... for DC and AC symbol 0
    out = [b"\xff\xd8",
           jpeg_segment(0xDB, b"\x00" + bytes([1] * 64)),
           jpeg_segment(0xC2, struct.pack(">BHHB", 8, 8, 8, 1) + b"\x01\x11\x00"),
           jpeg_segment(0xC4, tables)]

    def scan(start, end, high, low):
        # One bit 0 (the only code), padded with ones.
        return jpeg_segment(0xDA, bytes([1, 1, 0x00, start, end, high << 4 | low])) + b"\x7f"

    out.append(scan(0, 0, 0, 0))
    out += [scan(k, k, 0, refinements) for k in range(1, 64)]
    for low in range(refinements - 1, -1, -1):
        out += [scan(k, k, low + 1, low) for k in range(1, 64)]
    return b"".join(out) + b"\xff\xd9"


def encoded_jpeg(image):
    from PIL import Image

    out = io.BytesIO()
    Image.fromarray(image).save(out, format="JPEG", quality=90)
    return out.getvalue()


def twelve_bit_claim(jpeg):
    """`jpeg` with its frame header claiming 12-bit samples."""
    at = jpeg.index(b"\xff\xc0") + 4
    return jpeg[:at] + b"\x0c" + jpeg[at + 1:]


def hostile_files():
    """{name: bytes} of files that must give the same rows or the same
    refusal from every front end; the JPEG ones need Pillow to be made."""
    deep = deep_scene()
    alpha = np.full_like(deep, 40000)
    scene = random_scene(5, 96, 128)
    files = {
        "16-bit-colour.png": png(np.stack([deep, deep[:, ::-1], deep[::-1]], axis=2), 2, 16),
        "16-bit-grey-alpha.png": png(np.stack([deep, alpha], axis=2), 4, 16),
        # 9 MiB of text, and a compressed one that inflates to 2 MiB.
        "large-text-chunks.png": png(scene[..., None], 0, 8, [
            png_chunk(b"tEXt", b"Comment\x00" + b"x" * (9 << 20)),
            png_chunk(b"zTXt", b"Comment\x00\x00" + zlib.compress(b"y" * (2 << 20)))]),
        "many-scans.jpg": many_scan_jpeg(),
    }
    try:
        jpeg = encoded_jpeg(scene)
    except ImportError:
        return files
    files.update({
        "whole.jpg": jpeg,
        "truncated.jpg": jpeg[:len(jpeg) * 2 // 3],
        "twelve-bit.jpg": twelve_bit_claim(jpeg),
    })
    return files
