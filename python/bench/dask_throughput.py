"""Throughput of extraseg.dask on copies of the bundled scene, in images per
second, for LocalClusters of 1, 2 and 4 single-threaded worker processes.

    PYTHONPATH=build/dev/python/stage /usr/bin/python3 python/bench/dask_throughput.py [COPIES] [REPEATS]

Each cluster is started first and warmed up with one run; the best of
REPEATS timed runs counts (the machine may be shared). The figures are
printed as ratios to one worker, which is what carries over to another
machine.
"""

import shutil
import sys
import tempfile
import time
from pathlib import Path

from distributed import Client, LocalCluster

from extraseg.dask import detect_files

SCENE = Path(__file__).resolve().parents[2] / "examples" / "data" / "scene.pgm"


def main() -> None:
    copies = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch, "images")
        folder.mkdir()
        files = []
        for i in range(copies):
            files.append(str(folder / f"scene-{i:04d}.pgm"))
            shutil.copy(SCENE, files[-1])
        rates = {}
        for workers in (1, 2, 4):
            with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                              dashboard_address=":0") as cluster, Client(cluster) as client:
                detect_files(files[:8], Path(scratch, "warm"), client=client, overwrite=True)
                best = float("inf")
                for _ in range(repeats):
                    started = time.perf_counter()
                    summary = detect_files(files, Path(scratch, "out"), client=client, overwrite=True)
                    best = min(best, time.perf_counter() - started)
                assert summary["detected"] == copies
                rates[workers] = copies / best
                print(f"{workers} worker(s): {rates[workers]:8.1f} images/s "
                      f"({summary['paths']} paths, {len(summary['partitions'])} partitions)")
    print("ratios to 1 worker: " + ", ".join(f"{w}: {rates[w] / rates[1]:.2f}" for w in rates))


if __name__ == "__main__":
    main()
