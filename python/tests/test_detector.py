"""extraseg.Detector and extraseg.detect: results, image layouts, refusals."""

import doctest
import os
import pathlib
import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import extraseg
from conftest import random_scene, rows_of

SMALL = dict(period=4, min_length=3, threshold=100)


def diagonal(height=6, width=6):
    """Bright above the anti-diagonal x + y <= 4, dark below: two up-right paths."""
    y, x = np.mgrid[0:height, 0:width]
    return np.where(x + y <= 4, 200, 50).astype(np.uint8)


# ---------------------------------------------------------------------------
# What a result holds
# ---------------------------------------------------------------------------

def test_paths_are_grid_corners_with_bounds_lengths_and_codes():
    paths, codes = extraseg.Detector(**SMALL).detect(diagonal(), codes=True)
    assert paths.dtype == extraseg.PATH_DTYPE
    assert paths.dtype.names == ("direction", "x_start", "y_start", "x_end", "y_end",
                                 "left_bound", "right_bound", "length")
    assert rows_of(paths, codes) == [
        (extraseg.Direction.UP_RIGHT, 1, 5, 3, 3, 200, 50, 4, "1010"),
        (extraseg.Direction.UP_RIGHT, 3, 3, 4, 1, 200, 50, 3, "101"),
    ]
    assert all(c.dtype == np.uint8 for c in codes)


def test_up_left_paths_end_on_lower_right_corners():
    y, x = np.mgrid[0:6, 0:6]
    image = np.where(x >= y, 200, 50).astype(np.uint8)
    paths, codes = extraseg.detect(image, codes=True, **SMALL)
    assert set(paths["direction"]) == {extraseg.Direction.UP_LEFT}
    # The C interface reports it from pixel (4, 4) to pixel (2, 2).
    assert rows_of(paths, codes)[0] == (extraseg.Direction.UP_LEFT, 5, 5, 3, 3, 50, 200, 4, "0101")


def test_image_without_edges_gives_an_empty_array_and_no_codes():
    flat = np.full((20, 30), 128, np.uint8)
    paths, codes = extraseg.detect(flat, codes=True)
    assert paths.shape == (0,) and paths.dtype == extraseg.PATH_DTYPE
    assert codes == []
    assert extraseg.to_json_lines(paths, "flat.pgm") == ""


def test_codes_split_matches_lengths_on_the_scene(scene):
    paths, codes = extraseg.detect(scene, codes=True, curves=True)
    assert len(paths) > 50
    assert [len(c) for c in codes] == paths["length"].tolist()
    assert all(set(np.unique(c)) <= {0, 1} for c in codes)


def test_json_lines_are_the_command_line_rows():
    paths, codes = extraseg.Detector(**SMALL).detect(diagonal(), codes=True)
    assert extraseg.to_json_lines(paths[:1], 'dir/a "b".png') == (
        '{"image":"dir/a \\"b\\".png","direction":"up-right","x_start":1,"y_start":5,'
        '"x_end":3,"y_end":3,"left_bound":200,"right_bound":50,"length":4}\n'
    )
    assert extraseg.to_json_lines(paths, "a.png", codes).splitlines()[1].endswith(
        '"length":3,"codes":"101"}')
    with pytest.raises(ValueError, match="codes holds 1 entries for 2 paths"):
        extraseg.to_json_lines(paths, "a.png", codes[:1])


# ---------------------------------------------------------------------------
# The same results as the C++ interface
# ---------------------------------------------------------------------------

SCENE_CASES = [
    dict(),
    dict(curves=True),
    dict(period=32, min_slope=0.5, threshold=20, min_length=5),
    dict(step=3, roi=(20, 300, 10, 200)),
    dict(period=8, min_length=1, threshold=60, curves=True, roi=(0, 320, 100, 240)),
]


@pytest.mark.parametrize("params", SCENE_CASES, ids=repr)
def test_scene_equals_the_cpp_interface(scene, reference, params):
    paths, codes = extraseg.Detector(**params).detect(scene, codes=True)
    expected = reference(scene, **params)
    assert len(expected) > 0
    assert rows_of(paths, codes) == expected


def random_params(rng, height, width):
    params = dict(
        period=int(rng.integers(2, 41)),
        min_slope=float(rng.choice([0.0, 0.3, 1.0, 2.5])),
        min_length=int(rng.integers(1, 9)),
        threshold=int(rng.integers(8, 40)),
        step=int(rng.integers(1, 4)),
        curves=bool(rng.random() < 0.4),
    )
    if not params["curves"]:  # no longer path exists, and the rules refuse to look for one
        params["min_length"] = min(params["min_length"], params["period"])
    if rng.random() < 0.4:
        x0, y0 = int(rng.integers(0, width // 2)), int(rng.integers(0, height // 2))
        params["roi"] = (x0, int(rng.integers(x0 + width // 2, width + 1)),
                         y0, int(rng.integers(y0 + height // 2, height + 1)))
    return params


@pytest.mark.parametrize("seed", range(20))
def test_seeded_random_images_equal_the_cpp_interface(reference, seed):
    rng = np.random.default_rng(1000 + seed)
    height, width = [(37, 23), (64, 64), (120, 90), (150, 200)][seed % 4]
    image = random_scene(seed, height, width)
    params = random_params(rng, height, width)
    paths, codes = extraseg.Detector(**params).detect(image, codes=True)
    expected = reference(image, **params)
    assert len(expected) > 0, params
    assert rows_of(paths, codes) == expected, params


@pytest.mark.parametrize("height, width", [(1, 1), (1, 9), (9, 1), (2, 2), (3, 3), (3, 100), (100, 3)])
def test_tiny_images_equal_the_cpp_interface(reference, height, width):
    image = random_scene(height * 1000 + width, height, width)
    for params in (dict(min_length=1, threshold=10), dict(min_length=1, threshold=5, curves=True, period=3)):
        paths, codes = extraseg.Detector(**params).detect(image, codes=True)
        assert rows_of(paths, codes) == reference(image, **params), params


# ---------------------------------------------------------------------------
# Image layouts: every view gives the paths of its contiguous copy
# ---------------------------------------------------------------------------

BASE = random_scene(7, 90, 120)
VIEWS = {
    "every other row, every third column": lambda a: a[::2, ::3],
    "rows reversed": lambda a: a[::-1],
    "columns reversed": lambda a: a[:, ::-1],
    "transposed": lambda a: a.T,
    "Fortran order": np.asfortranarray,
    "window (rows longer than the width)": lambda a: a[5:80, 7:110],
    "one row repeated (row stride 0)": lambda a: np.lib.stride_tricks.as_strided(
        a[40], shape=(30, a.shape[1]), strides=(0, 1)),
    "read-only": lambda a: _read_only(a),
    "memoryview": lambda a: memoryview(a),
    "strided memoryview": lambda a: memoryview(a)[::3],
    "plain buffer cast to 2-D": lambda a: memoryview(a.tobytes()).cast("B", a.shape),
    "bytearray behind an array": lambda a: np.frombuffer(bytearray(a.tobytes()), np.uint8).reshape(a.shape),
}


def _read_only(a):
    b = a.copy()
    b.setflags(write=False)
    return b


@pytest.mark.parametrize("make", VIEWS.values(), ids=VIEWS.keys())
def test_views_give_the_paths_of_their_contiguous_copy(make):
    base = BASE.copy()
    view = make(base)
    copy = np.ascontiguousarray(np.asarray(view))
    detector = extraseg.Detector(period=12, min_length=4, curves=True)
    paths, codes = detector.detect(view, codes=True)
    want, want_codes = detector.detect(copy, codes=True)
    assert len(want) > 0
    assert rows_of(paths, codes) == rows_of(want, want_codes)
    assert np.array_equal(base, BASE), "the image was written to"


def test_roi_limits_the_scan_and_an_empty_roi_finds_nothing(scene):
    whole = extraseg.detect(scene)
    part = extraseg.detect(scene, roi=(0, 160, 0, 240))
    assert 0 < len(part) < len(whole)
    assert part["x_start"].max() <= 160 and part["x_end"].max() <= 160
    for empty in [(0, 0, 0, 0), (10, 10, 0, 240), (0, 320, 5, 5)]:
        assert len(extraseg.detect(scene, roi=empty)) == 0
    assert len(extraseg.detect(scene, roi=(0, 320, 0, 240))) == len(whole)


# ---------------------------------------------------------------------------
# Refusals
# ---------------------------------------------------------------------------

BAD_PARAMS = [
    (dict(period=1), ValueError, "period must be between 2 and 252, got 1"),
    (dict(period=253), ValueError, "period must be between 2 and 252, got 253"),
    (dict(period=16.0), TypeError, "period must be an integer, got float"),
    (dict(period=True), TypeError, "period must be an integer, got True"),
    (dict(period="16"), TypeError, "period must be an integer, got str"),
    (dict(min_slope="steep"), TypeError, "min_slope must be a real number, got str"),
    (dict(min_slope=None), TypeError, "min_slope must be a real number, got NoneType"),
    # Values beyond the C types the library takes: refused by name, never
    # wrapped round or turned into an infinity.
    (dict(step=2**31), ValueError, "step is too large, got 2147483648 (at most 2147483647)"),
    (dict(min_length=2**31), ValueError, "min_length is too large, got 2147483648 (at most 2147483647)"),
    (dict(period=-2**31 - 1), ValueError, "period is too small, got -2147483649 (at least -2147483648)"),
    (dict(threshold=10**30), ValueError,
     "threshold is too large, got 1000000000000000000000000000000 (at most 2147483647)"),
    (dict(roi=(0, 2**31, 0, 5)), ValueError, "roi x_max is too large, got 2147483648 (at most 2147483647)"),
    (dict(min_slope=3.5e38), ValueError,
     "min_slope does not fit a 32-bit float (magnitude at most 3.4028234663852886e+38), got 3.5e+38"),
    (dict(min_slope=-1e308), ValueError,
     "min_slope does not fit a 32-bit float (magnitude at most 3.4028234663852886e+38), got -1e+308"),
    (dict(min_slope=10**400), ValueError,
     f"min_slope does not fit a 32-bit float (magnitude at most 3.4028234663852886e+38), got {10**400}"),
    (dict(min_slope=np.float64(1e300)), ValueError,
     "min_slope does not fit a 32-bit float (magnitude at most 3.4028234663852886e+38), got 1e+300"),
    (dict(roi=5), TypeError, "roi must be None or an ordered sequence (x_min, x_max, y_min, y_max), got int"),
    (dict(roi={0, 5, 1, 6}), TypeError,
     "roi must be None or an ordered sequence (x_min, x_max, y_min, y_max), got set"),
    (dict(roi={"x_min": 0}), TypeError,
     "roi must be None or an ordered sequence (x_min, x_max, y_min, y_max), got dict"),
    (dict(roi="0,5,0,5"), TypeError,
     "roi must be None or an ordered sequence (x_min, x_max, y_min, y_max), got str"),
    (dict(roi=(1, 2, 3)), ValueError, "roi must be (x_min, x_max, y_min, y_max), got 3 values"),
    (dict(roi=(0, 5, 0, 2.5)), TypeError, "roi y_max must be an integer, got float"),
    (dict(curves=1), TypeError, "curves must be True or False, got int"),
    (dict(force="yes"), TypeError, "force must be True or False, got str"),
]


def shared_refusals():
    """The refusals of param_refusals.txt, which the C++ suite reads too."""
    cases = []
    for line in (pathlib.Path(__file__).parent / "param_refusals.txt").read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        assignments, message = line.split(" => ")
        params = {}
        for word in assignments.split():
            key, value = word.split("=")
            if key == "roi":
                params[key] = tuple(int(v) for v in value.split(","))
            elif value in ("True", "False"):
                params[key] = value == "True"
            elif key == "min_slope":
                params[key] = float(value)
            else:
                params[key] = int(value)
        cases.append((params, message))
    assert cases
    return cases


@pytest.mark.parametrize("params, message", shared_refusals(), ids=lambda c: repr(c) if isinstance(c, dict) else "")
def test_refusals_give_the_messages_of_the_cpp_params(params, message):
    with pytest.raises(ValueError) as caught:
        extraseg.Detector(**params)
    assert str(caught.value) == message


def test_parameters_at_the_edges_of_the_rules_are_accepted():
    image = diagonal()
    extraseg.Detector(period=4, min_length=6, curves=True)  # longer than the period: curves may be
    extraseg.Detector(period=4, min_length=4)
    assert extraseg.Detector(curves=True, threshold=0, force=True).force
    extraseg.Detector(threshold=0)  # without curves every walk ends at the period
    extraseg.Detector(min_slope=float(np.finfo(np.float32).max), period=4, min_length=1)
    for empty in [(3, 3, 0, 0), [0, 6, 6, 6], np.array([2, 2, 1, 5])]:
        assert len(extraseg.detect(image, roi=empty, **SMALL)) == 0
    assert len(extraseg.detect(image, roi=[0, 6, 0, 6], **SMALL)) == 2


@pytest.mark.parametrize("params, error, message", BAD_PARAMS, ids=[repr(c[0]) for c in BAD_PARAMS])
def test_bad_parameters_are_refused_by_name(params, error, message):
    with pytest.raises(error) as caught:
        extraseg.Detector(**params)
    assert str(caught.value) == message
    with pytest.raises(error):
        extraseg.detect(diagonal(), **params)


def test_numpy_scalars_are_accepted_as_parameters():
    detector = extraseg.Detector(period=np.int64(4), min_slope=np.float32(0.0), min_length=np.uint8(3),
                                 threshold=np.int32(100), curves=np.bool_(False))
    assert detector.params == dict(SMALL, min_slope=0.0, step=1, roi=None, curves=False, force=False, threads=1)
    assert len(detector.detect(diagonal())) == 2


def test_parameters_are_keyword_only():
    with pytest.raises(TypeError):
        extraseg.Detector(16)
    with pytest.raises(TypeError, match="perod"):
        extraseg.Detector(perod=16)


BAD_IMAGES = [
    (np.zeros((6, 7, 3), np.uint8), ValueError,
     "image must be a 2-D array of shape (height, width), got shape (6, 7, 3); convert colour images with extraseg.to_grey "
     "first"),
    (np.zeros(12, np.uint8), ValueError, "image must be a 2-D array of shape (height, width), got shape (12,)"),
    (np.zeros((2, 3, 4, 5), np.uint8), ValueError,
     "image must be a 2-D array of shape (height, width), got shape (2, 3, 4, 5)"),
    (bytearray(12), ValueError, "image must be a 2-D array of shape (height, width), got shape (12,)"),
    (np.zeros((6, 7)), ValueError, "image must hold uint8 grey levels, got dtype float64"),
    (np.zeros((6, 7), np.int8), ValueError, "image must hold uint8 grey levels, got dtype int8"),
    (np.zeros((6, 7), np.uint16), ValueError, "image must hold uint8 grey levels, got dtype uint16; convert 16-bit images with extraseg.to_grey first"),
    (np.zeros((6, 7), bool), ValueError, "image must hold uint8 grey levels, got dtype bool"),
    ([[1, 2], [3, 4]], ValueError, "image must hold uint8 grey levels, got dtype int64"),
    (np.zeros((0, 5), np.uint8), ValueError, "image must have at least one row and one column, got shape (0, 5)"),
    (np.zeros((5, 0), np.uint8), ValueError, "image must have at least one row and one column, got shape (5, 0)"),
    (None, TypeError, "image must be a 2-D uint8 array or an object with the buffer protocol, got NoneType"),
    (object(), TypeError, "image must be a 2-D uint8 array or an object with the buffer protocol, got object"),
]


@pytest.mark.parametrize("image, error, message", BAD_IMAGES, ids=[repr(getattr(c[0], "shape", c[0]))
                                                                   for c in BAD_IMAGES])
def test_bad_images_are_refused(image, error, message):
    with pytest.raises(error) as caught:
        extraseg.Detector().detect(image)
    assert str(caught.value) == message


def test_roi_must_fit_the_image():
    detector = extraseg.Detector(roi=(0, 10, 0, 5))
    with pytest.raises(ValueError) as caught:
        detector.detect(np.zeros((8, 8), np.uint8))
    assert str(caught.value) == "roi (0, 10, 0, 5) does not lie inside the image of width 8 and height 8"
    assert len(detector.detect(np.zeros((5, 10), np.uint8))) == 0


def test_image_too_large_for_the_library_raises_its_message_before_copying():
    # 2.5 GB seen through a view of one byte: refused before any copy is made.
    huge = np.lib.stride_tricks.as_strided(np.zeros(1, np.uint8), shape=(50000, 50000), strides=(0, 0))
    with pytest.raises(extraseg.Error) as caught:
        extraseg.Detector().detect(huge)
    assert str(caught.value) == "extraseg: image of 50000 x 50000 pixels is too large."
    assert isinstance(caught.value, RuntimeError)


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer reserves more address space than the limit allows")
def test_library_failure_raises_its_message():
    # Trees for period 200 need about 700 MB, more than the process may map.
    script = textwrap.dedent("""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (500 << 20, 500 << 20))
        import extraseg
        try:
            extraseg.Detector(period=200)
        except extraseg.Error as error:
            print(type(error).__module__, type(error).__name__, str(error), error.code == extraseg.ERROR_NO_MEMORY)
    """)
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=120)
    # The second pool is the one that does not fit; the exception is the
    # only report of it.
    assert done.stdout == "extraseg Error Not enough memory. True\n", done.stderr
    assert done.stderr == ""


# ---------------------------------------------------------------------------
# Threads and interruption
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("params", [dict(), dict(curves=True, period=12, min_length=4)])
def test_every_thread_count_gives_the_same_paths(params):
    image = random_scene(77, 700, 800)  # large enough for the library's own choice to start workers
    expected = extraseg.Detector(**params).detect(image, codes=True)
    assert len(expected[0]) > 50
    for threads in (0, 2, 5):
        paths, codes = extraseg.Detector(threads=threads, **params).detect(image, codes=True)
        assert rows_of(paths, codes) == rows_of(*expected), threads
    with pytest.raises(ValueError, match="threads must be at least 0, got -1"):
        extraseg.Detector(threads=-1)


def test_ctrl_c_interrupts_a_long_scan_and_the_detector_scans_again():
    # A flat image at threshold 0: every start walks every window of 32
    # codes, about two minutes and gigabytes of paths in all. SIGINT comes
    # from a timer thread; the address-space limit keeps a scan that is not
    # interrupted from taking the machine's memory.
    script = textwrap.dedent("""
        import os, resource, signal, threading
        import numpy as np
        import extraseg
        if "libasan" not in os.environ.get("LD_PRELOAD", ""):  # AddressSanitizer maps far more
            resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
        detector = extraseg.Detector(threshold=0, period=32, min_length=10)
        small = np.where(np.add.outer(np.arange(6), np.arange(6)) <= 4, 200, 50).astype(np.uint8)
        before = detector.detect(small)
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        try:
            detector.detect(np.full((2000, 2000), 100, np.uint8))
            print("not interrupted")
        except KeyboardInterrupt:
            print("interrupted")
        print("same again" if np.array_equal(detector.detect(small), before) else "different")
    """)
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=300)
    assert done.stdout == "interrupted\nsame again\n", done.stderr


# ---------------------------------------------------------------------------
# The object itself
# ---------------------------------------------------------------------------

def test_detector_reports_its_parameters_and_pickles_as_them():
    detector = extraseg.Detector(period=8, min_slope=0.25, min_length=4, threshold=40, step=2,
                                 roi=[0, 6, 0, 6], curves=True)
    want = dict(period=8, min_slope=0.25, min_length=4, threshold=40, step=2, roi=(0, 6, 0, 6), curves=True,
                force=False, threads=1)
    assert detector.params == want
    assert (detector.period, detector.roi, detector.curves) == (8, (0, 6, 0, 6), True)
    assert repr(detector) == ("extraseg.Detector(period=8, min_slope=0.25, min_length=4, threshold=40, "
                              "step=2, roi=(0, 6, 0, 6), curves=True, force=False, threads=1)")
    clone = pickle.loads(pickle.dumps(detector))
    assert clone.params == want
    assert rows_of(*clone.detect(diagonal(), codes=True)) == rows_of(*detector.detect(diagonal(), codes=True))
    with pytest.raises(AttributeError):
        detector.period = 4


def test_defaults_are_those_of_the_cpp_params(scene, reference):
    assert extraseg.Detector().params == extraseg.DEFAULTS
    paths, codes = extraseg.Detector().detect(scene, codes=True)
    assert rows_of(paths, codes) == reference(scene)  # no arguments: Params' defaults


def test_manual_examples_hold():
    failures, tried = doctest.testmod(extraseg, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert tried > 0 and failures == 0
