#!/usr/bin/python3
"""The quality benchmark: extraseg and OpenCV's line detectors on seeded
synthetic scenes with exact truth, their repeatability on photographs, and
their time per photograph on one core.

    PYTHONPATH=DIR_WITH_EXTRASEG /usr/bin/python3 bench/quality/run.py --out build/quality

prints the tables as Markdown and writes them (tables.md), every score
(results.json) and the chart (quality.png) into --out. Everything is seeded:
a rerun gives the same scores; only the times change. See docs/quality.md.

Settings of extraseg's segments are given with --extraseg-param NAME=VALUE;
NAME=V1,V2,... runs each value (several such options: every combination),
which is how defaults are chosen on the numbers, e.g.

    run.py --detectors extraseg-segments --extraseg-param threshold=10,15,20 --no-photos
"""

from __future__ import annotations

import argparse
import json
import multiprocessing
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path
from typing import Dict, List

import cv2
import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import detectors  # noqa: E402
import metrics  # noqa: E402
import photos  # noqa: E402
import scenes  # noqa: E402

SMOKE_SETTINGS = [scenes.Setting(0.0, 1.0, False, 0), scenes.Setting(5.0, 1.0, True, 0)]

# Detectors of the current worker process, made once per process.
_RUNNING: List = []


def _start_worker(variants) -> None:
    cv2.setNumThreads(1)
    _RUNNING[:] = [(key, detectors.make(key.split(" ")[0], params)) for key, _, params in variants]


def _score_scene(setting: scenes.Setting) -> Dict[str, Dict[str, float]]:
    scene = scenes.make_scene(setting)
    return {key: metrics.score_scene(scene, detect(scene.image)) for key, detect in _RUNNING}


def _repeat_photo(item) -> Dict[str, Dict[str, float]]:
    index, (name, image) = item
    out = {}
    for key, detect in _RUNNING:
        reference = detect(image)
        out[key] = {}
        for transform, (make, back, scale) in photos.TRANSFORMS.items():
            again = back(detect(make(image, index)), image)
            out[key][transform] = metrics.found_again(reference, again, metrics.PIXEL_TOLERANCE * scale)
        out[key]["segments"] = len(reference)
        out[key]["length"] = float(np.sum(np.hypot(reference[:, 2] - reference[:, 0],
                                                   reference[:, 3] - reference[:, 1])))
    return out


def pooled(per_photo: Dict[str, Dict[str, float]], transform: str) -> float:
    """Share of the length found again over all photographs together."""
    shares = [(v[transform], v["length"]) for v in per_photo.values() if np.isfinite(v[transform])]
    total = sum(length for _, length in shares)
    return sum(s * length for s, length in shares) / total if total else float("nan")


def _groups(setting: scenes.Setting) -> List[str]:
    texture = "textured" if setting.textured else "plain"
    return ["all", texture, f"noise {setting.noise:g} {texture}", f"blur {setting.blur:g}"]


def synthetic(variants, settings, jobs: int) -> Dict[str, Dict[str, Dict[str, float]]]:
    """Scores of every detector on every group of scenes: {key: {group: scores}}."""
    with multiprocessing.Pool(jobs, _start_worker, (variants,)) as pool:
        per_scene = pool.map(_score_scene, settings, chunksize=1)
    sums: Dict[str, Dict[str, Dict[str, float]]] = {key: {} for key, _, _ in variants}
    for setting, result in zip(settings, per_scene):
        for key, counts in result.items():
            for group in _groups(setting):
                total = sums[key].setdefault(group, {"scenes": 0})
                total["scenes"] += 1
                for name, value in counts.items():
                    total[name] = total.get(name, 0) + value
    return {key: {group: metrics.finish(c) for group, c in groups.items()} for key, groups in sums.items()}


def repeatability(variants, pictures, jobs: int) -> Dict[str, Dict[str, Dict[str, float]]]:
    """{key: {photo: {transform: share found again}}}."""
    with multiprocessing.Pool(jobs, _start_worker, (variants,)) as pool:
        per_photo = pool.map(_repeat_photo, list(enumerate(pictures)), chunksize=1)
    return {key: {name: result[key] for (name, _), result in zip(pictures, per_photo)}
            for key, _, _ in variants}


def timing(variants, pictures, rounds: int) -> Dict[str, Dict[str, float]]:
    """Median milliseconds per photograph on one core: {key: {photo: ms}}.
    Rounds alternate between the detectors, so that a slow spell of the
    machine falls on all of them alike."""
    _start_worker(variants)
    times: Dict[str, Dict[str, List[float]]] = {key: {name: [] for name, _ in pictures}
                                                for key, _ in _RUNNING}
    for name, image in pictures:
        for key, detect in _RUNNING:
            detect(image)  # warm-up: first-touch of buffers and caches
        for _ in range(rounds):
            for key, detect in _RUNNING:
                start = time.perf_counter()
                detect(image)
                times[key][name].append((time.perf_counter() - start) * 1e3)
    return {key: {name: statistics.median(t) for name, t in per.items()} for key, per in times.items()}


def stages(binary: Path, pictures, folder: Path, rounds: int) -> Dict[str, Dict[str, float]]:
    """The stage times of extraseg's segments from the segment_stages program,
    run on the photographs written as PGM into `folder`: {photo: {column: value}}."""
    folder.mkdir(parents=True, exist_ok=True)
    files = []
    for name, image in pictures:
        path = folder / f"{name}.pgm"
        path.write_bytes(b"P5\n%d %d\n255\n" % (image.shape[1], image.shape[0]) + image.tobytes())
        files.append(str(path))
    text = subprocess.run([str(binary), "--rounds", str(rounds)] + files, check=True,
                          capture_output=True, text=True).stdout
    lines = text.strip().split("\n")
    header = lines[0].split(",")
    out = {}
    for line, (name, _) in zip(lines[1:], pictures):
        row = dict(zip(header, line.split(",")))
        out[name] = {k: float(v) for k, v in row.items() if k != "image"}
    return out


# ---------------------------------------------------------------------------
# Tables

def _cell(value: float, digits: int = 2) -> str:
    return "-" if value is None or not np.isfinite(value) else f"{value:.{digits}f}"


def _table(header: List[str], rows: List[List[str]]) -> str:
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(lines)


def _summary(labels, scores) -> str:
    """One line per detector with the figures that defaults are chosen on."""
    cells = [f"noise {n:g} {t}" for t in ("plain", "textured") for n in scenes.NOISE_LEVELS]
    cells = [c for c in cells if all(c in s for s in scores.values())]
    rows = []
    for k, s in scores.items():
        f = {t: np.mean([s[c]["pixel_f"] for c in cells if c.endswith(t)] or [np.nan])
             for t in ("plain", "textured")}
        margin = (min(s[c]["pixel_f"] - scores["edlines"][c]["pixel_f"] for c in cells)
                  if "edlines" in scores else np.nan)
        tex = s.get("textured", {}).get("pixel_precision", np.nan)
        a = s["all"]
        rows.append([labels[k], _cell(f["plain"]), _cell(f["textured"]), _cell(margin), _cell(tex),
                     _cell(a["pieces_per_segment"], 2), _cell(a["longest_share"]),
                     _cell(a["step_end_error"]), _cell(a["step_angle_error"])])
    return ("Summary: pixel F (mean over the noise levels), the least margin of pixel F over "
            "EDLines' at any noise level and texture, pixel precision on textured scenes, "
            "pieces per found segment, longest piece over true length, step edges' end and "
            "angle errors:\n\n" + _table(
                ["detector", "F plain", "F textured", "F - EDLines' (least)", "precision textured",
                 "pieces", "longest", "end error", "angle error"], rows) + "\n")


def tables(variants, scores, repeat, times, stage_times=None) -> str:
    labels = {key: label for key, label, _ in variants}
    out = []
    if scores:
        out.append(_summary(labels, scores))
        noise = [f"{n:g}" for n in scenes.NOISE_LEVELS]
        present = lambda group: next(iter(scores.values())).get(group) is not None  # noqa: E731
        cols = [(f"noise {n} {t}", f"{t[:3]} n{n}") for t in ("plain", "textured") for n in noise
                if present(f"noise {n} {t}")]
        out.append("Pixel F (precision and recall of edge points within 1.5 px), by noise sigma, "
                   "plain and textured scenes:\n")
        out.append(_table(["detector"] + [c for _, c in cols],
                          [[labels[k]] + [_cell(scores[k][g]["pixel_f"]) for g, _ in cols] for k in scores]))
        blurs = [f"blur {b:g}" for b in scenes.BLUR_LEVELS if present(f"blur {b:g}")]
        out.append("\nPixel precision and recall; recall by blur sigma (all noise levels):\n")
        groups = [g for g in ("plain", "textured") if present(g)]
        out.append(_table(
            ["detector"] + [f"precision {g}" for g in groups] + [f"recall {g}" for g in groups]
            + [f"recall {b}" for b in blurs],
            [[labels[k]] + [_cell(scores[k][g]["pixel_precision"]) for g in groups]
             + [_cell(scores[k][g]["pixel_recall"]) for g in groups]
             + [_cell(scores[k][b]["pixel_recall"]) for b in blurs] for k in scores]))
        out.append("\nSegments (all scenes): share of true segments with a piece on them, share found "
                   "whole (both ends within 2 px), pieces per found segment, longest piece over true "
                   "length, step edges' end distance from the true line (px) and angle error (degrees) "
                   "over pieces of 10 px or more, detections per scene:\n")
        out.append(_table(
            ["detector", "found", "whole", "pieces", "longest", "end error", "angle error", "per scene"],
            [[labels[k], _cell(s["found"]), _cell(s["whole_recall"]), _cell(s["pieces_per_segment"], 1),
              _cell(s["longest_share"]), _cell(s["step_end_error"]), _cell(s["step_angle_error"]),
              _cell(s["detections_per_scene"], 0)] for k, s in ((k, scores[k]["all"]) for k in scores)]))
        out.append("\nShare of the straight truth found (with a piece on it), by kind (step edges, thin "
                   "lines) and contrast in grey levels, all scenes:\n")
        names = metrics.categories()
        out.append(_table(["detector"] + names,
                          [[labels[k]] + [_cell(scores[k]["all"][f"found {n}"]) for n in names] for k in scores]))
    if repeat:
        transforms = list(photos.TRANSFORMS)
        out.append("\nRepeatability on the photographs: share of the length of the segments found "
                   "again after each change, over all the photographs together (in brackets the "
                   "least of any one photograph, and which):\n")
        rows = []
        for k, per_photo in repeat.items():
            row = [labels[k]]
            for t in transforms:
                shares = {n: v[t] for n, v in per_photo.items() if np.isfinite(v[t])}
                if shares:
                    worst = min(shares, key=shares.get)
                    row.append(f"{_cell(pooled(per_photo, t))} ({_cell(shares[worst])} {worst})")
                else:
                    row.append("-")
            rows.append(row)
        out.append(_table(["detector"] + transforms, rows))
    if times:
        names = list(next(iter(times.values())))
        out.append("\nMilliseconds per photograph on one core (median):\n")
        out.append(_table(["photograph"] + [labels[k] for k in times],
                          [[n] + [_cell(times[k][n], 1) for k in times] for n in names]))
        if "edlines" in times:
            out.append("\nTime over EDLines' time on the same photograph: mean, and the worst photograph:\n")
            rows = []
            for k in times:
                ratio = {n: times[k][n] / times["edlines"][n] for n in names}
                worst = max(ratio, key=ratio.get)
                rows.append([labels[k], _cell(float(np.mean(list(ratio.values())))),
                             f"{_cell(ratio[worst])} ({worst})"])
            out.append(_table(["detector", "mean", "worst"], rows))
    if stage_times:
        out.append("\nStages of extraseg's segments at its defaults, milliseconds on one core (median), "
                   "and the pre-filter's time over the scan's:\n")
        rows = [[n, _cell(t["sharpen_ms"]), _cell(t["scan_ms"]),
                 _cell(t["scan_and_assembly_ms"] - t["scan_ms"]), _cell(t["segments_ms"]),
                 _cell(t["sharpen_ms"] / t["scan_ms"]), f"{t['paths']:.0f}", f"{t['segments']:.0f}"]
                for n, t in stage_times.items()]
        out.append(_table(["photograph", "pre-filter", "scan", "collection and assembly", "whole",
                           "pre-filter / scan",
                           "paths", "segments"], rows))
    return "\n".join(out) + "\n"


def chart(variants, scores, repeat, times, path: Path) -> None:
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("[SKIP] chart: matplotlib not found (python3-matplotlib)", file=sys.stderr)
        return
    labels = {key: label for key, label, _ in variants}
    speed = bool(times) and "edlines" in times
    panels = 1 + bool(repeat) + speed
    figure, axes = plt.subplots(1, panels, figsize=(6 * panels, 4.6), squeeze=False)
    axis = axes[0][0]
    for i, key in enumerate(scores):
        colour = f"C{i % 10}"
        for texture, style in (("plain", "-"), ("textured", "--")):
            xs = [n for n in scenes.NOISE_LEVELS if f"noise {n:g} {texture}" in scores[key]]
            ys = [scores[key][f"noise {n:g} {texture}"]["pixel_f"] for n in xs]
            axis.plot(xs, ys, style, marker="o", color=colour,
                      label=labels[key] if texture == "plain" else None)
    axis.set(xlabel="noise sigma (grey levels)", ylabel="pixel F at 1.5 px", ylim=(0, 1),
             title="Synthetic scenes: solid plain, dashed textured")
    axis.grid(alpha=0.3)
    axis.legend(fontsize=7, loc="lower left")
    if repeat:
        axis = axes[0][1]
        transforms = list(photos.TRANSFORMS)
        width = 0.8 / len(repeat)
        for i, (key, per_photo) in enumerate(repeat.items()):
            values = [pooled(per_photo, t) for t in transforms]
            axis.bar(np.arange(len(transforms)) + i * width, values, width, color=f"C{i % 10}",
                     label=labels[key])
        axis.set_xticks(np.arange(len(transforms)) + 0.4 - width / 2, transforms)
        axis.set(ylabel="share of length found again", ylim=(0, 1), title="Photographs: repeatability")
        axis.grid(alpha=0.3, axis="y")
    if speed:
        axis = axes[0][panels - 1]
        keys = list(times)
        ratios = [[times[k][n] / times["edlines"][n] for n in times[k]] for k in keys]
        means = [np.mean(r) for r in ratios]
        worst = [np.max(r) for r in ratios]
        axis.barh(np.arange(len(keys)), means, color=[f"C{list(scores).index(k) % 10}" if k in scores else "grey"
                                                     for k in keys])
        axis.plot(worst, np.arange(len(keys)), "k|", markersize=14, label="worst photograph")
        axis.set_yticks(np.arange(len(keys)), [labels[k] for k in keys], fontsize=7)
        axis.invert_yaxis()
        axis.axvline(1.0, color="grey", linewidth=0.8)
        axis.set(xlabel="time over EDLines' time, one core (bar: mean)", title="Photographs: time")
        axis.legend(fontsize=7, loc="lower right")
        axis.grid(alpha=0.3, axis="x")
    figure.tight_layout()
    figure.savefig(path, dpi=110)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--detectors", default=",".join(detectors.PEERS + detectors.EXTRASEG),
                        help="comma-separated, from: " + ", ".join(detectors.LABELS))
    parser.add_argument("--extraseg-param", action="append", default=[], metavar="NAME=V1[,V2...]",
                        help="a setting of extraseg's segments (a key of extraseg.SEGMENT_DEFAULTS); "
                             "several values, or several such options, run every combination")
    parser.add_argument("--with-defaults", action="store_true",
                        help="with --extraseg-param, run extraseg's segments at its defaults as well")
    parser.add_argument("--seeds", type=int, default=scenes.SEEDS_PER_SETTING,
                        help="scenes per combination of noise, blur and texture")
    parser.add_argument("--first-seed", type=int, default=0,
                        help="seed of the first scene of each combination: another value scores "
                             "other scenes of the same kinds")
    parser.add_argument("--smoke", action="store_true",
                        help="two scenes and one photograph, one timing round: a check that it runs")
    parser.add_argument("--no-photos", action="store_true", help="synthetic scenes only")
    parser.add_argument("--no-timing", action="store_true", help="no timing on the photographs")
    parser.add_argument("--rounds", type=int, default=9, help="timing rounds per photograph")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1),
                        help="processes scoring scenes at once (timing always uses one)")
    parser.add_argument("--out", type=Path, help="folder for tables.md, results.json and quality.png")
    parser.add_argument("--stages", type=Path, metavar="SEGMENT_STAGES",
                        help="the segment_stages program: time the stages of extraseg's segments "
                             "on the photographs (needs --out, where it writes them as PGM)")
    args = parser.parse_args()

    variants = detectors.variants([d for d in args.detectors.split(",") if d],
                                  detectors.parse_params(args.extraseg_param), args.with_defaults)
    settings = SMOKE_SETTINGS if args.smoke else scenes.settings(args.seeds, args.first_seed)
    pictures = [] if args.no_photos else photos.load(photos.SMOKE_NAMES if args.smoke else photos.NAMES)
    rounds = 1 if args.smoke else args.rounds

    began = time.perf_counter()
    scores = synthetic(variants, settings, args.jobs)
    repeat = repeatability(variants, pictures, args.jobs) if pictures else {}
    times = timing(variants, pictures, rounds) if pictures and not args.no_timing else {}
    stage_times = {}
    if args.stages and pictures and not args.no_timing:
        if not args.out:
            raise SystemExit("--stages needs --out")
        stage_times = stages(args.stages, pictures, args.out / "photos", rounds)
    text = tables(variants, scores, repeat, times, stage_times)
    print(text)
    print(f"{len(settings)} scenes, {len(pictures)} photographs, {time.perf_counter() - began:.0f} s",
          file=sys.stderr)

    if args.out:
        args.out.mkdir(parents=True, exist_ok=True)
        (args.out / "tables.md").write_text(text)
        results = {"detectors": {k: {"label": label, "params": p} for k, label, p in variants},
                   "synthetic": scores, "repeatability": repeat, "milliseconds": times,
                   "stages": stage_times}
        (args.out / "results.json").write_text(json.dumps(results, indent=1, sort_keys=True))
        chart(variants, scores, repeat, times, args.out / "quality.png")


if __name__ == "__main__":
    main()
