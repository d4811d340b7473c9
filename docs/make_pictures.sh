#!/usr/bin/env bash
# Remakes the pictures of the README's "What you get" and "Line segments"
# from the bundled pictures: examples/data/photo.png (made by
# examples/data/make_photo.py, a house front rendered to look like a
# photograph) and the synthetic scene examples/data/scene.pgm. Needs the release build
# of the tool and python3-opencv for cutting out the detail:
#
#     apt-get install python3-opencv
#     cmake --workflow --preset demo && docs/make_pictures.sh
set -euo pipefail
cd "$(dirname "$0")/.."
tool=build/release/tools/extraseg
photo=examples/data/photo.png
[ -x "$tool" ] || { echo "make_pictures.sh: build the tool first (cmake --workflow --preset demo)" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$tool" -q --segments --overlay "$scratch/segments.png" "$photo" > /dev/null
"$tool" -q --segments --overlay "$scratch/scene-segments.png" examples/data/scene.pgm > /dev/null
"$tool" -q --overlay "$scratch/straight.png" "$photo" > /dev/null
"$tool" -q --curves --overlay "$scratch/curves.png" "$photo" > /dev/null
# The detail: the door and the steps, straight paths on the left, --curves
# on the right (overlay pixels: the overlay is the picture enlarged twice).
/usr/bin/python3 - "$scratch" <<'PY'
import sys
import cv2
import numpy as np
scratch = sys.argv[1]
straight = cv2.imread(scratch + "/straight.png")
curves = cv2.imread(scratch + "/curves.png")
y0, y1, x0, x1 = 440, 880, 250, 590
gap = np.full((y1 - y0, 8, 3), 255, np.uint8)
cv2.imwrite(scratch + "/detail.png", np.hstack([straight[y0:y1, x0:x1], gap, curves[y0:y1, x0:x1]]))
PY
mkdir -p docs/pictures
mv "$scratch/segments.png" docs/pictures/photo-segments.png
mv "$scratch/scene-segments.png" docs/segments.png
mv "$scratch/straight.png" docs/pictures/photo-overlay.png
mv "$scratch/detail.png" docs/pictures/photo-detail.png
echo "wrote docs/pictures/photo-segments.png, photo-overlay.png and photo-detail.png, and docs/segments.png"
