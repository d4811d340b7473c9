#!/usr/bin/env bash
# Reruns the comparison of docs/benchmarks.md on this machine and rewrites
# its results: the tables in docs/benchmarks.md, the per-round times
# (docs/benchmarks.csv), the printed summary (docs/benchmarks.txt) and the
# chart (docs/benchmarks.png). Nothing in docs/ changes unless the whole run
# succeeds.
#
# Needs, besides the build packages of the README (cmake g++ make pkg-config
# libgtest-dev libbenchmark-dev libpng-dev libjpeg62-turbo-dev):
#
#     apt-get install libopencv-dev libopencv-contrib-dev python3-skimage python3-matplotlib
#
# (OpenCV for the peers, python3-skimage for its photographs, matplotlib for
# the chart). Every image comes from the checkout or from those packages.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make pkg-config libbenchmark-dev libpng-dev libjpeg62-turbo-dev
          libopencv-dev libopencv-contrib-dev python3-skimage python3-matplotlib)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "run_benchmarks.sh: missing Debian packages; install them with" >&2
  echo "    apt-get install ${missing[*]}" >&2
  exit 1
fi

# The photographs: scikit-image's sample data as python3-skimage installs it.
data=$(dirname "$(dpkg -L python3-skimage | grep '/skimage/data/grass\.png$' | head -n 1)")
images=(
  examples/data/scene.pgm        # the bundled synthetic scene
  examples/data/photo.png        # the bundled house picture (rendered, blurred, noisy)
  flat@640x480                   # a smooth ramp: no crack reaches the threshold
  "$data/rocket.jpg"             # a launch photograph: towers, straight edges
  "$data/astronaut.png"          # a portrait with a flag and a suit
  "$data/chelsea.png"            # a cat: fur and a few straight edges
  "$data/text.png"               # printed text
  "$data/grass.png"              # texture
  "$data/gravel.png"             # texture
  "$data/rocket.jpg@1400x1000"   # the photograph mirrored and tiled: 1.4 megapixels
  "$data/rocket.jpg@2800x2000"   # 5.6 megapixels
  "$data/gravel.png@2800x2000"   # 5.6 megapixels of texture
)
for image in "${images[@]}"; do
  file=${image%@*}
  [ "$file" = flat ] || [ -r "$file" ] || { echo "run_benchmarks.sh: $file not found" >&2; exit 1; }
done

cmake --preset dev > /dev/null
cmake --build build/dev --target compare peak_memory -j 8 > /dev/null
[ -x build/dev/bench/compare ] || { echo "run_benchmarks.sh: bench/compare was not built (OpenCV with ximgproc?)" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

build/dev/bench/compare --rounds 21 --warmup 3 --csv "$scratch/benchmarks.csv" "${images[@]}" \
  > "$scratch/benchmarks.txt"

# Peak memory, one process per line.
for run in "trees 252" "scan 2800x2000" "scan 10000x10000" "scan 10000x10000 $(nproc)"; do
  # shellcheck disable=SC2086  # the run's words are separate arguments
  printf 'peak_memory %s\t%s\n' "$run" "$(build/dev/bench/peak_memory $run)" >> "$scratch/memory.txt"
done

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
opencv=$(pkg-config --modversion opencv4)
echo "$cpu ($(nproc) virtual cores), $(sed -n "s/^PRETTY_NAME=//p" /etc/os-release | tr -d "\""), $(c++ --version | head -n 1), OpenCV $opencv, the dev preset (RelWithDebInfo: -O2 -g, shared library), $(date -u +%Y-%m-%d)" \
  > "$scratch/machine.txt"

/usr/bin/python3 docs/plot_benchmarks.py "$scratch/benchmarks.csv" "$scratch/benchmarks.png"
/usr/bin/python3 docs/benchmark_tables.py docs/benchmarks.md "$scratch/benchmarks.csv" "$scratch/memory.txt" \
  "$scratch/machine.txt" > "$scratch/benchmarks.md"

for f in benchmarks.csv benchmarks.txt benchmarks.png benchmarks.md; do
  mv "$scratch/$f" "docs/$f"
done
echo "run_benchmarks.sh: rewrote docs/benchmarks.md, .csv, .txt and .png"
