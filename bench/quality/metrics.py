"""Scores of detected segments against a scene's truth, and of two sets of
segments against each other (repeatability).

Every segment is a row x1, y1, x2, y2 in the benchmark's frame (pixel (x, y)
covers [x, x + 1] x [y, y + 1]). Scores are kept as sums over scenes, so
that a group of scenes is scored by adding its scenes' counts.

A thin line's truth is its centre line, but an edge detector sees its two
sides, which blur moves further out: the tolerances around a thin line (and
a ring) are measured from its sides, i.e. widened by half its width.
"""

from __future__ import annotations

from typing import Dict, Tuple

import numpy as np
from scipy.spatial import cKDTree

from scenes import LINE, STEP, Scene

PIXEL_TOLERANCE = 1.5     # a point is found when a detection passes within this
END_TOLERANCE = 2.0       # a segment is found whole when both ends are this near
ASSIGN_SHARE = 0.5        # a piece belongs to a truth when this share of it lies near it
ASSIGN_ANGLE = 10.0       # ... and its direction is this near (degrees)
MIN_FIT_LENGTH = 10.0     # pieces shorter than this do not count in end and angle errors
SPACING = 0.25            # distance between the points sampled along a segment
# Contrast bands of the straight truth, for the share found in each.
CONTRAST_BANDS = ((10, 30), (30, 50), (50, 81))
KIND_NAMES = {STEP: "step", LINE: "line"}


def _category(kind: int, contrast: float) -> str:
    low, high = next(b for b in CONTRAST_BANDS if b[0] <= contrast < b[1])
    return f"{KIND_NAMES[kind]} {low}-{min(high, 80)}"


def categories():
    return [f"{KIND_NAMES[k]} {lo}-{min(hi, 80)}" for k in (STEP, LINE) for lo, hi in CONTRAST_BANDS]


def sample(segments: np.ndarray, spacing: float = SPACING) -> Tuple[np.ndarray, np.ndarray]:
    """Points every `spacing` along each segment, both ends included, and
    the index of the segment each point comes from."""
    if len(segments) == 0:
        return np.zeros((0, 2)), np.zeros(0, np.int64)
    lengths = np.hypot(segments[:, 2] - segments[:, 0], segments[:, 3] - segments[:, 1])
    counts = np.maximum(np.ceil(lengths / spacing).astype(np.int64), 1) + 1
    owner = np.repeat(np.arange(len(segments)), counts)
    starts = np.cumsum(counts) - counts
    t = (np.arange(owner.size) - starts[owner]) / (counts[owner] - 1)
    s = segments[owner]
    points = np.stack([s[:, 0] + t * (s[:, 2] - s[:, 0]), s[:, 1] + t * (s[:, 3] - s[:, 1])], axis=1)
    return points, owner


def sample_circles(circles: np.ndarray, spacing: float = SPACING) -> Tuple[np.ndarray, np.ndarray]:
    """Points every `spacing` around each circle, and the index of its circle."""
    parts, owner = [], []
    for i, (cx, cy, r, _) in enumerate(circles):
        a = np.linspace(0, 2 * np.pi, max(int(2 * np.pi * r / spacing), 8), endpoint=False)
        parts.append(np.stack([cx + r * np.cos(a), cy + r * np.sin(a)], axis=1))
        owner.append(np.full(len(a), i))
    if not parts:
        return np.zeros((0, 2)), np.zeros(0, np.int64)
    return np.concatenate(parts), np.concatenate(owner)


def _truth_points(scene: Scene) -> Tuple[np.ndarray, np.ndarray]:
    """Points along all of a scene's truth, and the tolerance around each."""
    straight, s_owner = sample(scene.segments)
    curved, c_owner = sample_circles(scene.circles)
    tolerance = PIXEL_TOLERANCE + np.concatenate([scene.half_widths[s_owner], scene.circles[c_owner, 3]])
    return np.concatenate([straight, curved]), tolerance


def _nearest(points: np.ndarray, others: np.ndarray, reach: float) -> Tuple[np.ndarray, np.ndarray]:
    """Distance to, and index of, the nearest of `others` for each point
    (infinity and len(others) beyond `reach`)."""
    if len(others) == 0:
        return np.full(len(points), np.inf), np.zeros(len(points), np.int64)
    return cKDTree(others).query(points, distance_upper_bound=reach)


def _angles(segments: np.ndarray) -> np.ndarray:
    """Undirected direction of each segment, in [0, 180) degrees."""
    return np.degrees(np.arctan2(segments[:, 3] - segments[:, 1], segments[:, 2] - segments[:, 0])) % 180.0


def _angle_between(a: np.ndarray, b: np.ndarray) -> np.ndarray:
    d = np.abs(a - b) % 180.0
    return np.minimum(d, 180.0 - d)


def _point_segment_distance(points: np.ndarray, segments: np.ndarray) -> np.ndarray:
    """Distance of every point to every segment: (points, segments)."""
    a, b = segments[None, :, 0:2], segments[None, :, 2:4]
    ab = b - a
    ap = points[:, None, :] - a
    t = np.clip(np.sum(ap * ab, axis=2) / np.maximum(np.sum(ab * ab, axis=2), 1e-12), 0.0, 1.0)
    closest = a + t[..., None] * ab
    return np.linalg.norm(points[:, None, :] - closest, axis=2)


def _line_distance(points: np.ndarray, segment: np.ndarray) -> np.ndarray:
    """Distance of points to the infinite line through a segment."""
    d = segment[2:4] - segment[0:2]
    n = np.array([-d[1], d[0]]) / np.hypot(*d)
    return np.abs((points - segment[0:2]) @ n)


def _projection(segment: np.ndarray, onto: np.ndarray) -> float:
    """Length of the part of `onto` that `segment` covers when projected on it."""
    d = onto[2:4] - onto[0:2]
    length = np.hypot(*d)
    u = d / length
    t = sorted([(segment[0:2] - onto[0:2]) @ u, (segment[2:4] - onto[0:2]) @ u])
    return max(0.0, min(t[1], length) - max(t[0], 0.0))


def score_scene(scene: Scene, detected: np.ndarray) -> Dict[str, float]:
    """Counts and sums from which every synthetic score is formed (see `finish`)."""
    detected = np.asarray(detected, np.float64).reshape(-1, 4)
    truth_points, tolerance = _truth_points(scene)
    found_points, owner = sample(detected)
    reach = float(tolerance.max()) if len(tolerance) else PIXEL_TOLERANCE

    counts: Dict[str, float] = {}
    # Pixel level: points of the truth near a detection, points of detections
    # near the truth. Shapes lie farther apart than any two tolerances, so
    # the nearest point of the truth is the one whose tolerance applies.
    counts["truth_points"] = len(truth_points)
    distance, _ = _nearest(truth_points, found_points, reach)
    counts["truth_points_found"] = int(np.sum(distance <= tolerance))
    counts["detected_points"] = len(found_points)
    distance, index = _nearest(found_points, truth_points, reach)
    hit = np.isfinite(distance)
    counts["detected_points_true"] = int(np.sum(distance[hit] <= tolerance[index[hit]]))
    counts["detections"] = len(detected)

    truth = scene.segments
    n_truth = len(truth)
    counts["truth_segments"] = n_truth
    counts["step_segments"] = int(np.sum(scene.kinds == STEP))
    for key in ("whole_found", "truth_with_piece", "pieces", "longest_share", "step_end_error_sum",
                "step_end_count", "step_angle_error_sum", "step_angle_count", "detections_whole"):
        counts[key] = 0.0
    for name in categories():
        counts[f"truth {name}"] = 0
        counts[f"found {name}"] = 0
    for kind, contrast in zip(scene.kinds, scene.contrasts):
        counts[f"truth {_category(kind, contrast)}"] += 1
    if n_truth == 0 or len(detected) == 0:
        return counts

    # A piece belongs to the true segment that most of its points lie near,
    # when at least half of them do and the directions agree.
    per_piece = np.zeros((len(detected), n_truth))
    for start in range(0, len(found_points), 8192):  # in chunks: points x truths can be large
        chunk = slice(start, start + 8192)
        near = _point_segment_distance(found_points[chunk], truth) <= PIXEL_TOLERANCE + scene.half_widths
        pieces, first = np.unique(owner[chunk], return_index=True)  # owner is sorted
        per_piece[pieces] += np.add.reduceat(near.astype(np.float64), first, axis=0)
    per_piece /= np.bincount(owner, minlength=len(detected))[:, None]
    best = np.argmax(per_piece, axis=1)
    share = per_piece[np.arange(len(detected)), best]
    angle_error = _angle_between(_angles(detected), _angles(truth)[best])
    assigned = (share >= ASSIGN_SHARE) & (angle_error <= ASSIGN_ANGLE)

    lengths = np.hypot(detected[:, 2] - detected[:, 0], detected[:, 3] - detected[:, 1])
    for t in range(n_truth):
        pieces = np.flatnonzero(assigned & (best == t))
        if len(pieces) == 0:
            continue
        counts["truth_with_piece"] += 1
        counts[f"found {_category(scene.kinds[t], scene.contrasts[t])}"] += 1
        counts["pieces"] += len(pieces)
        true_length = np.hypot(truth[t, 2] - truth[t, 0], truth[t, 3] - truth[t, 1])
        counts["longest_share"] += max(_projection(detected[p], truth[t]) for p in pieces) / true_length
        if scene.kinds[t] == STEP:
            fit = pieces[lengths[pieces] >= MIN_FIT_LENGTH]
            ends = np.concatenate([detected[fit, 0:2], detected[fit, 2:4]])
            counts["step_end_error_sum"] += float(np.sum(_line_distance(ends, truth[t])))
            counts["step_end_count"] += len(ends)
            counts["step_angle_error_sum"] += float(np.sum(angle_error[fit]))
            counts["step_angle_count"] += len(fit)

    # Whole segments: both ends within END_TOLERANCE of the true ends, either way round.
    a, b = detected[:, None, 0:2], detected[:, None, 2:4]
    p, q = truth[None, :, 0:2], truth[None, :, 2:4]
    gap = lambda u, v: np.linalg.norm(u - v, axis=2)  # noqa: E731
    same = np.maximum(gap(a, p), gap(b, q))
    swapped = np.maximum(gap(a, q), gap(b, p))
    whole = np.minimum(same, swapped) <= END_TOLERANCE + scene.half_widths
    counts["whole_found"] = int(np.sum(np.any(whole, axis=0)))
    counts["detections_whole"] = int(np.sum(np.any(whole, axis=1)))
    return counts


def _ratio(a: float, b: float) -> float:
    return float(a) / float(b) if b else float("nan")


def finish(counts: Dict[str, float]) -> Dict[str, float]:
    """Scores of a group of scenes from the sum of their counts."""
    precision = _ratio(counts["detected_points_true"], counts["detected_points"])
    recall = _ratio(counts["truth_points_found"], counts["truth_points"])
    f = 2 * precision * recall / (precision + recall) if precision + recall > 0 else 0.0
    if not counts["detected_points"]:
        precision, f = float("nan"), 0.0
    return {
        "pixel_precision": precision,
        "pixel_recall": recall,
        "pixel_f": f,
        "whole_recall": _ratio(counts["whole_found"], counts["truth_segments"]),
        "whole_precision": _ratio(counts["detections_whole"], counts["detections"]),
        "found": _ratio(counts["truth_with_piece"], counts["truth_segments"]),
        "pieces_per_segment": _ratio(counts["pieces"], counts["truth_with_piece"]),
        "longest_share": _ratio(counts["longest_share"], counts["truth_with_piece"]),
        "step_end_error": _ratio(counts["step_end_error_sum"], counts["step_end_count"]),
        "step_angle_error": _ratio(counts["step_angle_error_sum"], counts["step_angle_count"]),
        "detections_per_scene": _ratio(counts["detections"], counts["scenes"]),
        **{f"found {name}": _ratio(counts[f"found {name}"], counts[f"truth {name}"]) for name in categories()},
    }


def found_again(reference: np.ndarray, other: np.ndarray, tolerance: float = PIXEL_TOLERANCE,
                angle: float = ASSIGN_ANGLE) -> float:
    """Share of the length of `reference` that `other` finds again: points of
    the reference within `tolerance` of a point of `other` on a segment whose
    direction is within `angle` degrees."""
    ref_points, ref_owner = sample(np.asarray(reference, np.float64).reshape(-1, 4), 0.5)
    other = np.asarray(other, np.float64).reshape(-1, 4)
    if len(ref_points) == 0:
        return float("nan")
    if len(other) == 0:
        return 0.0
    other_points, other_owner = sample(other, 0.5)
    tree = cKDTree(other_points)
    ref_angles = _angles(np.asarray(reference, np.float64).reshape(-1, 4))[ref_owner]
    other_angles = _angles(other)
    found = np.zeros(len(ref_points), bool)
    # Nearest few candidates per point: enough where segments cross or run side by side.
    distance, index = tree.query(ref_points, k=8, distance_upper_bound=tolerance)
    for column in range(index.shape[1]):
        ok = np.isfinite(distance[:, column])
        candidates = index[ok, column]
        agree = _angle_between(ref_angles[ok], other_angles[other_owner[candidates]]) <= angle
        found[np.flatnonzero(ok)[agree]] = True
    return float(np.mean(found))
