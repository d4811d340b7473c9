# The extraseg tool's image decoder. Use extraseg.read_image: it words the
# decoder's reasons in Python's terms.
from typing import Optional

import numpy as np
import numpy.typing as npt

def decode(data: bytes, max_pixels: int) -> npt.NDArray[np.uint8]: ...
def read_fd(fd: int, max_pixels: int) -> npt.NDArray[np.uint8]: ...
def sniff(head: bytes) -> Optional[str]: ...
