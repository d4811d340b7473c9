#!/usr/bin/env bash
# Remakes the pictures of the README's "What you get" from the photograph
# rocket.jpg of Debian's python3-skimage (scikit-image's sample data: the
# launch of DSCOVR on a Falcon 9, a SpaceX photograph released into the
# public domain). Needs the release build of the tool and python3-opencv:
#
#     apt-get install python3-skimage python3-opencv
#     cmake --workflow --preset demo && docs/make_pictures.sh
set -euo pipefail
cd "$(dirname "$0")/.."
tool=build/release/tools/extraseg
photo=$(dpkg -L python3-skimage | grep '/data/rocket\.jpg$' | head -n 1)
[ -x "$tool" ] || { echo "make_pictures.sh: build the tool first (cmake --workflow --preset demo)" >&2; exit 1; }
[ -n "$photo" ] || { echo "make_pictures.sh: rocket.jpg not found: apt-get install python3-skimage" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$tool" -q --overlay "$scratch/straight.png" "$photo" > /dev/null
"$tool" -q --curves --overlay "$scratch/curves.png" "$photo" > /dev/null
# The detail: the left tower, straight paths on the left, --curves on the right.
/usr/bin/python3 - "$scratch" <<'PY'
import sys
import cv2
import numpy as np
scratch = sys.argv[1]
straight = cv2.imread(scratch + "/straight.png")
curves = cv2.imread(scratch + "/curves.png")
y0, y1, x0, x1 = 380, 700, 0, 300
gap = np.full((y1 - y0, 8, 3), 255, np.uint8)
cv2.imwrite(scratch + "/detail.png", np.hstack([straight[y0:y1, x0:x1], gap, curves[y0:y1, x0:x1]]))
PY
mkdir -p docs/pictures
mv "$scratch/straight.png" docs/pictures/rocket-overlay.png
mv "$scratch/detail.png" docs/pictures/rocket-detail.png
echo "wrote docs/pictures/rocket-overlay.png and docs/pictures/rocket-detail.png"
