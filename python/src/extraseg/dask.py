"""Line detection over many image files with dask.distributed.

From the shell, on a LocalCluster of this machine or on a running cluster:

    python3 -m extraseg.dask frames/ --out results/
    python3 -m extraseg.dask frames/ more.png --out results/ \\
        --scheduler tcp://scheduler:8786 --period 32 --threshold 40

From a Python script (under the guard: see the end of this text):

    from extraseg.dask import detect_files

    if __name__ == "__main__":
        summary = detect_files(["frames/"], "results/", n_workers=4, period=16)

What it does
------------
The image files (folders are walked as `extraseg -r` walks them) are cut into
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
- The same Python with numpy and this package installed, and read access to the image files under the same paths, and
  write access to the output folder under the same path: on a real cluster,
  a shared file system.
- Memory for the trees at the chosen period, once per worker process: about
  53 kB at 16, 550 kB at 32, 7.5 MB at 64, 116 MB at 128 and 1.7 GB at 252
  (building them takes 0.5 s at 128 and 7 s at 252).
- Per thread and image being scanned: the file's bytes, the decoded image,
  its grey copy and the scan's mark buffer, each about width x height bytes
  (four to six times the image size in all), plus the paths found.

Scripts that start a LocalCluster must guard their entry point with
``if __name__ == "__main__":``, as the worker processes import the script
again; detect_files refuses to start one from a script's top level.
"""

from __future__ import annotations

import argparse
import ast
import json
import math
import multiprocessing
import os
import re
import sys
import threading
import time
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union

from distributed import Client, LocalCluster, as_completed, get_worker
from distributed.scheduler import KilledWorker
from distributed.diagnostics.plugin import WorkerPlugin

import extraseg
from extraseg import _checked, to_json_lines
from extraseg._images import _read, sniff

SUMMARY_NAME = "summary.json"

#: The largest image read by default, in pixels, as for the extraseg tool:
#: a larger one is refused from its header, before it fills a worker's memory.
MAX_PIXELS = 100_000_000

PathLike = Union[str, "os.PathLike[str]"]


def _looks_like_image(path: str) -> bool:
    try:
        with open(path, "rb") as f:
            return sniff(f.read(8)) is not None
    except OSError:
        return True  # kept: reading it names the reason


def list_images(sources: Union[PathLike, Iterable[PathLike]]) -> List[str]:
    """The image files named by `sources`: one path or a list of paths.

    A folder stands for the files in it and in its subfolders whose first
    bytes are those of a PGM/PPM, PNG or JPEG file, in the byte order of
    their paths (joined to the folder as given), as `extraseg -r` walks it;
    any other path is taken as given, in the order given.
    """
    if isinstance(sources, (str, os.PathLike)):
        sources = [sources]
    files: List[str] = []
    for source in sources:
        source = os.fspath(source)
        if os.path.isdir(source):
            found = [
                os.path.join(folder, name)
                for folder, _, names in os.walk(source)
                for name in names
                if os.path.isfile(os.path.join(folder, name)) and _looks_like_image(os.path.join(folder, name))
            ]
            files.extend(sorted(found, key=os.fsencode))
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


# A worker that dies on a file (out of memory, a crash in a library) takes
# the task with it. Each task keeps a journal beside its rows, so that the
# next attempt, on another worker, resumes after the files already done; a
# file that was being read or scanned when two workers died is recorded as
# failed instead of being tried again.
_DEATHS_PER_FILE = 2
_DIED = "the worker process died while reading or scanning it ({} times; it may need more memory than a worker has)"


def _journal_name(index: int) -> str:
    return partition_name(index) + ".journal"


class _Journal:
    """What earlier attempts of one partition did, read from its journal:
    one JSON object per line, {"start": i, "offset": n} before file i is
    read (n: bytes of rows so far), {"done": i, "paths": p, "offset": n} or
    {"failed": i, "error": text, "offset": n} after it."""

    def __init__(self, path: str) -> None:
        self.entries: List[Dict[str, Any]] = []
        try:
            with open(path, encoding="utf-8") as f:
                for line in f:
                    try:
                        self.entries.append(json.loads(line))
                    except ValueError:
                        break  # the last line, cut short by the death
        except FileNotFoundError:
            pass

    def resume(self) -> Tuple[int, int, int, int, Dict[int, str], Dict[int, int]]:
        """(next file, rows offset, images, paths, failures by file index, starts by file index)."""
        images = paths = offset = 0
        failures: Dict[int, str] = {}
        starts: Dict[int, int] = {}
        following = 0
        for entry in self.entries:
            offset = entry["offset"]
            if "start" in entry:
                starts[entry["start"]] = starts.get(entry["start"], 0) + 1
                following = entry["start"]
            elif "done" in entry:
                images += 1
                paths += entry["paths"]
                following = entry["done"] + 1
            else:
                failures[entry["failed"]] = entry["error"]
                following = entry["failed"] + 1
        return following, offset, images, paths, failures, starts


def _detect_partition(index: int, files: Sequence[str], out_dir: str, plugin: str, codes: bool,
                      max_pixels: Optional[int]) -> Dict[str, Any]:
    """One task: detects the paths of `files` and writes partition `index`,
    resuming an attempt whose worker died."""
    detector = get_worker().plugins[plugin].detector
    started = time.perf_counter()
    target = os.path.join(out_dir, partition_name(index))
    partial = target + ".partial"
    journal_path = os.path.join(out_dir, _journal_name(index))
    following, offset, images, paths, failed, starts = _Journal(journal_path).resume()
    rows = os.open(partial, os.O_RDWR | os.O_CREAT, 0o666)
    with os.fdopen(rows, "r+b") as out, open(journal_path, "a", encoding="utf-8") as journal:
        out.truncate(offset)  # rows of a file cut short by a death
        out.seek(offset)

        def note(**entry: Any) -> None:
            journal.write(json.dumps(dict(entry, offset=out.tell())) + "\n")
            journal.flush()

        for i in range(following, len(files)):
            name = files[i]
            if starts.get(i, 0) >= _DEATHS_PER_FILE:
                failed[i] = _DIED.format(starts[i])
                note(failed=i, error=failed[i])
                continue
            note(start=i)
            try:
                grey = _read(name, max_pixels, "max_pixels")
                if codes:
                    found, found_codes = detector.detect(grey, codes=True)
                else:
                    found, found_codes = detector.detect(grey), None
            except (OSError, ValueError, ImportError, extraseg.Error) as error:
                failed[i] = str(error)
                note(failed=i, error=failed[i])
                continue
            out.write(to_json_lines(found, name, found_codes).encode("utf-8"))
            out.flush()
            images += 1
            paths += len(found)
            note(done=i, paths=len(found))
    # A task that is run again (a lost worker) replaces the file whole.
    os.replace(partial, target)
    os.remove(journal_path)
    return {
        "partition": index,
        "file": partition_name(index),
        "images": images,
        "paths": paths,
        "failures": [{"image": files[i], "error": failed[i]} for i in sorted(failed)],
        "seconds": time.perf_counter() - started,
        "worker": get_worker().address,
        "thread": threading.get_ident(),
    }


def _gather_partitions(client: Any, chunks: List[List[str]], out_dir: str,
                       options: Dict[str, Any]) -> List[Dict[str, Any]]:
    """The reports of every partition, in order. A partition whose workers
    died is submitted again, to resume after what its journal holds, as long
    as each attempt gets further; a partition that cannot finish on the
    workers is closed here with its remaining files listed as failed."""
    def submit(index: int) -> Any:
        future = client.submit(_detect_partition, index, chunks[index], **options)
        pending[future] = index
        return future

    pending: Dict[Any, int] = {}
    for index in range(len(chunks)):
        submit(index)
    reports: List[Optional[Dict[str, Any]]] = [None] * len(chunks)
    progress = [0] * len(chunks)
    done = as_completed(list(pending))
    for future in done:
        index = pending.pop(future)
        try:
            reports[index] = future.result()
            continue
        except KilledWorker:
            entries = len(_Journal(os.path.join(out_dir, _journal_name(index))).entries)
            if entries > progress[index]:
                progress[index] = entries
                done.add(submit(index))
                continue
            reason = "the worker processes running its partition died before it was read"
        except Exception as error:  # the task's own failure, e.g. a full disk
            reason = f"{type(error).__name__}: {error}"
        reports[index] = _close_partition(index, chunks[index], out_dir, reason)
    return [r for r in reports if r is not None]


def _close_partition(index: int, files: Sequence[str], out_dir: str, reason: str) -> Dict[str, Any]:
    """Partition `index` from what its journal holds, the files not done
    listed as failed for `reason`."""
    journal_path = os.path.join(out_dir, _journal_name(index))
    following, offset, images, paths, failed, _ = _Journal(journal_path).resume()
    target = os.path.join(out_dir, partition_name(index))
    with open(target + ".partial", "ab") as out:
        out.truncate(offset)
    os.replace(target + ".partial", target)
    if os.path.exists(journal_path):
        os.remove(journal_path)
    failed.update({i: reason for i in range(following, len(files))})
    return {"partition": index, "file": partition_name(index), "images": images, "paths": paths,
            "failures": [{"image": files[i], "error": failed[i]} for i in sorted(failed)], "seconds": 0.0}


def _prepare_out_dir(out_dir: str, overwrite: bool) -> None:
    if os.path.exists(out_dir) and not os.path.isdir(out_dir):
        raise NotADirectoryError(f"out_dir {out_dir} is a file, not a folder; name a folder for the results")
    os.makedirs(out_dir, exist_ok=True)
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
    max_pixels: Optional[int] = MAX_PIXELS,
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
    max_pixels  refuse larger images (None: no limit but the library's).
    overwrite   replace results already in out_dir instead of refusing.
    params      the Detector's parameters (period, threshold, ...).

    Files that cannot be read or decoded do not stop the job, nor does a
    file on which worker processes die (out of memory, say): the task is
    resumed on another worker after the files already done, and a file that
    was being read or scanned when two workers died is not tried again.
    Such files are listed under "failures" in the summary, with the reason.
    Returns the summary, which is also written to out_dir/summary.json.

    Raises TypeError or ValueError for bad parameters, FileExistsError when
    out_dir holds results and overwrite is false, NotADirectoryError when
    it is a file, RuntimeError when a LocalCluster is to be started from a
    script's top level outside ``if __name__ == "__main__":`` (its worker
    processes import the script again), and whatever the cluster raises
    when it fails.
    """
    unknown = sorted(set(params) - set(extraseg.DEFAULTS))
    if unknown:
        raise TypeError(f"unknown parameter {unknown[0]!r}; the parameters are {', '.join(extraseg.DEFAULTS)}")
    checked = _checked(**dict(extraseg.DEFAULTS, **params))
    if partition_size is not None:
        partition_size = extraseg._integer("partition_size", partition_size, 1)
    if max_pixels is not None:
        max_pixels = extraseg._integer("max_pixels", max_pixels, 1, 2**63 - 1)
    for name, value in (("n_workers", n_workers), ("threads_per_worker", threads_per_worker)):
        if value is not None:
            extraseg._integer(name, value, 1)
    if client is None and scheduler is None:
        unguarded = _unguarded_main_script()
        if unguarded is not None:
            raise RuntimeError(_UNGUARDED.format(unguarded))
    files = list_images(images)
    out_dir = os.fspath(out_dir)
    _prepare_out_dir(out_dir, overwrite)

    if client is not None:
        return _run(client, files, out_dir, checked, partition_size, bool(codes), max_pixels)
    if scheduler is not None:
        with Client(scheduler) as own:
            return _run(own, files, out_dir, checked, partition_size, bool(codes), max_pixels)
    options = _local_cluster_options(n_workers, threads_per_worker, cluster_options, _cores())
    with LocalCluster(processes=True, **options) as cluster, Client(cluster) as own:
        return _run(own, files, out_dir, checked, partition_size, bool(codes), max_pixels)


_UNGUARDED = (
    "detect_files starts worker processes, and each one imports {} again, which would call detect_files again: "
    'put the code that runs the job under  if __name__ == "__main__":  (or pass scheduler= or client=)')


def _unguarded_main_script() -> Optional[str]:
    """The main script's path when detect_files is called from its top-level
    code outside an ``if __name__ == "__main__":`` block, else None.

    The LocalCluster's worker processes are started afresh and import the
    main script to find the job's functions; a call at its top level would
    start a cluster in every worker, each failing, for ever. A worker in
    the middle of that import is recognised too.
    """
    main = sys.modules.get("__main__")
    path = getattr(main, "__file__", None)
    if not path:
        return None  # an interactive session, -c or standard input: nothing to import again
    if getattr(multiprocessing.current_process(), "_inheriting", False):
        return path
    line = None
    frame = sys._getframe(1)
    while frame is not None:
        if frame.f_code.co_name == "<module>" and frame.f_globals is vars(main):
            line = frame.f_lineno
        frame = frame.f_back
    if line is None:
        return None  # the script has run to its end (python -i, say)
    try:
        with open(path, "rb") as f:
            tree = ast.parse(f.read())
    except (OSError, SyntaxError, ValueError):
        return None
    for node in ast.walk(tree):
        if isinstance(node, ast.If) and _tests_for_main(node.test) and node.body[0].lineno <= line <= node.end_lineno:
            return None
    return path


def _tests_for_main(test: ast.expr) -> bool:
    """Whether `test` is __name__ == "__main__" (either way round)."""
    if not (isinstance(test, ast.Compare) and len(test.ops) == 1 and isinstance(test.ops[0], ast.Eq)):
        return False
    sides = [test.left, test.comparators[0]]
    return (any(isinstance(n, ast.Name) and n.id == "__name__" for n in sides)
            and any(isinstance(n, ast.Constant) and n.value == "__main__" for n in sides))


def _local_cluster_options(n_workers: Optional[int], threads_per_worker: Optional[int],
                           cluster_options: Optional[Dict[str, Any]], cores: int) -> Dict[str, Any]:
    """The LocalCluster's keyword arguments. Given workers but no threads,
    the cores are shared among the workers, at least one thread each:
    distributed would round up, and run more threads than there are cores."""
    if n_workers is not None and threads_per_worker is None:
        threads_per_worker = max(1, cores // n_workers)
    options = {k: v for k, v in (("n_workers", n_workers), ("threads_per_worker", threads_per_worker)) if v is not None}
    options.update(cluster_options or {})
    return options


def _cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


def _run(client: Any, files: List[str], out_dir: str, params: Dict[str, Any], partition_size: Optional[int],
         codes: bool, max_pixels: Optional[int]) -> Dict[str, Any]:
    started = time.perf_counter()
    threads = sum(client.nthreads().values())
    if partition_size is None:
        partition_size = max(1, math.ceil(len(files) / (4 * max(threads, 1))))
    chunks = [files[i:i + partition_size] for i in range(0, len(files), partition_size)]
    plugin = _plugin_name(params)
    client.register_worker_plugin(DetectorPlugin(params), name=plugin)
    try:
        reports = _gather_partitions(client, chunks, out_dir, dict(
            out_dir=out_dir, plugin=plugin, codes=codes, max_pixels=max_pixels, pure=False))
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
        "max_pixels": max_pixels,
        # The worker processes and threads that ran partitions.
        "workers": len({r["worker"] for r in reports if "worker" in r}),
        "threads": len({(r["worker"], r["thread"]) for r in reports if "worker" in r}),
        "seconds": seconds,
        "images_per_second": detected / seconds if seconds > 0 else 0.0,
    }
    with open(os.path.join(out_dir, SUMMARY_NAME), "w", encoding="utf-8") as out:
        json.dump(summary, out, indent=2)
        out.write("\n")
    return summary


def _roi_argument(text: str) -> List[int]:
    parts = text.split(",")
    if len(parts) != 4 or not all(p.strip().isdigit() for p in parts):
        raise argparse.ArgumentTypeError(f"expected X0,X1,Y0,Y1 with four whole numbers, got {text!r}")
    return [int(p) for p in parts]


# detect_files' messages name its arguments; the command line's name its flags.
_FLAGS = {"out_dir": "--out", "n_workers": "--workers", "threads_per_worker": "--threads-per-worker",
          "partition_size": "--partition-size", "max_pixels": "--max-pixels",
          **{name: "--" + name.replace("_", "-") for name in extraseg.DEFAULTS}}


def _cli_text(message: str) -> str:
    """`message` with the argument it starts with, or the limit or the
    option it names, in the command line's terms."""
    name = message.split(" ", 1)[0]
    if name in extraseg.DEFAULTS:
        # The parameter rules use the parameters' names only as names: all of
        # them become flags, as the tool spells them.
        return re.sub(r"[A-Za-z_]+", lambda m: _FLAGS[m.group()] if m.group() in extraseg.DEFAULTS else m.group(),
                      message)
    if name in _FLAGS:
        message = _FLAGS[name] + message[len(name):]
    return message.replace("exceeds max_pixels ", "exceeds --max-pixels ").replace("pass overwrite=True",
                                                                                  "pass --overwrite")


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line: python3 -m extraseg.dask --help."""
    parser = argparse.ArgumentParser(
        prog="python3 -m extraseg.dask",
        description="Detect line segments in many image files with dask.distributed, "
        "writing one JSON Lines file per partition and a summary.json.",
    )
    parser.add_argument("images", nargs="+", help="image files and folders of image files")
    parser.add_argument("--out", required=True, help="output folder, reachable by every worker")
    parser.add_argument("--scheduler", help="address of a running scheduler (default: a LocalCluster)")
    parser.add_argument("--workers", type=int, help="worker processes of the LocalCluster")
    parser.add_argument("--threads-per-worker", type=int,
                        help="threads per worker of the LocalCluster (the cores shared among the workers)")
    parser.add_argument("--partition-size", type=int, help="files per task (default: about 4 tasks per thread)")
    parser.add_argument("--codes", action="store_true", help="add each path's chain codes")
    parser.add_argument("--max-pixels", type=int, default=MAX_PIXELS,
                        help=f"refuse larger images before reading them ({MAX_PIXELS})")
    parser.add_argument("--overwrite", action="store_true", help="replace results already in the output folder")
    for flag, kind, text in (("--period", int, "window length, 2 .. 252"),
                             ("--min-slope", float, "least slope; <= 0 admits all"),
                             ("--min-length", int, "least number of cracks"),
                             ("--threshold", int, "least contrast, 0 .. 255"),
                             ("--step", int, "distance between start rows")):
        default = extraseg.DEFAULTS[flag[2:].replace("-", "_")]
        parser.add_argument(flag, type=kind, default=default, help=f"{text} ({default})")
    parser.add_argument("--roi", type=_roi_argument, metavar="X0,X1,Y0,Y1",
                        help="scan only columns X0..X1-1 and rows Y0..Y1-1 (whole image)")
    parser.add_argument("--curves", action="store_true", help="let paths run on as curves")
    parser.add_argument("--force", action="store_true",
                        help="allow --curves with --threshold 0 (may take minutes and gigabytes)")
    args = parser.parse_args(argv)
    try:
        summary = detect_files(
            args.images, args.out, scheduler=args.scheduler, n_workers=args.workers,
            threads_per_worker=args.threads_per_worker, partition_size=args.partition_size,
            codes=args.codes, max_pixels=args.max_pixels, overwrite=args.overwrite, period=args.period, min_slope=args.min_slope,
            min_length=args.min_length, threshold=args.threshold, step=args.step, roi=args.roi,
            curves=args.curves, force=args.force,
        )
    except (TypeError, ValueError, OSError) as error:
        print(f"extraseg.dask: {_cli_text(str(error))}", file=sys.stderr)
        return 2
    for failure in summary["failures"]:
        print(f"extraseg.dask: {failure['image']}: {_cli_text(failure['error'])}", file=sys.stderr)
    print(
        f"{summary['detected']} of {summary['images']} images, {summary['paths']} paths, "
        f"{len(summary['partitions'])} partitions on {summary['workers']} workers in "
        f"{summary['seconds']:.2f} s ({summary['images_per_second']:.1f} images/s); "
        f"summary in {os.path.join(args.out, SUMMARY_NAME)}"
    )
    return 1 if summary["failures"] else 0


if __name__ == "__main__":
    # Run as `python -m`, this file is __main__, whose functions would be
    # shipped to the workers by value; those of the imported module are
    # found there by name.
    from extraseg.dask import main as _main

    sys.exit(_main())
