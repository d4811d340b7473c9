#!/usr/bin/python3
"""The results section of docs/benchmarks.md, made from one benchmark run.

    docs/benchmark_tables.py DOC.md RESULTS.csv MEMORY.txt MACHINE.txt > NEW.md

Prints DOC.md with the text between its two result markers replaced by the
tables of this run: per threshold, each detector's time over extraseg's with
the spread, the geometric mean and the worst image; what each detector
found; curves and the parallel scan; the peak memory lines (MEMORY.txt:
"COMMAND<TAB>OUTPUT" per line) and the machine (MACHINE.txt, one line).
"""
import math
import sys

from benchmark_results import Results

BEGIN = "<!-- results: written by docs/run_benchmarks.sh from here -->"
END = "<!-- results: to here -->"

PEERS = ["plain recursion", "OpenCV EDLines", "OpenCV FLD", "OpenCV Canny+HoughLinesP", "OpenCV LSD"]


def size(results, image):
    return "%d x %d" % results.sizes[image]


def ratio_cell(r):
    median, q1, q3 = r
    return "%.2f (%.2f-%.2f)" % (median, q1, q3)


def speed_table(results, threshold):
    ours = "extraseg T%d" % threshold
    columns = [("plain recursion T%d" % threshold if p == "plain recursion" else p) for p in PEERS]
    lines = [
        "**Threshold %d**%s: period 16, minLength 10, minSlope 0, step 1, straight paths, one core. Each cell "
        "is the detector's time over extraseg's, median of the per-round ratios (quartiles):" %
        (threshold, " (the defaults of the tool and of `extraseg::Params`)" if threshold == 20 else ""),
        "",
        "| image | size | extraseg ms | paths | " + " | ".join(PEERS) + " |",
        "|---|---|---:|---:|" + "---:|" * len(PEERS),
    ]
    ratios = {c: [] for c in columns}
    for image in results.images:
        cells = [image, size(results, image), "%.3f" % results.ms(image, ours), str(results.found[(image, ours)])]
        for c in columns:
            r = results.ratio(image, c, ours)
            ratios[c].append((r[0], image))
            cells.append(ratio_cell(r))
        lines.append("| " + " | ".join(cells) + " |")
    mean = ["geometric mean", "", "", ""]
    worst = ["**worst image**", "", "", ""]
    for c in columns:
        values = ratios[c]
        mean.append("%.2f" % math.exp(sum(math.log(v) for v, _ in values) / len(values)))
        v, image = min(values)
        worst.append("**%.2f** (%s)" % (v, image))
    lines.append("| " + " | ".join(mean) + " |")
    lines.append("| " + " | ".join(worst) + " |")
    return lines


def found_table(results):
    shown = ["extraseg T20", "extraseg T30", "extraseg curves T20", "extraseg curves T30"] + PEERS[1:]
    lines = [
        "**What each found** (paths for extraseg, line segments for the peers; the plain recursion and the "
        "parallel scan report exactly the paths of extraseg at the same threshold):",
        "",
        "| image | " + " | ".join(shown) + " |",
        "|---|" + "---:|" * len(shown),
    ]
    for image in results.images:
        for t in (20, 30):
            for same in ("plain recursion T%d" % t, "extraseg parallel T%d" % t):
                if results.found[(image, same)] != results.found[(image, "extraseg T%d" % t)]:
                    sys.exit("benchmark_tables.py: %s found other paths than extraseg T%d on %s" % (same, t, image))
        lines.append("| " + " | ".join([image] + [str(results.found[(image, d)]) for d in shown]) + " |")
    return lines


def extra_table(results):
    lines = [
        "**Curves, the parallel scan and the floor.** Time over extraseg at the same threshold, median "
        "(quartiles); the parallel scan uses the workers the library chooses (none below half a megapixel); "
        "the last column is extraseg T20 over one `memcpy` of the image:",
        "",
        "| image | curves T20 | curves T30 | parallel T20 | parallel T30 | extraseg T20 / memcpy |",
        "|---|---:|---:|---:|---:|---:|",
    ]
    for image in results.images:
        cells = [image]
        for kind in ("curves", "parallel"):
            for t in (20, 30):
                cells.append(ratio_cell(results.ratio(image, "extraseg %s T%d" % (kind, t), "extraseg T%d" % t)))
        cells.append(ratio_cell(results.ratio(image, "extraseg T20", "memcpy (floor)")))
        lines.append("| " + " | ".join(cells) + " |")
    return lines


def memory_table(path):
    lines = [
        "**Memory.** Peak resident memory of one process per line (`getrusage`), for the largest trees and "
        "for scans of the photograph tiled to large sizes with the defaults:",
        "",
        "| command | result |",
        "|---|---|",
    ]
    with open(path) as f:
        for line in f:
            command, _, output = line.rstrip("\n").partition("\t")
            lines.append("| `%s` | %s |" % (command, output))
    return lines


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    doc = open(sys.argv[1]).read()
    if doc.count(BEGIN) != 1 or doc.count(END) != 1 or doc.index(BEGIN) > doc.index(END):
        sys.exit("benchmark_tables.py: %s lacks the two result markers" % sys.argv[1])
    results = Results(sys.argv[2])
    machine = open(sys.argv[4]).read().strip()
    body = ["", "Measured on " + machine + ".", ""]
    for part in (speed_table(results, 20), speed_table(results, 30), found_table(results),
                 extra_table(results), memory_table(sys.argv[3])):
        body += part + [""]
    head, rest = doc.split(BEGIN)
    _, tail = rest.split(END)
    sys.stdout.write(head + BEGIN + "\n" + "\n".join(body) + END + tail)


if __name__ == "__main__":
    main()
