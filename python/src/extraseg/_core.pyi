# The compiled part of extraseg. Use the extraseg package: it checks the
# arguments that this module takes on trust.
from typing import Dict, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str
DEFAULTS: Dict[str, Union[int, float, bool]]
PATH_DTYPE: np.dtype
SEGMENT_DTYPE: np.dtype
SEGMENT_DEFAULTS: Dict[str, Union[int, float, bool]]
UP_RIGHT: int
UP_LEFT: int
ERROR_BAD_INPUT: int
ERROR_NO_MEMORY: int
ERROR_BAD_PERIOD: int
ERROR_BAD_TREE: int

class Error(RuntimeError):
    code: int

def params_problem(
    period: int,
    min_slope: float,
    min_length: int,
    threshold: int,
    step: int,
    roi: Optional[Tuple[int, int, int, int]],
    curves: bool,
    force: bool,
    threads: int,
    segments: Dict[str, Union[int, float, bool]] = ...,
) -> str: ...

class Detector:
    def __init__(
        self,
        period: int,
        min_slope: float,
        min_length: int,
        threshold: int,
        step: int,
        roi: Optional[Tuple[int, int, int, int]],
        curves: bool,
        force: bool,
        threads: int,
        segments: Dict[str, Union[int, float, bool]],
    ) -> None: ...
    def detect(
        self, image: npt.NDArray[np.uint8], codes: bool
    ) -> Tuple[np.ndarray, Optional[npt.NDArray[np.uint8]]]: ...
    def segments(
        self, image: npt.NDArray[np.uint8]
    ) -> Tuple[npt.NDArray[np.float32], np.ndarray]: ...
