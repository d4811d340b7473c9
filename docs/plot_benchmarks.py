#!/usr/bin/python3
"""Bar chart of a bench/compare CSV: milliseconds per detector and image.

    docs/plot_benchmarks.py RESULTS.csv OUT.png

One group of bars per image, one bar per detector, on a logarithmic time
axis; the library's own runs are drawn in one colour family, the peers in
another. Needs python3-matplotlib.
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

SHOWN = [
    "memcpy (floor)",
    "extraseg",
    "extraseg parallel",
    "extraseg curves",
    "baseline (first walk)",
    "OpenCV EDLines",
    "OpenCV FLD",
    "OpenCV Canny+HoughLinesP",
    "OpenCV LSD",
]
COLOURS = {
    "memcpy (floor)": "#bbbbbb",
    "extraseg": "#1f5fa8",
    "extraseg parallel": "#5b9bd5",
    "extraseg curves": "#9cc3e6",
    "baseline (first walk)": "#7f7f7f",
    "OpenCV EDLines": "#c0504d",
    "OpenCV FLD": "#e07b39",
    "OpenCV Canny+HoughLinesP": "#d9a441",
    "OpenCV LSD": "#8e5b3a",
}


def family(name):
    return "extraseg parallel" if name.startswith("extraseg parallel") else name


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    rows = list(csv.DictReader(open(sys.argv[1], newline="")))
    images = []
    times = {}
    for row in rows:
        label = "%s\n%sx%s" % (row["image"].split("@")[0], row["width"], row["height"])
        if label not in images:
            images.append(label)
        times[(label, family(row["detector"]))] = float(row["ms"])
    width = 0.8 / len(SHOWN)
    fig, ax = plt.subplots(figsize=(max(8, 2.2 * len(images)), 5))
    for k, name in enumerate(SHOWN):
        xs, ys = [], []
        for i, image in enumerate(images):
            if (image, name) in times:
                xs.append(i - 0.4 + (k + 0.5) * width)
                ys.append(times[(image, name)])
        ax.bar(xs, ys, width, label=name, color=COLOURS[name])
    ax.set_yscale("log")
    ax.set_ylabel("milliseconds (median, log scale)")
    ax.set_xticks(range(len(images)))
    ax.set_xticklabels(images, fontsize=8)
    ax.set_title("Line detection time per image, one core each (extraseg parallel: workers as the library chooses)")
    ax.legend(fontsize=7, ncol=3)
    ax.grid(axis="y", which="both", alpha=0.3)
    fig.tight_layout()
    fig.savefig(sys.argv[2], dpi=110)


if __name__ == "__main__":
    main()
