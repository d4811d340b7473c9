#!/usr/bin/python3
"""Bar chart of bench/compare's per-round CSV: milliseconds per detector and image.

    docs/plot_benchmarks.py RESULTS.csv OUT.png

One group of bars per image, one bar per detector (the median of its
rounds), on a logarithmic time axis; the library's rows in blues, the plain
recursion in grey, the OpenCV peers in warm colours. Needs python3-matplotlib.
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

from benchmark_results import Results  # noqa: E402

SHOWN = [
    ("extraseg T20", "#1f5fa8"),
    ("extraseg T30", "#7fb0e0"),
    ("plain recursion T20", "#7f7f7f"),
    ("OpenCV EDLines", "#c0504d"),
    ("OpenCV FLD", "#e07b39"),
    ("OpenCV Canny+HoughLinesP", "#d9a441"),
    ("OpenCV LSD", "#8e5b3a"),
]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    results = Results(sys.argv[1])
    images = results.images
    width = 0.8 / len(SHOWN)
    fig, ax = plt.subplots(figsize=(max(8, 1.5 * len(images)), 5.5))
    for k, (name, colour) in enumerate(SHOWN):
        xs, ys = [], []
        for i, image in enumerate(images):
            if results.has(image, name):
                xs.append(i - 0.4 + (k + 0.5) * width)
                ys.append(results.ms(image, name))
        ax.bar(xs, ys, width, label=name, color=colour)
    ax.set_yscale("log")
    ax.set_ylabel("milliseconds per image (median of the rounds, log scale)")
    ax.set_xticks(range(len(images)))
    labels = ["%s\n%d x %d" % ((image.split("@")[0],) + results.sizes[image]) for image in images]
    ax.set_xticklabels(labels, fontsize=7)
    ax.set_title(
        "One core each. extraseg: period 16, minLength 10, straight paths; T20 = threshold 20 (the defaults), "
        "T30 = threshold 30",
        fontsize=9,
    )
    ax.legend(fontsize=7, ncol=4)
    ax.grid(axis="y", which="both", alpha=0.3)
    fig.tight_layout()
    fig.savefig(sys.argv[2], dpi=100)


if __name__ == "__main__":
    main()
