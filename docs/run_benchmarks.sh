#!/usr/bin/env bash
# Reruns the comparison of docs/benchmarks.md: builds the dev preset, times
# every detector on the benchmark images in one process, writes the table
# (docs/benchmarks.txt), the CSV (docs/benchmarks.csv) and the chart
# (docs/benchmarks.png). Needs libopencv-dev, libopencv-contrib-dev and
# python3-matplotlib besides the usual build packages.
set -euo pipefail
cd "$(dirname "$0")/.."
photo=../shared/testdata/P1020829.jpg
cmake --preset dev > /dev/null
cmake --build build/dev --target compare -j "$(nproc)"
build/dev/bench/compare --rounds 25 --csv docs/benchmarks.csv \
  "$photo" examples/data/scene.pgm flat@640x480 "$photo@1400x1000" "$photo@2800x2000" | tee docs/benchmarks.txt
/usr/bin/python3 docs/plot_benchmarks.py docs/benchmarks.csv docs/benchmarks.png
