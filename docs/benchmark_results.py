"""Reading the per-round CSV of bench/compare and taking ratios from it.

Each row is one round of one detector on one image: image, width, height,
detector, round, ms, found. A ratio of two detectors is taken round by round
(both ran in the same round, within milliseconds of each other, so the
machine's drift cancels) and summarised by its median and quartiles.
"""
import csv
import statistics


class Results:
    def __init__(self, path):
        self.images = []  # in the order of the run
        self.sizes = {}  # image -> (width, height)
        self.times = {}  # (image, detector) -> [ms per round]
        self.found = {}  # (image, detector) -> count
        with open(path, newline="") as f:
            for row in csv.DictReader(f):
                image = row["image"]
                if image not in self.sizes:
                    self.images.append(image)
                    self.sizes[image] = (int(row["width"]), int(row["height"]))
                key = (image, row["detector"])
                self.times.setdefault(key, []).append(float(row["ms"]))
                self.found[key] = int(row["found"])

    def has(self, image, detector):
        return (image, detector) in self.times

    def ms(self, image, detector):
        return statistics.median(self.times[(image, detector)])

    def ratio(self, image, detector, reference):
        """Median, first and third quartile of detector time / reference time."""
        ratios = [a / b for a, b in zip(self.times[(image, detector)], self.times[(image, reference)])]
        if len(ratios) < 2:
            return ratios[0], ratios[0], ratios[0]
        q1, q2, q3 = statistics.quantiles(ratios, n=4, method="inclusive")
        return q2, q1, q3
