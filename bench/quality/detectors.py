"""The detectors compared, each as a function from a grey image to an (N, 4)
array of segments x1, y1, x2, y2 in the benchmark's frame (pixel (x, y)
covers [x, x + 1] x [y, y + 1]).

OpenCV reports coordinates with pixel centres at whole numbers, so its
results are moved by half a pixel into the benchmark's frame. extraseg's
paths end on pixel corners, which is the benchmark's frame already.
"""

from __future__ import annotations

import itertools
from typing import Callable, Dict, List, Tuple

import cv2
import numpy as np

Detect = Callable[[np.ndarray], np.ndarray]

PEERS = ("lsd", "fld", "edlines", "hough")
EXTRASEG = ("extraseg-paths", "extraseg-paths-t10", "extraseg-segments")
LABELS = {
    "lsd": "OpenCV LSD",
    "fld": "OpenCV FLD",
    "edlines": "OpenCV EDLines",
    "hough": "OpenCV Canny + HoughLinesP",
    "extraseg-paths": "extraseg paths, defaults",
    "extraseg-paths-t10": "extraseg paths, threshold 10",
    "extraseg-segments": "extraseg segments",
}


def _from_opencv(lines) -> np.ndarray:
    if lines is None:
        return np.zeros((0, 4))
    return np.asarray(lines, np.float64).reshape(-1, 4) + 0.5


def _lsd() -> Detect:
    lsd = cv2.createLineSegmentDetector()
    return lambda image: _from_opencv(lsd.detect(image)[0])


def _fld() -> Detect:
    fld = cv2.ximgproc.createFastLineDetector()
    return lambda image: _from_opencv(fld.detect(image))


def _edlines() -> Detect:
    ed = cv2.ximgproc.createEdgeDrawing()

    def detect(image: np.ndarray) -> np.ndarray:
        ed.detectEdges(image)
        return _from_opencv(ed.detectLines())
    return detect


def _hough() -> Detect:
    # The usual recipe: Canny at 50/150, then the probabilistic transform
    # with a vote of 50, lines of at least 20 pixels, gaps of up to 5.
    def detect(image: np.ndarray) -> np.ndarray:
        edges = cv2.Canny(image, 50, 150)
        return _from_opencv(cv2.HoughLinesP(edges, 1, np.pi / 180, 50, minLineLength=20, maxLineGap=5))
    return detect


def _extraseg_paths(params: Dict) -> Detect:
    import extraseg
    detector = extraseg.Detector(**params)

    def detect(image: np.ndarray) -> np.ndarray:
        p = detector.detect(image)
        return np.stack([p["x_start"], p["y_start"], p["x_end"], p["y_end"]], axis=1).astype(np.float64)
    return detect


def _extraseg_segments(params: Dict) -> Detect:
    """Detector.segments with `params` as its settings (Detector(segments=...))."""
    import extraseg
    if not hasattr(extraseg.Detector, "segments"):
        raise SystemExit("this extraseg has no Detector.segments; choose extraseg-paths")
    detector = extraseg.Detector(segments=dict(params))
    # Ends in OpenCV's convention unless pixel_centres=False asks for the grid's.
    offset = 0.5 if params.get("pixel_centres", True) else 0.0
    return lambda image: np.asarray(detector.segments(image), np.float64).reshape(-1, 4) + offset


def make(name: str, params: Dict) -> Detect:
    """The detector called `name` (see LABELS); `params` are the settings of
    extraseg's segments (Detector(segments=params))."""
    if name == "lsd":
        return _lsd()
    if name == "fld":
        return _fld()
    if name == "edlines":
        return _edlines()
    if name == "hough":
        return _hough()
    if name == "extraseg-paths":
        return _extraseg_paths({})
    if name == "extraseg-paths-t10":
        return _extraseg_paths({"threshold": 10})
    if name == "extraseg-segments":
        return _extraseg_segments(params)
    raise SystemExit(f"unknown detector {name!r}; choose from {', '.join(LABELS)}")


def parse_value(text: str):
    lowered = text.lower()
    if lowered in ("true", "false"):
        return lowered == "true"
    for kind in (int, float):
        try:
            return kind(text)
        except ValueError:
            pass
    return text


def parse_params(items: List[str]) -> List[Dict]:
    """Every combination of `name=v1,v2,...` settings, as keyword dicts."""
    names, choices = [], []
    for item in items:
        name, sep, values = item.partition("=")
        if not sep or not name or not values:
            raise SystemExit(f"--extraseg-param wants NAME=VALUE[,VALUE...], got {item!r}")
        names.append(name)
        choices.append([parse_value(v) for v in values.split(",")])
    return [dict(zip(names, combo)) for combo in itertools.product(*choices)]


def variants(names: List[str], param_sets: List[Dict], with_defaults: bool = False) -> List[Tuple[str, str, Dict]]:
    """(key, label, params) of every detector to run: extraseg's segments
    once per parameter set (and at its defaults if `with_defaults` or there
    are none), every other detector once at its own settings."""
    out = []
    for name in names:
        if name not in LABELS:
            raise SystemExit(f"unknown detector {name!r}; choose from {', '.join(LABELS)}")
        sets = [{}]
        if name == "extraseg-segments" and param_sets != [{}]:
            sets = ([{}] if with_defaults else []) + param_sets
        for params in sets:
            suffix = " ".join(f"{k}={v}" for k, v in params.items())
            key = f"{name} {suffix}".strip()
            label = f"{LABELS[name]} ({suffix})" if suffix else LABELS[name]
            out.append((key, label, params))
    return out
