"""extraseg.read_image: grey levels of PGM/PPM, PNG and JPEG files."""

import io
import os
import threading
import zlib

import numpy as np
import pytest

import extraseg
from conftest import needs_decoder
from extraseg._images import decode_image
from hostile_files import PNG_SIGNATURE, many_scan_jpeg, png_chunk

needs_decoder()

# RGB triples with their luma, (299 R + 587 G + 114 B + 500) // 1000.
COLOURS = [((255, 0, 0), 76), ((0, 255, 0), 150), ((0, 0, 255), 29), ((10, 20, 30), 18),
           ((255, 255, 255), 255), ((0, 0, 0), 0), ((1, 1, 2), 1), ((200, 100, 50), 124)]
RGB = np.array([[c for c, _ in COLOURS]], np.uint8)         # 1 x 8 x 3
LUMA = np.array([[grey for _, grey in COLOURS]], np.uint8)  # 1 x 8


def ascii_raster(values):
    return " ".join(str(int(v)) for v in np.ravel(values)).encode()


GREY = np.arange(24, dtype=np.uint8).reshape(4, 6) * 10

PNM_CASES = {
    "P5": (b"P5\n6 4\n255\n" + GREY.tobytes(), GREY),
    "P5 with comments and CR LF": (b"P5 # made by hand\r\n# width height\r\n6 4 # size\r\n255\n" + GREY.tobytes(),
                                   GREY),
    "P2": (b"P2\n6 4\n255\n" + ascii_raster(GREY), GREY),
    "P2 with comments in the raster": (b"P2\n3 1\n255\n1 # one\n2\n# three\n3\n", np.array([[1, 2, 3]], np.uint8)),
    "P5 maxval 15": (b"P5 4 1 15 " + bytes([0, 1, 8, 15]), np.array([[0, 17, 136, 255]], np.uint8)),
    "P2 maxval 1": (b"P2 2 1 1 0 1", np.array([[0, 255]], np.uint8)),
    "P5 16-bit": (b"P5 4 1 65535 " + np.array([0, 257, 32896, 65535], ">u2").tobytes(),
                  np.array([[0, 1, 128, 255]], np.uint8)),
    "P5 16-bit maxval 1000": (b"P5 3 1 1000 " + np.array([0, 2, 1000], ">u2").tobytes(),
                              np.array([[0, 1, 255]], np.uint8)),
    "P6": (b"P6 8 1 255\n" + RGB.tobytes(), LUMA),
    "P3": (b"P3 8 1 255\n" + ascii_raster(RGB), LUMA),
}


@pytest.mark.parametrize("data, expected", PNM_CASES.values(), ids=PNM_CASES.keys())
def test_pnm_grey_levels(tmp_path, data, expected):
    path = tmp_path / "image.pnm"
    path.write_bytes(data)
    image = extraseg.read_image(path)
    assert image.dtype == np.uint8 and image.flags.c_contiguous
    np.testing.assert_array_equal(image, expected)


BAD_FILES = [
    (b"", "empty file"),
    (b"GIF89a......", "unsupported file type GIF (supported: PGM/PPM, PNG and JPEG)"),
    (b"P4 1 1\n\x00", "unsupported PNM type P4"),
    (b"P", "unsupported file type (supported: PGM/PPM, PNG and JPEG)"),
    (b"P5 6 4", "truncated PNM header"),
    (b"P5 6 x 255 ", "corrupt PNM header"),
    (b"P5 0 4 255 ", "image of 0 x 4 pixels is empty"),
    (b"P5 2 2 0 ", "PNM maxval 0 outside 1 .. 65535"),
    (b"P5 2 2 70000 ", "PNM maxval 70000 outside 1 .. 65535"),
    (b"P5 2 2 255", "truncated PNM data"),
    (b"P5 2 2 255\n\x01\x02\x03", "truncated PNM data"),
    (b"P5 2 2 255x\x01\x02\x03\x04", "corrupt PNM header"),
    (b"P2 2 2 255 1 2 3", "truncated PNM data"),
    (b"P2 2 1 255 1 two", "corrupt PNM data"),
    (b"P2 2 1 15 3 20", "PNM sample 20 exceeds maxval 15"),
    (b"P5 100000 100000 255 ", "truncated PNM data"),  # no limit: the missing raster is found first
    (b"P5 100000 100000 255 ", "image of 100000 x 100000 pixels exceeds max_pixels 100000000", 10**8),
    (b"\x89PNG\r\n\x1a\n\x00\x00", "truncated PNG data"),
    (b"\xff\xd8\xff\xe0\x00\x10JFIF", "truncated JPEG data"),
]


@pytest.mark.parametrize("data, message, max_pixels", [(*case, None)[:3] for case in BAD_FILES],
                         ids=[repr(case[0][:14]) for case in BAD_FILES])
def test_undecodable_files_are_refused_with_a_reason(tmp_path, data, message, max_pixels):
    with pytest.raises(ValueError) as caught:
        decode_image(data, max_pixels)
    assert str(caught.value) == message
    path = tmp_path / "image"
    path.write_bytes(data)
    with pytest.raises(ValueError) as caught:
        extraseg.read_image(path, max_pixels)
    assert str(caught.value) == message


def test_max_pixels_refuses_from_the_header(tmp_path):
    header_only = b"P5 1000 1000 255\n"  # no raster: refused before it is missed
    with pytest.raises(ValueError) as caught:
        decode_image(header_only, max_pixels=999_999)
    assert str(caught.value) == "image of 1000 x 1000 pixels exceeds max_pixels 999999"
    assert decode_image(b"P5 2 1 255\n\x01\x02", max_pixels=2).tolist() == [[1, 2]]
    PIL = pytest.importorskip("PIL.Image")
    with pytest.raises(ValueError, match="image of 8 x 1 pixels exceeds max_pixels 7"):
        decode_image(png(PIL.fromarray(RGB)), max_pixels=7)


def endless_stream(path, head, fill):
    """Makes `path` a pipe that gives `head`, then `fill` bytes until its
    reader goes away (or 1 GiB); returns the thread writing it and a list
    that receives the number of bytes written."""
    os.mkfifo(path)
    written = []

    def write():
        total = 0
        with open(path, "wb", buffering=0) as out:
            try:
                total += out.write(head)
                piece = fill * (1 << 20)
                while total < 1 << 30:
                    total += out.write(piece)
            except BrokenPipeError:
                pass
        written.append(total)

    thread = threading.Thread(target=write)
    thread.start()
    return thread, written


MiB = 1 << 20
SMALL_PNG = (PNG_SIGNATURE + png_chunk(b"IHDR", bytes.fromhex("00000001 00000001 0800000000"))
             + png_chunk(b"IDAT", zlib.compress(b"\x00\x07")) + png_chunk(b"IEND", b""))
ENDLESS_STREAMS = {
    # name: (head, fill, most bytes the reader may take[, why it gives up])
    "zeros": (b"", b"\x00", MiB),
    "GIF then zeros": (b"GIF89a", b"\x00", MiB),
    "PGM then zeros": (b"P5 10 10 255\n", b"\x00", MiB),
    "PNG then zeros": (SMALL_PNG, b"\x00", MiB),
    "PNG header then zeros": (SMALL_PNG[:33], b"\x00", MiB),
    "JPEG then zeros": (many_scan_jpeg(refinements=2), b"\x00", MiB),
    "JPEG start then zeros": (b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", b"\x00",
                              17 * MiB, "no JPEG header in the first 16 MB"),
    "PNM header that never ends": (b"P5 ", b" ", 17 * MiB, "no PNM header in the first 16 MB"),
}


@pytest.mark.parametrize("head, fill, most, gives_up", [(*case, None)[:4] for case in ENDLESS_STREAMS.values()],
                         ids=ENDLESS_STREAMS.keys())
def test_a_stream_is_read_only_up_to_the_image_end(tmp_path, head, fill, most, gives_up):
    # What the decoder makes of the same start held whole is the answer,
    # unless the image goes on past what it can need: then the reason the
    # command-line tool gives too.
    try:
        expected = gives_up or decode_image(head + fill * (2 * MiB)).tolist()
    except ValueError as error:
        expected = str(error)
    thread, written = endless_stream(tmp_path / "pipe", head, fill)
    try:
        got = extraseg.read_image(tmp_path / "pipe").tolist()
    except ValueError as error:
        got = str(error)
    thread.join()
    assert got == expected
    assert written[0] <= most


def test_devices_and_sparse_files_are_not_read_whole(tmp_path):
    with pytest.raises(ValueError, match=r"^unsupported file type \(supported: PGM/PPM, PNG and JPEG\)$"):
        extraseg.read_image("/dev/zero")
    sparse = tmp_path / "sparse.pgm"
    with open(sparse, "wb") as out:
        out.write(b"P5 2 1 255\n\x01\x02")
        out.truncate(2 << 30)  # 2 GiB that take no disk space, nor memory when read
    assert extraseg.read_image(sparse).tolist() == [[1, 2]]


def test_missing_file_raises_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        extraseg.read_image(tmp_path / "missing.pgm")


# ---------------------------------------------------------------------------
# PNG and JPEG through Pillow
# ---------------------------------------------------------------------------

def png(image, **kw):
    out = io.BytesIO()
    image.save(out, format="PNG", **kw)
    return out.getvalue()


def png_cases():
    from PIL import Image

    palette = Image.new("P", (8, 1))
    palette.putpalette([v for c, _ in COLOURS for v in c])
    palette.putdata(list(range(8)))
    rgba = np.concatenate([RGB, np.full((1, 8, 1), 7, np.uint8)], axis=2)
    return {
        "grey": (png(Image.fromarray(GREY)), GREY),
        "RGB": (png(Image.fromarray(RGB)), LUMA),
        "RGBA (alpha ignored)": (png(Image.fromarray(rgba, "RGBA")), LUMA),
        "palette": (png(palette), LUMA),
        "grey and alpha": (png(Image.fromarray(np.stack([GREY, 255 - GREY], axis=2), "LA")), GREY),
        "16-bit grey": (png(Image.fromarray(np.array([[0, 257, 32896, 65535]], np.uint16))),
                        np.array([[0, 1, 128, 255]], np.uint8)),
        "1-bit": (png(Image.fromarray(np.array([[0, 255, 255, 0]], np.uint8)).convert("1")),
                  np.array([[0, 255, 255, 0]], np.uint8)),
    }


def test_png_grey_levels():
    pytest.importorskip("PIL")
    for name, (data, expected) in png_cases().items():
        np.testing.assert_array_equal(decode_image(data), expected, err_msg=name)


def test_jpeg_gives_the_luma_plane():
    Image = pytest.importorskip("PIL.Image")
    # Flat colour blocks survive JPEG nearly unchanged: the grey of each
    # block is its luma, give or take the codec's rounding.
    blocks = np.repeat(np.repeat(RGB, 16, axis=0), 16, axis=1)
    out = io.BytesIO()
    Image.fromarray(blocks).save(out, format="JPEG", quality=100, subsampling=0)
    grey = decode_image(out.getvalue())
    assert grey.shape == (16, 128)
    centres = grey[8, 8::16].astype(int)
    assert np.abs(centres - LUMA[0].astype(int)).max() <= 2

    out = io.BytesIO()
    Image.fromarray(np.repeat(np.repeat(GREY, 8, axis=0), 8, axis=1)).save(out, format="JPEG", quality=100)
    grey = decode_image(out.getvalue())
    assert np.abs(grey[4::8, 4::8].astype(int) - GREY.astype(int)).max() <= 2


def test_read_image_feeds_detect(scene):
    assert scene.shape == (240, 320)
    assert len(extraseg.detect(scene)) > 50
