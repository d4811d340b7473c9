"""Builds the extensions from a checkout: extraseg._core, the binding and the
library's own sources compiled together, so that the package needs no
installed extraseg; and extraseg._imageio, the command-line tool's image
decoder, linked with libpng and libjpeg as pkg-config finds them. The
library's source list and version are read from the top-level
CMakeLists.txt, which stays the one place where they are written.
"""

import os
import re
import shlex
import subprocess
import sysconfig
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


def speed_flags():
    """The code generation the CMake build gives the library. Python's own
    flags add -fwrapv (signed overflow wraps), which keeps the compiler from
    simplifying the walks' index arithmetic, and GCC at -O2 leaves the
    pre-filter's row loops unvectorised: without these the segments of a
    512 x 512 photograph took 1.4 times as long as with the CMake build."""
    compiler = os.environ.get("CC") or sysconfig.get_config_var("CC") or ""
    flags = ["-fno-wrapv", "-ftree-vectorize"]
    if "clang" not in compiler:
        flags.append("-fvect-cost-model=dynamic")
    return flags


# setuptools wants paths relative to this directory.
extension = Pybind11Extension(
    "extraseg._core",
    sources=["src/extraseg/_core.cpp"] + ["../" + s for s in library_sources],
    include_dirs=["../include", "../src"],
    define_macros=[("EXTRASEG_STATIC", None), ("EXTRASEG_BUILDING", None), ("EXTRASEG_VERSION", f'"{version}"')],
    cxx_std=17,
    extra_compile_args=speed_flags(),
)



def image_libraries():
    """Compiler and linker flags for libpng and libjpeg."""
    try:
        done = subprocess.run(["pkg-config", "--cflags", "--libs", "libpng", "libjpeg"],
                              capture_output=True, text=True, check=False)
    except OSError:
        done = None
    if done is None or done.returncode != 0:
        reason = "pkg-config is missing" if done is None else done.stderr.strip()
        raise SystemExit(f"setup.py: cannot find libpng and libjpeg ({reason}); "
                         "on Debian: apt-get install pkg-config libpng-dev libjpeg62-turbo-dev")
    flags = shlex.split(done.stdout)
    return ([f[2:] for f in flags if f.startswith("-I")], [f[2:] for f in flags if f.startswith("-l")],
            [f[2:] for f in flags if f.startswith("-L")])


image_includes, image_libs, image_lib_dirs = image_libraries()
decoder = Pybind11Extension(
    "extraseg._imageio",
    sources=["src/extraseg/_imageio.cpp", "../tools/image_io.cpp", "../tools/image_extent.cpp"],
    include_dirs=["../tools"] + image_includes,
    libraries=image_libs,
    library_dirs=image_lib_dirs,
    cxx_std=17,
)

setup(version=version, ext_modules=[extension, decoder])
