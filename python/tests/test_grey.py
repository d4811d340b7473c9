"""extraseg.to_grey: the command-line tool's conversion of colour and 16-bit images, byte for byte."""

import os
import subprocess

import numpy as np
import pytest

import extraseg


@pytest.fixture(scope="module")
def tool_grey():
    """The grey plane the tool's decoder makes of a file (the tool_grey helper of the build)."""
    helper = os.environ.get("EXTRASEG_TOOL_GREY")
    if not helper:
        pytest.skip("EXTRASEG_TOOL_GREY names no tool_grey program (the CMake build sets it with the tool)")

    def grey_of(path):
        out = str(path) + ".grey.pgm"
        subprocess.run([helper, str(path), out], check=True, capture_output=True)
        data = open(out, "rb").read()
        _, size, _, raster = data.split(b"\n", 3)
        width, height = map(int, size.split())
        return np.frombuffer(raster, np.uint8).reshape(height, width)

    return grey_of


def write_pnm(path, samples):
    """A binary PGM or PPM of uint8 or uint16 samples (big-endian, as the format has them)."""
    channels = 1 if samples.ndim == 2 else samples.shape[2]
    maxval = 65535 if samples.dtype == np.uint16 else 255
    header = f"P{5 if channels == 1 else 6}\n{samples.shape[1]} {samples.shape[0]}\n{maxval}\n".encode()
    with open(path, "wb") as f:
        f.write(header + samples.astype(">u2" if maxval == 65535 else np.uint8).tobytes())
    return path


def every_16_bit_level():
    return np.arange(65536, dtype=np.uint16).reshape(256, 256)


def random_samples(seed, shape, dtype):
    return np.random.default_rng(seed).integers(0, np.iinfo(dtype).max + 1, shape, dtype=dtype)


PNM_CASES = [
    ("every 16-bit grey level", every_16_bit_level()),
    ("8-bit RGB", random_samples(1, (40, 50, 3), np.uint8)),
    ("16-bit RGB", random_samples(2, (40, 50, 3), np.uint16)),
    ("8-bit RGB extremes", np.array([[[255, 255, 255], [0, 0, 0], [255, 0, 0], [0, 255, 0], [0, 0, 255],
                                      [1, 1, 1], [128, 128, 127]]], np.uint8)),
]


@pytest.mark.parametrize("what, samples", PNM_CASES, ids=[c[0] for c in PNM_CASES])
def test_pnm_samples_turn_grey_as_the_tool_turns_them(tool_grey, tmp_path, what, samples):
    expected = tool_grey(write_pnm(tmp_path / "image.pnm", samples))
    grey = extraseg.to_grey(samples)
    assert grey.dtype == np.uint8 and grey.flags.c_contiguous
    assert np.array_equal(grey, expected), what


PNG_MODES = [
    ("I;16", lambda: every_16_bit_level()),
    ("LA", lambda: random_samples(3, (30, 20, 2), np.uint8)),
    ("RGB", lambda: random_samples(4, (30, 20, 3), np.uint8)),
    ("RGBA", lambda: random_samples(5, (30, 20, 4), np.uint8)),
]


@pytest.mark.parametrize("mode, make", PNG_MODES, ids=[c[0] for c in PNG_MODES])
def test_png_samples_turn_grey_as_the_tool_turns_them(tool_grey, tmp_path, mode, make):
    image_module = pytest.importorskip("PIL.Image")
    samples = make()
    path = tmp_path / "image.png"
    image_module.fromarray(samples, mode).save(path)
    assert np.array_equal(extraseg.to_grey(samples), tool_grey(path)), mode


def test_grey_planes_pass_through_and_feed_the_detector():
    grey = np.zeros((6, 6), np.uint8)
    assert extraseg.to_grey(grey) is grey
    assert np.array_equal(extraseg.to_grey(grey[..., None]), grey)
    y, x = np.mgrid[0:6, 0:6]
    bright = np.where(x + y <= 4, 200, 50).astype(np.uint8)
    rgb = np.repeat(bright[..., None], 3, axis=2)
    params = dict(period=4, min_length=3, threshold=100)
    assert np.array_equal(extraseg.detect(extraseg.to_grey(rgb), **params), extraseg.detect(bright, **params))
    assert np.array_equal(extraseg.to_grey(bright.astype(np.uint16) * 257), bright)


@pytest.mark.parametrize("array, error, message", [
    (np.zeros((4, 4), np.float32), TypeError, "to_grey takes uint8 or uint16 samples, got dtype float32"),
    (np.zeros((4, 4), np.int16), TypeError, "to_grey takes uint8 or uint16 samples, got dtype int16"),
    (np.zeros((4, 4), bool), TypeError, "to_grey takes uint8 or uint16 samples, got dtype bool"),
    (np.zeros((4, 4, 5), np.uint8), ValueError, "to_grey takes an array of shape (height, width) or "
     "(height, width, channels) with 1 to 4 channels, got shape (4, 4, 5)"),
    (np.zeros(4, np.uint8), ValueError, "to_grey takes an array of shape (height, width) or "
     "(height, width, channels) with 1 to 4 channels, got shape (4,)"),
])
def test_other_arrays_are_refused(array, error, message):
    with pytest.raises(error) as caught:
        extraseg.to_grey(array)
    assert str(caught.value) == message
