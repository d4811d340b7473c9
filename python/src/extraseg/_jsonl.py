"""Paths as JSON Lines, row for row as the extraseg command-line tool writes them."""

from __future__ import annotations

import json
from typing import Optional, Sequence

import numpy as np

_DIRECTION_NAMES = {1: "up-right", 2: "up-left"}


def to_json_lines(paths: np.ndarray, image: str, codes: Optional[Sequence[np.ndarray]] = None) -> str:
    """The paths of one image as JSON Lines, one object per path.

    paths  an array returned by Detector.detect.
    image  the name written into every row, normally the file path as given;
           what is not UTF-8 in it (the bytes of a file name that os.listdir
           keeps as lone surrogates) becomes U+FFFD, as the tool writes it.
    codes  the codes returned with codes=True; adds "codes":"1010"...

    Each line ends with a line break, keys in this order and no blanks:
    {"image":"a.png","direction":"up-right","x_start":1,"y_start":5,
    "x_end":3,"y_end":3,"left_bound":200,"right_bound":50,"length":4}
    """
    if codes is not None and len(codes) != len(paths):
        raise ValueError(f"codes holds {len(codes)} entries for {len(paths)} paths")
    name = json.dumps(_utf8_text(str(image)), ensure_ascii=False)
    fields = ("direction", "x_start", "y_start", "x_end", "y_end", "left_bound", "right_bound", "length")
    lines = []
    for i, (d, xs, ys, xe, ye, lb, rb, n) in enumerate(paths[list(fields)].tolist()):
        line = (
            f'{{"image":{name},"direction":"{_DIRECTION_NAMES[d]}","x_start":{xs},"y_start":{ys},'
            f'"x_end":{xe},"y_end":{ye},"left_bound":{lb},"right_bound":{rb},"length":{n}'
        )
        if codes is not None:
            line += ',"codes":"' + np.asarray(codes[i], np.uint8).tobytes().translate(_CODE_TEXT).decode() + '"'
        lines.append(line + "}\n")
    return "".join(lines)


_CODE_TEXT = bytes.maketrans(b"\x00\x01", b"01")


def _utf8_text(name: str) -> str:
    """`name` with what cannot be UTF-8 replaced by U+FFFD, as the tool does:
    a file name that is not UTF-8 comes from os.listdir and os.walk with its
    bytes kept as lone surrogates, which JSON text cannot hold."""
    try:
        raw = name.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:  # surrogates that stand for no byte
        raw = name.encode("utf-8", "surrogatepass")
    return raw.decode("utf-8", "replace")
