"""Straight line segments, and on request smooth curves, in 8-bit grey images.

extraseg follows grey-level edges along the cracks between pixels. From every
pixel it climbs upwards, one crack at a time, to the right or to the left, as
long as the two sides of the path keep a contrast of at least `threshold`
grey levels and the chain of moves stays a digital straight line. Which
chains count as straight is decided once, when a Detector is made: all
windows of `period` codes of the digital straight lines at least `min_slope`
steep are stored in two binary trees, which every scan then walks in step
with the image. With `curves=True` the trees are linked so that a path runs
on for as long as every `period` consecutive cracks form a straight piece.

Quick start
-----------
    >>> import numpy as np, extraseg
    >>> y, x = np.mgrid[0:6, 0:6]
    >>> image = np.where(x + y <= 4, 200, 50).astype(np.uint8)  # a bright corner
    >>> detector = extraseg.Detector(period=4, min_length=3, threshold=100)
    >>> paths = detector.detect(image)
    >>> len(paths)
    2
    >>> paths[0]
    (1, 1, 5, 3, 3, 200, 50, 4)
    >>> paths["x_end"], paths["y_end"]
    (array([3, 4], dtype=int32), array([3, 1], dtype=int32))
    >>> paths, codes = detector.detect(image, codes=True)
    >>> codes[0]
    array([1, 0, 1, 0], dtype=uint8)
    >>> print(extraseg.to_json_lines(paths[:1], "corner.png"), end="")
    {"image":"corner.png","direction":"up-right","x_start":1,"y_start":5,"x_end":3,"y_end":3,"left_bound":200,"right_bound":50,"length":4}

For one image, extraseg.detect(image, **parameters) does the same in one
call; it builds the trees anew each time, so keep a Detector for many.

Parameters (Detector and detect)
--------------------------------
period      window length, 2 .. 252: a straight path has at most this many
            cracks. Memory and build time grow with period**4: about 53 kB
            at 16, 7.5 MB at 64, 116 MB at 128 and 1.7 GB at 252.
min_slope   least ratio of vertical to horizontal cracks of a straight
            piece; 0 or less admits every slope.
            A finite number that fits a 32-bit float.
min_length  least number of cracks of a reported path, 1 or more; without
            curves at most period (no longer path exists).
threshold   least grey-level difference across the path, 0 .. 255.
step        distance between the rows where paths may start, 1 or more.
roi         None for the whole image, or an ordered sequence (x_min, x_max,
            y_min, y_max): columns x_min .. x_max - 1 and rows
            y_min .. y_max - 1, with 0 <= x_min <= x_max and
            0 <= y_min <= y_max, which must lie inside every image
            scanned. An empty roi (x_min == x_max or y_min == y_max)
            finds nothing.
curves      link the trees so that paths run on as curves. Refused with
            threshold 0 unless force=True: every crack of a flat area then
            passes, and such a scan can take minutes and gigabytes.
force       allow curves with threshold 0.
threads     threads of a scan, 0 or more: 1 scans on the calling thread;
            more lets up to that many workers walk ahead (at most one per
            32768 pixels); 0 lets the library choose (none for images
            below half a megapixel, nor below a megapixel for an image
            without edges, else one per core but one). The paths
            are the same, in the same order, for every number.

These are the rules of the command-line tool and of the C++ interface too,
refused with the same messages.

Images
------
Any 2-D array of uint8 of shape (height, width): a NumPy array, C-ordered,
Fortran-ordered or any strided view of one, or any object with the buffer
protocol (memoryview, array.array, PIL images through numpy.asarray...).
Pixel (x, y) is image[y, x]: x to the right, y downwards. Colour and 16-bit
images are refused; to_grey(array) converts them exactly as the command-line
tool converts such files (16-bit samples scaled to 8 bits, rounded; luma
0.299 R + 0.587 G + 0.114 B, rounded; alpha ignored). read_image() reads
PGM/PPM, PNG and JPEG files as grey, with the extraseg tool's own decoder:
the same grey levels, or the same reason for refusing a file, as the tool.

Results
-------
detect() returns a NumPy structured array, one row per path in the order the
library finds them (a function of the image and the parameters alone), with
the fields of PATH_DTYPE:

    direction     Direction.UP_RIGHT (1) or Direction.UP_LEFT (2)
    x_start, y_start
                  where the path begins, its lowest end
    x_end, y_end  where it ends
    left_bound, right_bound
                  grey-level bounds of the two sides of the path (sides of
                  the direction of travel): on the bright side the least
                  level met, on the dark side the greatest
    length        number of cracks

The ends are corners of the pixel grid: corner (X, Y) is the top-left corner
of pixel (X, Y), so pixel (x, y) has the corners (x, y), (x + 1, y),
(x, y + 1) and (x + 1, y + 1). With codes=True, detect() returns the pair
(paths, codes), where codes[i] is a uint8 array of paths[i]["length"] codes,
first crack first: 1 for a crack walked upwards, 0 for one walked sideways.
to_json_lines() writes paths as the extraseg command-line tool does.

Line segments
-------------
Detector.segments(image) returns the line segments of a grey image as an
(N, 4) float32 array of x1, y1, x2, y2, the layout of cv2's line detectors,
highest score first:

    >>> lines = extraseg.Detector().segments(image)

It sharpens the image's edges first (blurred ramps become steps), scans the
sharpened image with curves, splits the paths where they bend, fits each
piece to the original image's grey levels with subpixel precision, counts an
edge traced twice once, and joins collinear pieces across small gaps. Ends
are in OpenCV's convention (the centre of pixel (x, y) is the point (x, y));
going from (x1, y1) to (x2, y2) the brighter side lies on the left as the
image is seen, so a segment's direction tells its polarity.
segments(image, attributes=True) returns the pair (lines, attributes), the
attributes a structured array of dtype SEGMENT_DTYPE, row for row:

    length        distance between the ends, pixels
    left_level    mean grey level 2.5 pixels left of the edge (the bright side)
    right_level   and to the right; left_level - right_level is the contrast
    residual      weighted root mean square distance of the edge points
                  from the segment's line, pixels
    score         length * contrast / 255, for ranking and filtering

The settings of segments() are Detector(segments={...}): a dict whose keys
(all optional; SEGMENT_DEFAULTS holds the defaults) are sharpen (bool),
denoise (0 .. 8 binomial passes over the image before everything, the
segments then fitted to the smoothed image; -1: from the noise), smoothing
(0 .. 8 binomial passes of the pre-filter), radius (1 .. 8, the toggle's
window), iterations (1 .. 8 toggle passes), threshold (1 .. 255, of the
scan on the sharpened image; -1: from the noise), period (2 .. 252),
min_length (cracks of a scanned path), bend_tolerance, join_gap,
join_distance (pixels), join_angle (degrees), min_cracks (of a straight
piece), min_segment_length (pixels), min_score (length * contrast / 255,
in full on textured images only; 0: none), min_significance (contrast *
sqrt(length) / max(noise, 1)), noise and texture (grey levels; negative:
estimated from each image) and pixel_centres (False: the grid convention
of the paths, pixel centres at x + 0.5, y + 0.5).

By default the settings follow each image's noise: denoise is 1 pass
below noise 8, else 3; the threshold 4 from noise 2 on with a texture
below 4, else 6, and on a textured image with little noise up to 12 (the
raise in full from texture 2.5 on, in proportion from texture 1 to 2.5; so
below noise 2, less in proportion up to noise 3, not at all from 3 on, but
on a texture of 36 or more in full below noise 8);
min_significance is measured on a textured image against a noise of at
least 24 * (texture / 8) ** 0.25, times (texture / 36) ** 1.5 from
texture 36 on (grass, gravel), in full from texture 2.5 on, in
proportion from texture 1 to 2.5, not at all below, and relaxed by
20 / (20 + noise); min_score (none by default) counts in
full from texture 4 on, in proportion from texture 1 to 4, not at all
below, relaxed alike. Explicit values are used as given. The other
parameters of Detector are detect()'s; only roi applies to segments() as
well.

Threads
-------
A Detector is immutable. Its scan releases the GIL, so Python threads that
share one Detector, each with its own image, run in parallel; threads=
lets one scan use several cores. A scan checks for signals every 20 ms
between rows of pixels, so Ctrl-C raises KeyboardInterrupt during a long
scan (one scanning the main thread; Python runs signal handlers there
only), and the Detector can scan again afterwards. Many images on
many machines: see extraseg.dask.

Errors
------
Bad arguments raise TypeError or ValueError naming the argument. Failures of
the library itself raise extraseg.Error (a RuntimeError) carrying the
library's own message, e.g. "InitChainCodeTree: Not enough memory.", and in
its `code` attribute what kind of failure it is: ERROR_NO_MEMORY,
ERROR_BAD_INPUT, ERROR_BAD_PERIOD or ERROR_BAD_TREE. The library writes
nothing on standard error for them: the exception is the only report.
"""

from __future__ import annotations

import collections.abc
import enum
import math
import operator
from typing import Any, List, Optional, Sequence, Tuple, Union, overload

import numpy as np

from . import _core
from ._grey import to_grey
from ._jsonl import to_json_lines
from ._images import read_image

__all__ = [
    "DEFAULTS",
    "Detector",
    "Direction",
    "ERROR_BAD_INPUT",
    "ERROR_BAD_PERIOD",
    "ERROR_BAD_TREE",
    "ERROR_NO_MEMORY",
    "Error",
    "PATH_DTYPE",
    "SEGMENT_DEFAULTS",
    "SEGMENT_DTYPE",
    "detect",
    "read_image",
    "to_grey",
    "to_json_lines",
]

__version__: str = _core.__version__

Error = _core.Error
Error.__module__ = __name__
Error.__doc__ = ("A failure of the library; str(error) is the library's own message, "
                 "error.code one of the ERROR_* values.")

#: Values of Error.code: a refused argument, storage that could not be had,
#: a period outside 2 .. 252, trees that cannot be linked for curves.
ERROR_BAD_INPUT: int = _core.ERROR_BAD_INPUT
ERROR_NO_MEMORY: int = _core.ERROR_NO_MEMORY
ERROR_BAD_PERIOD: int = _core.ERROR_BAD_PERIOD
ERROR_BAD_TREE: int = _core.ERROR_BAD_TREE

#: The numpy dtype of the arrays that detect() returns.
PATH_DTYPE: np.dtype = _core.PATH_DTYPE

#: The default of every parameter, those of the library's C++ Params.
DEFAULTS: dict = dict(_core.DEFAULTS, roi=None)

#: The numpy dtype of the attributes that segments(attributes=True) returns.
SEGMENT_DTYPE: np.dtype = _core.SEGMENT_DTYPE

#: The default of every setting of segments(), those of the C++ SegmentParams.
SEGMENT_DEFAULTS: dict = dict(_core.SEGMENT_DEFAULTS)

_INT_MAX = 2**31 - 1
_INT_MIN = -(2**31)
_FLOAT_MAX = float(np.finfo(np.float32).max)

Roi = Tuple[int, int, int, int]
ImageLike = Any  # a 2-D uint8 array or any object with the buffer protocol


class Direction(enum.IntEnum):
    """Which way a path climbs; the values stored in the "direction" field."""

    UP_RIGHT = _core.UP_RIGHT
    UP_LEFT = _core.UP_LEFT


def _integer(name: str, value: Any, low: int, high: int = 2**63 - 1) -> int:
    """An int argument of the package's own (not the library's) from low to high."""
    number = _whole(name, value)
    if not low <= number <= high:
        if high == 2**63 - 1:
            raise ValueError(f"{name} must be at least {low}, got {number}")
        raise ValueError(f"{name} must be between {low} and {high}, got {number}")
    return number


def _whole(name: str, value: Any) -> int:
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer, got {value!r}")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}") from None


def _c_int(name: str, value: Any) -> int:
    """An int argument that fits the C int the library takes; its rules are the library's."""
    number = _whole(name, value)
    if number > _INT_MAX:
        raise ValueError(f"{name} is too large, got {number} (at most {_INT_MAX})")
    if number < _INT_MIN:
        raise ValueError(f"{name} is too small, got {number} (at least {_INT_MIN})")
    return number


def _boolean(name: str, value: Any) -> bool:
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, got {type(value).__name__}")
    return bool(value)


def _slope(value: Any) -> float:
    """min_slope as the 32-bit float the library takes. A finite value beyond that float's
    range would become an infinity there, which admits every slope, so it is refused (as the
    tool refuses it); an infinity or NaN given as such is left to the library's rule."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"min_slope must be a real number, got {type(value).__name__}")
    try:
        number = float(value)
    except OverflowError:  # an int beyond every float
        number = None
    if number is not None and not math.isfinite(number):
        return number
    with np.errstate(over="ignore"):
        fits = number is not None and math.isfinite(float(np.float32(number)))
    if not fits:
        raise ValueError(f"min_slope does not fit a 32-bit float (magnitude at most {_FLOAT_MAX!r}), got {value!r}")
    return number


def _roi(value: Any) -> Optional[Roi]:
    if value is None:
        return None
    # An ordered sequence only: a set or a mapping would give its bounds in
    # no particular order.
    if isinstance(value, (str, bytes)) or not isinstance(value, (collections.abc.Sequence, np.ndarray)):
        raise TypeError(
            f"roi must be None or an ordered sequence (x_min, x_max, y_min, y_max), got {type(value).__name__}"
        )
    bounds = tuple(value)
    if len(bounds) != 4:
        raise ValueError(f"roi must be (x_min, x_max, y_min, y_max), got {len(bounds)} values")
    names = ("x_min", "x_max", "y_min", "y_max")
    return tuple(_c_int(f"roi {n}", b) for n, b in zip(names, bounds))  # type: ignore[return-value]


def _checked(period: Any, min_slope: Any, min_length: Any, threshold: Any, step: Any, roi: Any,
             curves: Any, force: Any, threads: Any = 1) -> dict:
    """The arguments in the types the library takes, checked against the rules of the C++
    Params (ValueError with the message every front end gives); builds nothing."""
    checked = dict(
        period=_c_int("period", period),
        min_slope=_slope(min_slope),
        min_length=_c_int("min_length", min_length),
        threshold=_c_int("threshold", threshold),
        step=_c_int("step", step),
        roi=_roi(roi),
        curves=_boolean("curves", curves),
        force=_boolean("force", force),
        threads=_c_int("threads", threads),
    )
    problem = _core.params_problem(**checked)
    if problem:
        raise ValueError(problem)
    return checked


_SEGMENT_INTEGERS = ("denoise", "smoothing", "radius", "iterations", "threshold", "period", "min_length",
                     "min_cracks")
_SEGMENT_REALS = ("bend_tolerance", "join_gap", "join_angle", "join_distance", "min_segment_length", "min_score",
                  "min_significance", "noise", "texture")
_SEGMENT_FLAGS = ("sharpen", "pixel_centres")


def _segment_settings(value: Any) -> dict:
    """The settings in the types the library takes; their ranges are the C++ SegmentParams' rules,
    checked with the other parameters."""
    if value is None:
        return {}
    if not isinstance(value, dict):
        raise TypeError(f"segments must be None or a dict of settings, got {type(value).__name__}")
    settings = {}
    for key, item in value.items():
        name = f"segments.{key}"
        if key in _SEGMENT_INTEGERS:
            settings[key] = _c_int(name, item)
        elif key in _SEGMENT_REALS:
            if isinstance(item, (bool, np.bool_)) or not isinstance(item, (int, float, np.integer, np.floating)):
                raise TypeError(f"{name} must be a real number, got {type(item).__name__}")
            settings[key] = float(item)
        elif key in _SEGMENT_FLAGS:
            settings[key] = _boolean(name, item)
        else:
            raise ValueError(f"segments has no setting {key!r}; the settings are {sorted(SEGMENT_DEFAULTS)}")
    return settings


def _grey(image: ImageLike) -> np.ndarray:
    array = np.asarray(image)
    if array.dtype == object:
        raise TypeError(
            "image must be a 2-D uint8 array or an object with the buffer protocol, "
            f"got {type(image).__name__}"
        )
    if array.ndim != 2:
        hint = "; convert colour images with extraseg.to_grey first" if array.ndim == 3 else ""
        raise ValueError(
            f"image must be a 2-D array of shape (height, width), got shape {array.shape}{hint}"
        )
    if array.dtype != np.uint8:
        hint = "; convert 16-bit images with extraseg.to_grey first" if array.dtype == np.uint16 else ""
        raise ValueError(f"image must hold uint8 grey levels, got dtype {array.dtype}{hint}")
    if array.size == 0:
        raise ValueError(f"image must have at least one row and one column, got shape {array.shape}")
    return array


def _split(flat: np.ndarray, lengths: np.ndarray) -> List[np.ndarray]:
    if len(lengths) == 0:
        return []
    return np.split(flat, np.cumsum(lengths[:-1], dtype=np.int64))


class Detector:
    """Finds paths in grey images with chain-code trees built once.

    Detector(*, period, min_slope, min_length, threshold, step, roi, curves, force, threads)
    builds the trees for the given parameters (see help(extraseg) for each;
    every one has the default in DEFAULTS). Arguments are keyword-only.

    Raises TypeError or ValueError naming a bad argument, and extraseg.Error
    when the library cannot build the trees (e.g. out of memory).

    A Detector is immutable and may be shared by threads; it pickles as its
    parameters, so the trees are built anew where it is unpickled.
    """

    __slots__ = ("_core", "_params")

    def __init__(
        self,
        *,
        period: int = DEFAULTS["period"],
        min_slope: float = DEFAULTS["min_slope"],
        min_length: int = DEFAULTS["min_length"],
        threshold: int = DEFAULTS["threshold"],
        step: int = DEFAULTS["step"],
        roi: Optional[Sequence[int]] = None,
        curves: bool = DEFAULTS["curves"],
        force: bool = DEFAULTS["force"],
        threads: int = DEFAULTS["threads"],
        segments: Optional[dict] = None,
    ) -> None:
        params = _checked(period, min_slope, min_length, threshold, step, roi, curves, force, threads)
        settings = _segment_settings(segments)
        self._core = _core.Detector(**params, segments=settings)
        self._params = params
        if settings:
            self._params["segments"] = settings

    @property
    def params(self) -> dict:
        """The parameters, as keyword arguments for Detector or detect."""
        return dict(self._params)

    @property
    def period(self) -> int:
        """Window length: the most cracks of a straight path."""
        return self._params["period"]

    @property
    def min_slope(self) -> float:
        """Least ratio of vertical to horizontal cracks of a straight piece."""
        return self._params["min_slope"]

    @property
    def min_length(self) -> int:
        """Least number of cracks of a reported path."""
        return self._params["min_length"]

    @property
    def threshold(self) -> int:
        """Least grey-level difference across a path."""
        return self._params["threshold"]

    @property
    def step(self) -> int:
        """Distance between the rows where paths may start."""
        return self._params["step"]

    @property
    def roi(self) -> Optional[Roi]:
        """(x_min, x_max, y_min, y_max) of the region scanned, or None for the whole image."""
        return self._params["roi"]

    @property
    def curves(self) -> bool:
        """Whether paths run on as curves."""
        return self._params["curves"]

    @property
    def force(self) -> bool:
        """Whether curves with threshold 0 are allowed."""
        return self._params["force"]

    @property
    def threads(self) -> int:
        """Threads of a scan (0: the library's choice)."""
        return self._params["threads"]

    @overload
    def detect(self, image: ImageLike) -> np.ndarray: ...

    @overload
    def detect(self, image: ImageLike, *, codes: bool) -> Union[np.ndarray, Tuple[np.ndarray, List[np.ndarray]]]: ...

    @overload
    def segments(self, image: ImageLike) -> np.ndarray: ...

    @overload
    def segments(self, image: ImageLike, *, attributes: bool) -> Union[np.ndarray, Tuple[np.ndarray, np.ndarray]]: ...

    def segments(self, image: ImageLike, *, attributes: bool = False) -> Any:
        """The line segments of one grey image (see help(extraseg)).

        image       as for detect().
        attributes  also return the structured array of SEGMENT_DTYPE.

        Returns an (N, 4) float32 array of x1, y1, x2, y2, highest score
        first; with attributes=True the pair (lines, attributes).

        Raises as detect() does.
        """
        array = _grey(image)
        lines, attrs = self._core.segments(array)
        return (lines, attrs) if attributes else lines

    def detect(self, image: ImageLike, *, codes: bool = False) -> Any:
        """The paths of one grey image.

        image  a 2-D uint8 array (height, width), or any object with the
               buffer protocol; any strides. It is only read.
        codes  also return each path's chain codes.

        Returns a structured array of dtype PATH_DTYPE, one row per path in
        the library's order; with codes=True the pair (paths, codes), where
        codes is a list of uint8 arrays, one per path.

        Raises TypeError or ValueError for an image that is not 2-D uint8
        (a colour image among them), an empty one, or one the roi does not
        fit; extraseg.Error for one too large for the library.
        """
        array = _grey(image)
        paths, flat = self._core.detect(array, bool(codes))
        if not codes:
            return paths
        return paths, _split(flat, paths["length"])

    def __repr__(self) -> str:
        inner = ", ".join(f"{k}={v!r}" for k, v in self._params.items())
        return f"extraseg.Detector({inner})"

    def __reduce__(self) -> Tuple[Any, Tuple[dict]]:
        return (_rebuild, (self._params,))


def _rebuild(params: dict) -> Detector:
    return Detector(**params)


def detect(image: ImageLike, *, codes: bool = False, **params: Any) -> Any:
    """The paths of one image: Detector(**params).detect(image, codes=codes).

    Builds the trees on every call; keep a Detector to scan many images.
    """
    return Detector(**params).detect(image, codes=codes)
