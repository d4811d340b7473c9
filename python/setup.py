"""Builds the extension extraseg._core from a checkout: the binding and the
library's own sources compiled together, so that the package needs no
installed extraseg. The library's source list and version are read from the
top-level CMakeLists.txt, which stays the one place where they are written.
"""

import re
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def cmake_project():
    text = (ROOT / "CMakeLists.txt").read_text()
    version = re.search(r"project\(extraseg\s+VERSION\s+([0-9.]+)", text)
    sources = re.search(r"add_library\(extraseg_objects OBJECT\s+([^)]*)\)", text)
    if version is None or sources is None:
        raise SystemExit("setup.py: cannot find the extraseg version and sources in " + str(ROOT / "CMakeLists.txt"))
    return version.group(1), sources.group(1).split()


version, library_sources = cmake_project()

# Compiles the sources in parallel: NPY_NUM_BUILD_JOBS jobs, all processors by default.
ParallelCompile("NPY_NUM_BUILD_JOBS").install()

# setuptools wants paths relative to this directory.
extension = Pybind11Extension(
    "extraseg._core",
    sources=["src/extraseg/_core.cpp"] + ["../" + s for s in library_sources],
    include_dirs=["../include", "../src"],
    define_macros=[("EXTRASEG_STATIC", None), ("EXTRASEG_BUILDING", None), ("EXTRASEG_VERSION", f'"{version}"')],
    cxx_std=17,
)

setup(version=version, ext_modules=[extension])
