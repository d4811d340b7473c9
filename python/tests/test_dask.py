"""extraseg.dask: folders of images on a two-worker LocalCluster."""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

pytest.importorskip("distributed")

import extraseg
from conftest import SCENE, needs_decoder, random_scene, write_pgm
from distributed import Client, LocalCluster
from extraseg.dask import detect_files, list_images, partition_name

needs_decoder()


@pytest.fixture(scope="module")
def cluster():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster:
        yield cluster


@pytest.fixture(scope="module")
def client(cluster):
    with Client(cluster) as client:
        yield client


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    """Three dozen files: copies and crops of the scene, seeded scenes, and
    PNG and JPEG files when Pillow is there; one of them cannot be read."""
    folder = tmp_path_factory.mktemp("images")
    scene = extraseg.read_image(SCENE)
    files = []
    for i in range(6):
        files.append(str(folder / f"scene-{i}.pgm"))
        shutil.copy(SCENE, files[-1])
    for i in range(6):
        files.append(write_pgm(folder / f"crop-{i}.pgm", scene[i * 20:i * 20 + 120, i * 30:i * 30 + 160]))
    for seed in range(16):
        files.append(write_pgm(folder / f"random-{seed:02d}.pgm", random_scene(seed, 80 + 7 * seed, 140)))
    try:
        from PIL import Image
    except ImportError:
        Image = None
    if Image is not None:
        colour = np.stack([scene, np.roll(scene, 3, axis=1), 255 - scene], axis=2)
        for i, (name, array) in enumerate([("grey.png", scene), ("colour.png", colour),
                                           ("grey.jpg", scene), ("colour.jpg", colour)]):
            files.append(str(folder / name))
            Image.fromarray(array).save(files[-1], quality=95)
    broken = folder / "broken.pgm"
    broken.write_bytes(b"P5 10 10 255\n\x00")
    files.insert(len(files) // 2, str(broken))
    return files


def rows_in_process(files, codes=False, **params):
    """What extraseg.Detector finds in the files, as JSON Lines."""
    detector = extraseg.Detector(**params)
    text = []
    for name in files:
        try:
            image = extraseg.read_image(name)
        except ValueError:
            continue
        if codes:
            paths, found_codes = detector.detect(image, codes=True)
            text.append(extraseg.to_json_lines(paths, name, found_codes))
        else:
            text.append(extraseg.to_json_lines(detector.detect(image), name))
    return "".join(text)


def rows_written(out_dir, summary):
    names = [p["file"] for p in summary["partitions"]]
    assert names == [partition_name(i) for i in range(len(names))]
    assert sorted(os.listdir(out_dir)) == sorted(names + ["summary.json"])
    return "".join(Path(out_dir, n).read_text() for n in names)


def test_rows_and_summary_from_a_running_cluster(cluster, images, tmp_path):
    out = tmp_path / "out"
    summary = detect_files(images, out, scheduler=cluster.scheduler_address, partition_size=4)
    written = rows_written(out, summary)
    assert written == rows_in_process(images)
    assert summary == json.loads((out / "summary.json").read_text())
    assert summary["images"] == len(images)
    assert summary["detected"] == len(images) - 1
    assert summary["paths"] == written.count("\n") > 1000
    assert summary["failures"] == [{"image": [f for f in images if f.endswith("broken.pgm")][0],
                                    "error": "truncated PNM data"}]
    assert len(summary["partitions"]) == -(-len(images) // 4)
    assert summary["workers"] == summary["threads"] == 2 and summary["parameters"] == extraseg.DEFAULTS
    assert summary["images_per_second"] > 0


def test_codes_and_parameters_reach_the_workers(client, images, tmp_path):
    params = dict(period=32, min_slope=0.5, threshold=20, curves=True, roi=(0, 100, 0, 80))
    summary = detect_files(images, tmp_path, client=client, codes=True, **params)
    written = rows_written(tmp_path, summary)
    assert written == rows_in_process(images, codes=True, **params)
    assert '"codes":"1' in written
    assert summary["parameters"] == dict(extraseg.DEFAULTS, **params)
    # about four partitions for each of the two worker threads
    size = -(-len(images) // 8)
    assert len(summary["partitions"]) == -(-len(images) // size)


def test_results_are_kept_unless_overwrite(client, images, tmp_path):
    detect_files(images[:6], tmp_path, client=client, partition_size=1)
    with pytest.raises(FileExistsError, match="already holds results"):
        detect_files(images[:6], tmp_path, client=client)
    summary = detect_files(images[:6], tmp_path, client=client, partition_size=3, overwrite=True)
    assert rows_written(tmp_path, summary) == rows_in_process(images[:6])  # no stale partitions left


def test_bad_parameters_are_refused_before_any_work(client, images, tmp_path):
    with pytest.raises(ValueError, match="period must be between 2 and 252, got 1"):
        detect_files(images, tmp_path, client=client, period=1)
    with pytest.raises(TypeError, match="unknown parameter 'perod'"):
        detect_files(images, tmp_path, client=client, perod=16)
    with pytest.raises(ValueError, match="partition_size must be at least 1, got 0"):
        detect_files(images, tmp_path, client=client, partition_size=0)
    assert os.listdir(tmp_path) == []


class NoCluster(Exception):
    """Raised by the stand-ins for LocalCluster and Client: the driver got past its checks."""


RUNAWAY = [
    (dict(curves=True, threshold=0), "curves with threshold 0 are refused: every crack of a flat area then passes, "
     "so the number of walks grows without bound; set force to run them anyway",
     "--curves with --threshold 0 are refused: every crack of a flat area then passes, "
     "so the number of walks grows without bound; set --force to run them anyway"),
    (dict(min_length=20), "min_length 20 is longer than period 16: without curves no path has more cracks than "
     "that, so none would be reported",
     "--min-length 20 is longer than --period 16: without --curves no path has more cracks than "
     "that, so none would be reported"),
]


@pytest.mark.parametrize("params, message, cli_message", RUNAWAY)
def test_runaway_and_empty_scans_are_refused_before_any_cluster(monkeypatch, images, tmp_path, params, message,
                                                                cli_message):
    import extraseg.dask

    def no_cluster(*args, **kwargs):
        raise NoCluster()

    monkeypatch.setattr(extraseg.dask, "LocalCluster", no_cluster)
    monkeypatch.setattr(extraseg.dask, "Client", no_cluster)
    with pytest.raises(ValueError) as caught:
        detect_files(images, tmp_path / "out", **params)
    assert str(caught.value) == message
    assert not (tmp_path / "out").exists()
    # The same refusal on the command line, in the tool's words: its flags.
    args = [images[0], "--out", str(tmp_path / "cli")]
    args += ["--curves", "--threshold", "0"] if params.get("curves") else ["--min-length", "20"]
    done = subprocess.run([sys.executable, "-m", "extraseg.dask", *args], capture_output=True, text=True, timeout=120)
    assert done.returncode == 2
    assert done.stderr == f"extraseg.dask: {cli_message}\n"
    assert not (tmp_path / "cli").exists()
    if params.get("curves"):
        with pytest.raises(NoCluster):  # forced, it goes on to start the cluster
            detect_files(images, tmp_path / "forced", force=True, **params)


def test_folders_are_walked_like_the_tool_walks_them(tmp_path):
    heads = {"b.pgm": b"P5 1 1 255\n\x00", "a.PNG": b"\x89PNG\r\n\x1a\n", "sub/c.jpg": b"\xff\xd8\xff\xe0",
             ".hidden.pgm": b"P2 1 1 255 0", "image.dat": b"P6", "notes.txt": b"Pictures", "empty.pgm": b""}
    (tmp_path / "sub").mkdir()
    for name, head in heads.items():
        (tmp_path / name).write_bytes(head)
    folder = str(tmp_path)
    want = [os.path.join(folder, n) for n in [".hidden.pgm", "a.PNG", "b.pgm", "image.dat", "sub/c.jpg"]]
    assert list_images(folder) == want
    assert list_images([folder + "/notes.txt", Path(folder)]) == [folder + "/notes.txt"] + want


def test_empty_list_writes_an_empty_summary(client, tmp_path):
    summary = detect_files([], tmp_path, client=client)
    assert (summary["images"], summary["paths"], summary["partitions"]) == (0, 0, [])
    assert os.listdir(tmp_path) == ["summary.json"]


def test_default_local_cluster_and_the_command_line(cluster, images, tmp_path):
    folder = str(Path(images[0]).parent)
    out = tmp_path / "local"
    summary = detect_files([folder], out, n_workers=2, threads_per_worker=1,
                           cluster_options={"dashboard_address": ":0"})
    assert summary["workers"] == 2
    assert rows_written(out, summary) == rows_in_process(list_images(folder))

    command = [sys.executable, "-m", "extraseg.dask", images[0], images[1], "--out", str(tmp_path / "cli"),
               "--scheduler", cluster.scheduler_address, "--period", "24", "--codes"]
    done = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("2 of 2 images, ")
    summary = json.loads((tmp_path / "cli" / "summary.json").read_text())
    assert rows_written(tmp_path / "cli", summary) == rows_in_process(images[:2], codes=True, period=24)

    broken = [f for f in images if f.endswith("broken.pgm")]
    done = subprocess.run(command[:3] + broken + command[5:] + ["--overwrite"], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 1
    assert f"extraseg.dask: {broken[0]}: truncated PNM data" in done.stderr


# ---------------------------------------------------------------------------
# Row for row what the extraseg command-line tool writes
# ---------------------------------------------------------------------------

TOOL_CASES = [
    (dict(), False),
    (dict(period=32, min_slope=0.5, threshold=20, curves=True, roi=(0, 100, 0, 80)), True),
    (dict(period=8, min_length=4, step=2, threshold=45), True),
]


def tool_rows(arguments, params=None, codes=False):
    tool = os.environ.get("EXTRASEG_CLI")
    if not tool:
        pytest.skip("EXTRASEG_CLI names no extraseg tool (the CMake build sets it when it builds the tool)")
    options = []
    for key, value in (params or {}).items():
        flag = "--" + key.replace("_", "-")
        if key == "curves":
            options += [flag] if value else []
        elif key == "roi":
            options += [flag, ",".join(map(str, value))]
        else:
            options += [flag, str(value)]
    command = [tool, "--format", "jsonl", "--quiet"] + options + (["--codes"] if codes else []) + arguments
    done = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert done.returncode in (0, 1), done.stderr
    return done.stdout


@pytest.mark.parametrize("params, codes", TOOL_CASES, ids=[repr(c) for c in TOOL_CASES])
def test_rows_equal_the_command_line_tool(client, images, tmp_path, params, codes):
    expected = tool_rows(images, params, codes)
    assert expected.count("\n") > 100
    summary = detect_files(images, tmp_path, client=client, codes=codes, **params)
    assert rows_written(tmp_path, summary) == expected


def test_folder_rows_equal_the_tool_walking_it(client, images, tmp_path):
    folder = os.path.dirname(images[0])
    expected = tool_rows(["--recursive", folder])
    summary = detect_files(folder, tmp_path, client=client, partition_size=5)
    assert rows_written(tmp_path, summary) == expected


def test_names_that_are_not_utf8_give_the_tools_rows(client, tmp_path):
    # File names are bytes: these come back from the file system as str
    # with lone surrogates, and must still be written as valid JSON.
    folder = tmp_path / "in"
    folder.mkdir()
    names = [os.fsdecode(b"caf\xe9.pgm"), os.fsdecode(b"cut\xe2\x82.pgm"), "plain.pgm"]
    files = [str(folder / name) for name in names]
    for name in files:
        shutil.copy(SCENE, name)
    expected = tool_rows(files)
    summary = detect_files(files, tmp_path / "out", client=client)
    assert rows_written(tmp_path / "out", summary) == expected
    images = {json.loads(line)["image"] for line in expected.splitlines()}
    assert images == {str(folder / "caf\ufffd.pgm"), str(folder / "cut\ufffd.pgm"), str(folder / "plain.pgm")}


# ---------------------------------------------------------------------------
# One decoder: the tool, read_image and the runner agree on every file
# ---------------------------------------------------------------------------

def tool_result(name):
    """The tool's rows for one file and its reason for refusing it, if any."""
    tool = os.environ.get("EXTRASEG_CLI")
    if not tool:
        pytest.skip("EXTRASEG_CLI names no extraseg tool (the CMake build sets it when it builds the tool)")
    done = subprocess.run([tool, "--format", "jsonl", "--quiet", name], capture_output=True, text=True, timeout=300)
    prefix = f"extraseg: {name}: "
    errors = [line[len(prefix):] for line in done.stderr.splitlines() if line.startswith(prefix)]
    return done.stdout, errors[0] if errors else None


def read_image_result(name):
    try:
        image = extraseg.read_image(name, max_pixels=extraseg.dask.MAX_PIXELS)
    except ValueError as error:
        return "", str(error)
    return extraseg.to_json_lines(extraseg.detect(image), name), None


def test_hostile_files_give_the_same_result_from_every_front_end(client, tmp_path):
    from hostile_files import hostile_files

    files = []
    for name, data in hostile_files().items():
        files.append(str(tmp_path / name))
        Path(files[-1]).write_bytes(data)
    summary = detect_files(files, tmp_path / "out", client=client, partition_size=1)
    refused = {f["image"]: f["error"] for f in summary["failures"]}
    for name, report in zip(files, summary["partitions"]):
        rows, error = tool_result(name)
        assert read_image_result(name) == (rows, error), name
        assert (Path(tmp_path, "out", report["file"]).read_text(), refused.get(name)) == (rows, error), name
        assert error is None or "JPEG" in error, name  # the PNG files are all decoded


# ---------------------------------------------------------------------------
# Workers that die on a file
# ---------------------------------------------------------------------------

KILL_ON_FILE = """
import os
import extraseg.dask as runner

read = runner._read


def kill_on_file(name, *args):
    if "kills-worker" in os.path.basename(name):
        os._exit(1)
    return read(name, *args)


def dask_setup(worker):
    runner._read = kill_on_file
"""


@pytest.fixture()
def dying_cluster(tmp_path):
    """Two workers that exit at once when they read a file whose name holds
    "kills-worker", as the kernel ends one that runs out of memory; the
    workers that replace them do the same."""
    preload = tmp_path / "kill_on_file.py"
    preload.write_text(KILL_ON_FILE)
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                      preload=[str(preload)]) as cluster:
        yield cluster


def test_a_file_that_kills_workers_is_a_failure_and_the_rest_is_kept(dying_cluster, tmp_path):
    files = [write_pgm(tmp_path / f"fine-{i}.pgm", random_scene(40 + i, 60, 90)) for i in range(5)]
    killer = write_pgm(tmp_path / "kills-worker.pgm", random_scene(1, 60, 90))
    files.insert(1, killer)
    fine = [f for f in files if f != killer]
    died = "the worker process died while reading or scanning it (2 times; it may need more memory than a worker has)"
    summary = detect_files(files, tmp_path / "out", scheduler=dying_cluster.scheduler_address, partition_size=3)
    assert summary["failures"] == [{"image": killer, "error": died}]
    assert (summary["images"], summary["detected"]) == (6, 5)
    assert rows_written(tmp_path / "out", summary) == rows_in_process(fine)  # no partial or journal left

    command = [sys.executable, "-m", "extraseg.dask", *files, "--out", str(tmp_path / "cli"),
               "--scheduler", dying_cluster.scheduler_address, "--partition-size", "2"]
    done = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert done.returncode == 1, done.stderr
    assert f"extraseg.dask: {killer}: {died}" in done.stderr
    assert done.stdout.startswith("5 of 6 images, ")
    cli_summary = json.loads((tmp_path / "cli" / "summary.json").read_text())
    assert rows_written(tmp_path / "cli", cli_summary) == rows_in_process(fine)


# ---------------------------------------------------------------------------
# The command line's refusals and the cluster it starts
# ---------------------------------------------------------------------------

CLI_REFUSALS = [
    (["--workers", "0"], "--workers must be at least 1, got 0"),
    (["--workers", "-1"], "--workers must be at least 1, got -1"),
    (["--threads-per-worker", "0"], "--threads-per-worker must be at least 1, got 0"),
    (["--partition-size", "0"], "--partition-size must be at least 1, got 0"),
    (["--period", "1"], "--period must be between 2 and 252, got 1"),
]


@pytest.mark.parametrize("arguments, message", CLI_REFUSALS, ids=[" ".join(a) for a, _ in CLI_REFUSALS])
def test_the_command_line_refuses_bad_flags_before_any_work(tmp_path, capsys, arguments, message):
    out = tmp_path / "out"
    assert extraseg.dask.main([str(SCENE), "--out", str(out), *arguments]) == 2
    assert capsys.readouterr().err == f"extraseg.dask: {message}\n"
    assert not out.exists()


def test_the_command_line_names_its_flags_for_the_output_folder(tmp_path, capsys):
    taken = tmp_path / "results.txt"
    taken.write_text("")
    assert extraseg.dask.main([str(SCENE), "--out", str(taken)]) == 2
    assert capsys.readouterr().err == f"extraseg.dask: --out {taken} is a file, not a folder; name a folder for the results\n"
    with pytest.raises(NotADirectoryError, match="^out_dir .* is a file, not a folder"):
        detect_files([str(SCENE)], taken)

    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "summary.json").write_text("{}")
    assert extraseg.dask.main([str(SCENE), "--out", str(tmp_path / "out")]) == 2
    assert capsys.readouterr().err.endswith("already holds results (summary.json); pass --overwrite to replace them\n")
    with pytest.raises(FileExistsError, match="pass overwrite=True to replace them"):
        detect_files([str(SCENE)], tmp_path / "out")


@pytest.mark.parametrize("name", ["n_workers", "threads_per_worker"])
def test_a_local_cluster_of_no_workers_or_threads_is_refused(tmp_path, name):
    with pytest.raises(ValueError, match=f"^{name} must be at least 1, got 0$"):
        detect_files([str(SCENE)], tmp_path / "out", **{name: 0})
    assert not (tmp_path / "out").exists()


LOCAL_CLUSTERS = [
    # n_workers, threads_per_worker, cores: the LocalCluster's shape
    (4, None, 15, dict(n_workers=4, threads_per_worker=3)),
    (4, 5, 15, dict(n_workers=4, threads_per_worker=5)),
    (20, None, 15, dict(n_workers=20, threads_per_worker=1)),
    (None, 2, 15, dict(threads_per_worker=2)),
    (None, None, 15, dict()),
]


@pytest.mark.parametrize("workers, threads, cores, expected", LOCAL_CLUSTERS)
def test_the_local_cluster_runs_no_more_threads_than_cores(workers, threads, cores, expected):
    from extraseg.dask import _local_cluster_options

    assert _local_cluster_options(workers, threads, {"dashboard_address": ":0"}, cores) == dict(
        expected, dashboard_address=":0")


SCRIPT = """
import sys
from extraseg.dask import detect_files

def run():
    summary = detect_files([sys.argv[1]], sys.argv[2], n_workers=1, threads_per_worker=1,
                           cluster_options={{"dashboard_address": ":0"}})
    print(summary["detected"], "of", summary["images"])

{call}
"""


@pytest.mark.parametrize("call, succeeds", [
    ("run()", False),
    ('if __name__ == "__main__":\n    run()', True),
    ('if "__main__" == __name__:\n    print("guarded")\nrun()', False),
], ids=["unguarded", "guarded", "after a guard"])
def test_a_script_without_the_main_guard_fails_at_once_with_what_to_add(tmp_path, call, succeeds):
    script = tmp_path / "job.py"
    script.write_text(SCRIPT.format(call=call))
    done = subprocess.run([sys.executable, str(script), str(SCENE), str(tmp_path / "out")],
                          capture_output=True, text=True, timeout=120)
    if succeeds:
        assert (done.returncode, done.stdout) == (0, "1 of 1\n"), done.stderr
    else:
        assert done.returncode == 1
        assert done.stderr.strip().splitlines()[-1] == (
            f"RuntimeError: detect_files starts worker processes, and each one imports {script} again, which would "
            'call detect_files again: put the code that runs the job under  if __name__ == "__main__":  '
            "(or pass scheduler= or client=)")
        assert not (tmp_path / "out").exists()
