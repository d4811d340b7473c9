#!/usr/bin/env bash
# Reruns the quality benchmark of docs/quality.md from a clean clone: installs
# the Python package from this checkout into build/quality/package (the
# system's site-packages are left alone), builds the stage timer in the dev
# build, runs every detector on the scenes and photographs, and writes
# build/quality/{tables.md,results.json,quality.png}; the chart is then
# copied to docs/quality.png. Extra arguments go to run.py.
#
# Needs the build's packages (see the README) and Debian's python3-dev
# python3-pip python3-numpy pybind11-dev python3-pybind11 python3-opencv
# python3-scipy python3-skimage python3-pil python3-matplotlib.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build/quality
rm -rf "$out/package"
mkdir -p "$out"
NPY_NUM_BUILD_JOBS=${NPY_NUM_BUILD_JOBS:-8} /usr/bin/python3 -m pip install -q \
  --no-build-isolation --no-deps --no-index --target "$out/package" ./python
rm -rf python/build python/src/extraseg.egg-info
cmake --preset dev > /dev/null
cmake --build build/dev --target segment_stages -j 8 > /dev/null
PYTHONPATH="$PWD/$out/package" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 bench/quality/run.py --out "$out" --stages build/dev/bench/quality/segment_stages "$@"
cp "$out/quality.png" docs/quality.png
