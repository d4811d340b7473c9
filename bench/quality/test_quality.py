"""The benchmark's own checks: the scenes' frame, the scores and the photo
transforms, each on a case whose answer is known."""

import sys
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import metrics  # noqa: E402
import photos  # noqa: E402
import scenes  # noqa: E402

EDGE = np.array([100.0, 100.0, 300.0, 150.0])
NORMAL = np.array([-50.0, 200.0]) / np.hypot(50.0, 200.0)


def one_truth(segment=EDGE, kind=scenes.STEP, half_width=0.0) -> scenes.Scene:
    return scenes.Scene(name="one", image=np.zeros((scenes.HEIGHT, scenes.WIDTH), np.uint8),
                        noise=0.0, blur=1.0, textured=False, segments=np.array([segment]),
                        kinds=np.array([kind]), contrasts=np.array([40.0]),
                        half_widths=np.array([half_width]), circles=np.zeros((0, 4)))


def scores(scene, detected):
    counts = metrics.score_scene(scene, np.array(detected, np.float64).reshape(-1, 4))
    counts["scenes"] = 1
    return metrics.finish(counts)


def shifted(segment, by):
    return segment + np.tile(NORMAL * by, 2)


def test_the_truth_itself_scores_perfectly():
    scene = scenes.make_scene(scenes.Setting(0.0, 1.0, False, 0))
    s = scores(scene, scene.segments)
    assert s["pixel_precision"] == 1.0
    assert s["whole_recall"] == s["found"] == s["pieces_per_segment"] == s["longest_share"] == 1.0
    assert s["step_end_error"] == pytest.approx(0.0, abs=1e-9)
    assert s["step_angle_error"] == pytest.approx(0.0, abs=1e-9)
    # The circles are not among the detections, so some truth is missed.
    assert 0.8 < s["pixel_recall"] < 1.0


@pytest.mark.parametrize("detected, expected", [
    # A piece one pixel off the line: inside the tolerance, found whole, end error 1.
    ([shifted(EDGE, 1.0)], dict(pixel_precision=1.0, whole_recall=1.0, step_end_error=1.0)),
    # Two pixels off: outside.
    ([shifted(EDGE, 2.0)], dict(pixel_precision=0.0, pixel_recall=0.0, found=0.0)),
    # The two halves: two pieces, the longest half the length, not whole.
    ([np.r_[EDGE[:2], (EDGE[:2] + EDGE[2:]) / 2], np.r_[(EDGE[:2] + EDGE[2:]) / 2, EDGE[2:]]],
     dict(pieces_per_segment=2.0, longest_share=0.5, whole_recall=0.0)),
    # Drawn the other way round: the same segment.
    ([np.r_[EDGE[2:], EDGE[:2]]], dict(whole_recall=1.0, longest_share=1.0, step_angle_error=0.0)),
    # Ends 1.5 px short of the true ends: still whole; 2.5 px short: not.
    ([np.r_[EDGE[:2] + 1.5 * (EDGE[2:] - EDGE[:2]) / np.hypot(200, 50), EDGE[2:]]], dict(whole_recall=1.0)),
    ([np.r_[EDGE[:2] + 2.5 * (EDGE[2:] - EDGE[:2]) / np.hypot(200, 50), EDGE[2:]]], dict(whole_recall=0.0)),
    # Crossing at a right angle: its points near the line do not make it a piece of it.
    ([[190.0, 140.0, 210.0, 60.0]], dict(found=0.0)),
])
def test_scores_of_one_step_edge(detected, expected):
    s = scores(one_truth(), detected)
    for name, value in expected.items():
        assert s[name] == pytest.approx(value, abs=1e-6), name


def test_a_thin_lines_tolerance_counts_from_its_sides():
    bar = one_truth(kind=scenes.LINE, half_width=1.25)
    assert scores(bar, [shifted(EDGE, 2.6)])["pixel_precision"] == 1.0
    assert scores(bar, [shifted(EDGE, 2.9)])["pixel_precision"] == 0.0


def test_scenes_are_the_same_for_the_same_setting_and_differ_otherwise():
    a = scenes.make_scene(scenes.Setting(5.0, 1.0, True, 1))
    b = scenes.make_scene(scenes.Setting(5.0, 1.0, True, 1))
    c = scenes.make_scene(scenes.Setting(5.0, 1.0, True, 2))
    assert np.array_equal(a.image, b.image) and np.array_equal(a.segments, b.segments)
    assert not np.array_equal(a.image, c.image)


def _bilinear(image, x, y):
    # Pixel (i, j) has its centre at (i + 0.5, j + 0.5).
    u, v = x - 0.5, y - 0.5
    i, j = int(np.floor(u)), int(np.floor(v))
    fu, fv = u - i, v - j
    patch = image[j:j + 2, i:i + 2].astype(np.float64)
    return (patch[0, 0] * (1 - fu) * (1 - fv) + patch[0, 1] * fu * (1 - fv)
            + patch[1, 0] * (1 - fu) * fv + patch[1, 1] * fu * fv)


def test_a_step_edge_lies_half_way_between_its_two_levels():
    """The scenes' frame: the mid-level of every long step edge lies on its truth."""
    scene = scenes.make_scene(scenes.Setting(0.0, 1.0, False, 0))
    checked = 0
    for segment, kind in zip(scene.segments, scene.kinds):
        d = segment[2:] - segment[:2]
        length = np.hypot(*d)
        if kind != scenes.STEP or length < 60:
            continue
        n = np.array([-d[1], d[0]]) / length
        middle = (segment[:2] + segment[2:]) / 2
        inside, outside = (_bilinear(scene.image, *(middle + s * 4 * n)) for s in (1, -1))
        on_edge = _bilinear(scene.image, *middle)
        # Within a quarter pixel's worth of the edge's slope.
        assert abs(on_edge - (inside + outside) / 2) < 0.25 * abs(inside - outside) / 2, segment
        checked += 1
    assert checked >= 5


@pytest.mark.parametrize("transform", sorted(photos.TRANSFORMS))
def test_transformed_segments_map_back_onto_the_original(transform):
    # One bright 2 x 2 block: its corners, found in the transformed image and
    # mapped back, must be the original's.
    image = np.zeros((40, 60), np.uint8)
    image[10:12, 20:22] = 255
    make, back, _ = photos.TRANSFORMS[transform]
    changed = make(image, 0)
    rows, cols = np.nonzero(changed > 128)
    found = np.array([[cols.min(), rows.min(), cols.max() + 1, rows.max() + 1]], np.float64)
    corners = back(found, image)
    xs, ys = sorted(corners[0, [0, 2]]), sorted(corners[0, [1, 3]])
    assert (xs, ys) == ([20, 22], [10, 12])


def test_found_again():
    reference = np.array([EDGE, [400.0, 300.0, 400.0, 400.0]])
    assert metrics.found_again(reference, reference) == 1.0
    assert metrics.found_again(reference, np.zeros((0, 4))) == 0.0
    # Only the first is found again: its share of the length.
    share = np.hypot(200, 50) / (np.hypot(200, 50) + 100)
    assert metrics.found_again(reference, reference[:1]) == pytest.approx(share, abs=0.01)
    # Points on a crossing segment of another direction do not count.
    assert metrics.found_again(reference[1:], np.array([[350.0, 350.0, 450.0, 350.0]])) == 0.0


@pytest.mark.parametrize("name", ["lsd", "fld", "edlines", "hough", "extraseg-paths", "extraseg-segments"])
def test_every_detector_reports_in_the_benchmarks_frame(name):
    """A vertical step between columns 99 and 100 is the line x = 100 in the
    benchmark's frame, whatever convention the detector itself uses."""
    if name.startswith("extraseg"):
        extraseg = pytest.importorskip("extraseg")
        if name == "extraseg-segments" and not hasattr(extraseg.Detector, "segments"):
            pytest.skip("this extraseg has no segments")
    import detectors
    image = np.full((120, 200), 60, np.uint8)
    image[:, 100:] = 180
    found = detectors.make(name, {})(image)
    lengths = np.hypot(found[:, 2] - found[:, 0], found[:, 3] - found[:, 1])
    longest = found[np.argmax(lengths)]
    assert abs(longest[1] - longest[3]) >= 10, longest  # on the vertical edge (paths are short)
    assert abs((longest[0] + longest[2]) / 2 - 100.0) <= 0.6, longest
