"""Detector.segments: the arrays it returns, its settings, and the same
segments as the command-line tool (and so the C++ interface) finds."""

import csv
import io
import os
import subprocess

import numpy as np
import pytest

import extraseg


def square(size=120, low=60, high=170):
    y, x = np.mgrid[0:size, 0:size]
    inside = (x >= 30) & (x < 90) & (y >= 30) & (y < 90)
    return np.where(inside, high, low).astype(np.uint8)


def test_lines_are_float32_rows_of_x1_y1_x2_y2_with_attributes_row_for_row():
    detector = extraseg.Detector()
    lines = detector.segments(square())
    assert lines.dtype == np.float32 and lines.shape == (4, 4)
    again, attributes = detector.segments(square(), attributes=True)
    np.testing.assert_array_equal(lines, again)
    assert attributes.dtype == extraseg.SEGMENT_DTYPE and len(attributes) == 4
    lengths = np.hypot(lines[:, 2] - lines[:, 0], lines[:, 3] - lines[:, 1])
    np.testing.assert_allclose(attributes["length"], lengths, rtol=1e-5)
    assert (attributes["left_level"] > attributes["right_level"]).all()
    assert (np.diff(attributes["score"]) <= 0).all()
    # OpenCV's coordinates: the square's sides lie between pixel centres.
    np.testing.assert_allclose(np.sort(np.unique(np.round(lines[:, 1], 1)))[[0, -1]], [29.5, 89.5], atol=0.05)


def test_settings_are_checked_and_change_the_result():
    grid = extraseg.Detector(segments={"pixel_centres": False}).segments(square())
    centred = extraseg.Detector().segments(square())
    np.testing.assert_allclose(grid - 0.5, centred, atol=1e-5)
    assert extraseg.Detector(segments={"min_segment_length": 200.0}).segments(square()).shape == (0, 4)
    with pytest.raises(ValueError, match="no setting 'thresh'"):
        extraseg.Detector(segments={"thresh": 3})
    with pytest.raises(ValueError, match="threshold"):
        extraseg.Detector(segments={"threshold": 0})
    with pytest.raises(TypeError, match="sharpen"):
        extraseg.Detector(segments={"sharpen": 1})
    assert set(extraseg.SEGMENT_DEFAULTS) >= {"threshold", "bend_tolerance", "pixel_centres"}


def test_views_give_the_segments_of_their_contiguous_copy(scene):
    detector = extraseg.Detector()
    view = scene[::-1, ::2]
    np.testing.assert_array_equal(detector.segments(view), detector.segments(np.ascontiguousarray(view)))


def test_scene_equals_the_command_line_tool(scene, tmp_path):
    tool = os.environ.get("EXTRASEG_CLI")
    if not tool:
        pytest.skip("EXTRASEG_CLI names no extraseg tool (the CMake build sets it when it builds one)")
    path = tmp_path / "scene.pgm"
    height, width = scene.shape
    path.write_bytes(b"P5\n%d %d\n255\n" % (width, height) + scene.tobytes())
    out = subprocess.run([tool, "--segments", "-q", str(path)], check=True, capture_output=True, text=True).stdout
    rows = list(csv.DictReader(io.StringIO(out)))
    lines, attributes = extraseg.Detector().segments(scene, attributes=True)
    assert len(rows) == len(lines) > 20
    got = np.array([[float(r[k]) for k in ("x1", "y1", "x2", "y2")] for r in rows], np.float32)
    np.testing.assert_array_equal(got, lines)
    for name in extraseg.SEGMENT_DTYPE.names:
        np.testing.assert_array_equal(np.array([float(r[name]) for r in rows], np.float32), attributes[name])


def test_a_grain_that_is_the_whole_scene_leaves_only_edges_far_out_of_it():
    # A grain of 4-pixel blocks, softened, of deviation 35 (it measures as a
    # texture of about 95; grass and gravel, 48 to 64), across a step of 120: the
    # grain's own edges pass as segments unless the test against the texture
    # grows steeply with so strong a texture; the step stands far out of it.
    size = 200
    rng = np.random.default_rng(1)
    grain = np.kron(rng.normal(0, 1, (size // 4, size // 4)), np.ones((4, 4)))
    padded = np.pad(grain, 1, mode="edge")
    grain = sum(padded[dy:dy + size, dx:dx + size] for dy in range(3) for dx in range(3)) / 9
    image = 128 + 35 * grain / grain.std()
    image[:, size // 2:] += 60
    image[:, :size // 2] -= 60
    lines = extraseg.Detector().segments(np.clip(np.rint(image), 0, 255).astype(np.uint8))
    assert lines.shape == (1, 4)
    x1, y1, x2, y2 = lines[0]
    assert abs(x1 - size // 2) < 1.5 and abs(x2 - size // 2) < 1.5 and abs(y2 - y1) > 0.8 * size


def test_settings_follow_the_noise_unless_given():
    assert extraseg.SEGMENT_DEFAULTS["denoise"] == -1 and extraseg.SEGMENT_DEFAULTS["threshold"] == -1
    assert extraseg.SEGMENT_DEFAULTS["noise"] < 0 and extraseg.SEGMENT_DEFAULTS["texture"] < 0
    # A faint square (contrast 12, sides of 60 pixels) on a clean image:
    # far out of its noise, so kept, though its sides score below min_score.
    faint = square(120, 100, 112)
    assert extraseg.Detector().segments(faint).shape == (4, 4)
    # Told the image is textured, the test against the texture drops them
    # (its noise counts as 24 * (10 / 8) ** 0.25 grey levels) ...
    assert extraseg.Detector(segments={"texture": 10.0}).segments(faint).shape == (0, 4)
    # ... and so does a min_score given, which then counts in full.
    assert extraseg.Detector(segments={"texture": 10.0, "min_significance": 0.0}).segments(faint).shape == (4, 4)
    assert extraseg.Detector(segments={"texture": 10.0, "min_significance": 0.0,
                                       "min_score": 5.0}).segments(faint).shape == (0, 4)
    # Told it is noisy, the test against the noise drops them.
    assert extraseg.Detector(segments={"noise": 20.0, "denoise": 0}).segments(faint).shape == (0, 4)
    with pytest.raises(ValueError, match=r"segments.threshold must be -1 \(from the noise\) or between 1 and 255, got 0"):
        extraseg.Detector(segments={"threshold": 0})
    with pytest.raises(ValueError, match="segments.denoise"):
        extraseg.Detector(segments={"denoise": 9})
    with pytest.raises(ValueError, match="segments.noise"):
        extraseg.Detector(segments={"noise": float("nan")})
