"""Line detection over many image files with dask.distributed.

From the shell, on a LocalCluster of this machine or on a running cluster:

    python3 -m extraseg.dask frames/ --out results/
    python3 -m extraseg.dask frames/ more.png --out results/ \\
        --scheduler tcp://scheduler:8786 --period 32 --threshold 40

From Python:

    from extraseg.dask import detect_files
    summary = detect_files(["frames/"], "results/", n_workers=4, period=16)

What it does
------------
The image files (folders are listed, sorted by name) are cut into
partitions of consecutive files. Each partition is one task: a worker reads
its files, detects the paths with the worker's Detector and writes them to
results/part-NNNNN.jsonl, one JSON object per path, row for row as the
extraseg command-line tool writes them, so that the partition files taken in
order hold the tool's rows for the same list of files. Only a small report
per partition travels back; results/summary.json then gathers the counts,
the files that could not be read, the parameters and the throughput.

Every worker process builds one Detector, when the job starts (a worker
plugin), and all its threads share it: its scan releases the GIL.

Scaling
-------
Partitions are independent, so the throughput grows with the number of
worker processes (or threads) until the disks or the shared file system are
the limit. A partition should take much longer than the scheduler's
overhead of about a millisecond per task: by default there are about four
partitions per worker thread, which also evens out slow files. Give
partition_size explicitly for very large jobs (e.g. 1000 files).

What each worker needs
----------------------
- The same Python with numpy and this package installed (and Pillow for PNG
  or JPEG), and read access to the image files under the same paths, and
  write access to the output folder under the same path: on a real cluster,
  a shared file system.
- Memory for the trees at the chosen period, once per worker process: about
  53 kB at 16, 550 kB at 32, 7.5 MB at 64, 116 MB at 128 and 1.7 GB at 252
  (building them takes 0.5 s at 128 and 7 s at 252).
- Per thread and image being scanned: the file's bytes, the decoded image,
  its grey copy and the scan's mark buffer, each about width x height bytes
  (four to six times the image size in all), plus the paths found.

Scripts that start a LocalCluster must guard their entry point with
``if __name__ == "__main__":``, as the worker processes import the script.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import sys
import time
from typing import Any, Dict, Iterable, List, Optional, Sequence, Union

from distributed import Client, LocalCluster, get_worker
from distributed.diagnostics.plugin import WorkerPlugin

import extraseg
from extraseg import _checked, read_image, to_json_lines

#: Extensions of the files taken from a folder (any case); files named
#: explicitly are read whatever their name.
IMAGE_EXTENSIONS = (".pgm", ".ppm", ".pnm", ".png", ".jpg", ".jpeg")

SUMMARY_NAME = "summary.json"

PathLike = Union[str, "os.PathLike[str]"]


def list_images(sources: Union[PathLike, Iterable[PathLike]]) -> List[str]:
    """The image files named by `sources`: one path or a list of paths.

    A folder stands for its image files (IMAGE_EXTENSIONS, not those of its
    subfolders and not hidden ones), sorted by name and joined to the folder
    as given; any other path is taken as given, in the order given.
    """
    if isinstance(sources, (str, os.PathLike)):
        sources = [sources]
    files: List[str] = []
    for source in sources:
        source = os.fspath(source)
        if os.path.isdir(source):
            names = sorted(
                name
                for name in os.listdir(source)
                if not name.startswith(".")
                and name.lower().endswith(IMAGE_EXTENSIONS)
                and os.path.isfile(os.path.join(source, name))
            )
            files.extend(os.path.join(source, name) for name in names)
        else:
            files.append(source)
    return files


def partition_name(index: int) -> str:
    """The name of the JSON Lines file of partition `index` in the output folder."""
    return f"part-{index:05d}.jsonl"


class DetectorPlugin(WorkerPlugin):
    """Worker plugin that gives each worker process one Detector.

    Registered by detect_files; a worker that joins later builds its own.
    Only the parameters are sent to the workers.
    """

    def __init__(self, params: Dict[str, Any]) -> None:
        self.params = dict(params)
        self.detector: Optional[extraseg.Detector] = None

    def setup(self, worker: Any) -> None:
        self.detector = extraseg.Detector(**self.params)

    def teardown(self, worker: Any) -> None:
        self.detector = None

    def __getstate__(self) -> Dict[str, Any]:
        return {"params": self.params}

    def __setstate__(self, state: Dict[str, Any]) -> None:
        self.params = state["params"]
        self.detector = None


def _plugin_name(params: Dict[str, Any]) -> str:
    return "extraseg-detector-" + json.dumps(params, sort_keys=True)


def _detect_partition(index: int, files: Sequence[str], out_dir: str, plugin: str, codes: bool) -> Dict[str, Any]:
    """One task: detects the paths of `files` and writes partition `index`."""
    detector = get_worker().plugins[plugin].detector
    started = time.perf_counter()
    target = os.path.join(out_dir, partition_name(index))
    partial = target + ".partial"
    failures = []
    paths = images = 0
    with open(partial, "w", encoding="utf-8", newline="\n") as out:
        for name in files:
            try:
                grey = read_image(name)
                if codes:
                    found, found_codes = detector.detect(grey, codes=True)
                else:
                    found, found_codes = detector.detect(grey), None
            except (OSError, ValueError, ImportError, extraseg.Error) as error:
                failures.append({"image": name, "error": str(error)})
                continue
            out.write(to_json_lines(found, name, found_codes))
            images += 1
            paths += len(found)
    # A task that is run again (a lost worker) replaces the file whole.
    os.replace(partial, target)
    return {
        "partition": index,
        "file": partition_name(index),
        "images": images,
        "paths": paths,
        "failures": failures,
        "seconds": time.perf_counter() - started,
    }


def _clear_results(out_dir: str, overwrite: bool) -> None:
    old = [n for n in os.listdir(out_dir) if n == SUMMARY_NAME or (n.startswith("part-") and ".jsonl" in n)]
    if old and not overwrite:
        raise FileExistsError(f"{out_dir} already holds results ({sorted(old)[0]}); pass overwrite=True to replace them")
    for name in old:
        os.remove(os.path.join(out_dir, name))


def detect_files(
    images: Union[PathLike, Iterable[PathLike]],
    out_dir: PathLike,
    *,
    scheduler: Optional[str] = None,
    client: Any = None,
    n_workers: Optional[int] = None,
    threads_per_worker: Optional[int] = None,
    cluster_options: Optional[Dict[str, Any]] = None,
    partition_size: Optional[int] = None,
    codes: bool = False,
    overwrite: bool = False,
    **params: Any,
) -> Dict[str, Any]:
    """Detects the paths of many image files on a Dask cluster.

    images      a file or folder, or a list of them (see list_images).
    out_dir     folder for part-NNNNN.jsonl and summary.json; made if
                missing. It must be reachable by every worker.
    scheduler   address of a running scheduler, e.g. "tcp://host:8786".
    client      a distributed.Client to use instead (left open).
    n_workers, threads_per_worker
                shape of the LocalCluster started when neither scheduler
                nor client is given (distributed's defaults otherwise). It
                runs worker processes and is closed at the end.
    cluster_options
                more keyword arguments for that LocalCluster, e.g.
                {"dashboard_address": ":0"} or {"memory_limit": "2GB"}.
    partition_size
                files per task; by default about four tasks per thread.
    codes       add "codes" to every row.
    overwrite   replace results already in out_dir instead of refusing.
    params      the Detector's parameters (period, threshold, ...).

    Files that cannot be read or decoded do not stop the job; they are
    listed under "failures" in the summary. Returns the summary, which is
    also written to out_dir/summary.json.

    Raises TypeError or ValueError for bad parameters, FileExistsError when
    out_dir holds results and overwrite is false, and whatever the cluster
    raises when it fails.
    """
    unknown = sorted(set(params) - set(extraseg.DEFAULTS))
    if unknown:
        raise TypeError(f"unknown parameter {unknown[0]!r}; the parameters are {', '.join(extraseg.DEFAULTS)}")
    checked = _checked(**dict(extraseg.DEFAULTS, **params))
    if partition_size is not None:
        partition_size = extraseg._integer("partition_size", partition_size, 1)
    files = list_images(images)
    out_dir = os.fspath(out_dir)
    os.makedirs(out_dir, exist_ok=True)
    _clear_results(out_dir, overwrite)

    if client is not None:
        return _run(client, files, out_dir, checked, partition_size, bool(codes))
    if scheduler is not None:
        with Client(scheduler) as own:
            return _run(own, files, out_dir, checked, partition_size, bool(codes))
    options = {k: v for k, v in (("n_workers", n_workers), ("threads_per_worker", threads_per_worker)) if v is not None}
    options.update(cluster_options or {})
    with LocalCluster(processes=True, **options) as cluster, Client(cluster) as own:
        return _run(own, files, out_dir, checked, partition_size, bool(codes))


def _run(client: Any, files: List[str], out_dir: str, params: Dict[str, Any], partition_size: Optional[int],
         codes: bool) -> Dict[str, Any]:
    started = time.perf_counter()
    threads = sum(client.nthreads().values())
    if partition_size is None:
        partition_size = max(1, math.ceil(len(files) / (4 * max(threads, 1))))
    chunks = [files[i:i + partition_size] for i in range(0, len(files), partition_size)]
    plugin = _plugin_name(params)
    client.register_worker_plugin(DetectorPlugin(params), name=plugin)
    try:
        futures = client.map(
            _detect_partition, range(len(chunks)), chunks,
            out_dir=out_dir, plugin=plugin, codes=codes, pure=False,
        )
        reports = client.gather(futures)
    finally:
        client.unregister_worker_plugin(plugin)
    seconds = time.perf_counter() - started
    detected = sum(r["images"] for r in reports)
    summary = {
        "images": len(files),
        "detected": detected,
        "paths": sum(r["paths"] for r in reports),
        "failures": [f for r in reports for f in r["failures"]],
        "partitions": reports,
        "parameters": params,
        "codes": codes,
        "workers": len(client.nthreads()),
        "threads": threads,
        "seconds": seconds,
        "images_per_second": detected / seconds if seconds > 0 else 0.0,
    }
    with open(os.path.join(out_dir, SUMMARY_NAME), "w", encoding="utf-8") as out:
        json.dump(summary, out, indent=2)
        out.write("\n")
    return summary


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line: python3 -m extraseg.dask --help."""
    d = extraseg.DEFAULTS
    parser = argparse.ArgumentParser(
        prog="python3 -m extraseg.dask",
        description="Detect line segments in many image files with dask.distributed, "
        "writing one JSON Lines file per partition and a summary.json.",
    )
    parser.add_argument("images", nargs="+", help="image files and folders of image files")
    parser.add_argument("--out", required=True, help="output folder, reachable by every worker")
    parser.add_argument("--scheduler", help="address of a running scheduler (default: a LocalCluster)")
    parser.add_argument("--workers", type=int, help="worker processes of the LocalCluster")
    parser.add_argument("--threads-per-worker", type=int, help="threads per worker of the LocalCluster")
    parser.add_argument("--partition-size", type=int, help="files per task (default: about 4 tasks per thread)")
    parser.add_argument("--codes", action="store_true", help="add each path's chain codes")
    parser.add_argument("--overwrite", action="store_true", help="replace results already in the output folder")
    parser.add_argument("--period", type=int, default=d["period"], help="window length, 2 .. 252")
    parser.add_argument("--min-slope", type=float, default=d["min_slope"], help="least slope; <= 0 admits all")
    parser.add_argument("--min-length", type=int, default=d["min_length"], help="least number of cracks")
    parser.add_argument("--threshold", type=int, default=d["threshold"], help="least contrast, 0 .. 255")
    parser.add_argument("--step", type=int, default=d["step"], help="distance between start rows")
    parser.add_argument("--roi", type=int, nargs=4, metavar=("X_MIN", "X_MAX", "Y_MIN", "Y_MAX"),
                        help="region of interest")
    parser.add_argument("--curves", action="store_true", help="let paths run on as curves")
    args = parser.parse_args(argv)
    try:
        summary = detect_files(
            args.images, args.out, scheduler=args.scheduler, n_workers=args.workers,
            threads_per_worker=args.threads_per_worker, partition_size=args.partition_size,
            codes=args.codes, overwrite=args.overwrite, period=args.period, min_slope=args.min_slope,
            min_length=args.min_length, threshold=args.threshold, step=args.step, roi=args.roi,
            curves=args.curves,
        )
    except (TypeError, ValueError, OSError) as error:
        print(f"extraseg.dask: {error}", file=sys.stderr)
        return 2
    for failure in summary["failures"]:
        print(f"extraseg.dask: {failure['image']}: {failure['error']}", file=sys.stderr)
    print(
        f"{summary['detected']} of {summary['images']} images, {summary['paths']} paths, "
        f"{len(summary['partitions'])} partitions on {summary['workers']} workers in "
        f"{summary['seconds']:.2f} s ({summary['images_per_second']:.1f} images/s); "
        f"summary in {os.path.join(args.out, SUMMARY_NAME)}"
    )
    return 1 if summary["failures"] else 0


if __name__ == "__main__":
    sys.exit(main())
