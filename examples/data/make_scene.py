#!/usr/bin/env python3
"""Writes scene.pgm: a synthetic 320 x 240 grey scene made for line
detectors, with straight edges at many slopes, a few curved ones, a soft
background gradient and a little deterministic noise. Only the standard
library is used, so the file can be made again anywhere:

    python3 make_scene.py scene.pgm
"""
import math
import sys

W, H = 320, 240


def inside_polygon(px, py, pts):
    # Even-odd rule on the pixel centre.
    x, y = px + 0.5, py + 0.5
    inside = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def regular(cx, cy, r, n, phase):
    return [(cx + r * math.cos(phase + 2 * math.pi * k / n),
             cy + r * math.sin(phase + 2 * math.pi * k / n)) for k in range(n)]


def star(cx, cy, r_out, r_in, n, phase):
    pts = []
    for k in range(2 * n):
        r = r_out if k % 2 == 0 else r_in
        a = phase + math.pi * k / n
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def rotated_rect(cx, cy, w, h, angle):
    c, s = math.cos(angle), math.sin(angle)
    corners = [(-w / 2, -h / 2), (w / 2, -h / 2), (w / 2, h / 2), (-w / 2, h / 2)]
    return [(cx + x * c - y * s, cy + x * s + y * c) for x, y in corners]


# (shape, level): later shapes are drawn over earlier ones.
SHAPES = [
    (("poly", rotated_rect(70, 60, 90, 50, math.radians(17))), 200),
    (("poly", regular(230, 65, 50, 7, 0.3)), 35),
    (("poly", star(80, 175, 55, 24, 5, -math.pi / 2)), 215),
    (("poly", [(150, 110), (205, 230), (120, 225)]), 170),
    (("disc", (265, 175, 42)), 225),
    (("disc", (265, 175, 20)), 90),
    (("poly", rotated_rect(170, 40, 60, 14, math.radians(-63))), 240),
    (("poly", [(10, 235), (60, 120), (64, 122), (16, 238)]), 15),
]


def level_at(x, y):
    v = 70 + 40 * x / W + 20 * y / H  # background gradient
    for (kind, geo), level in SHAPES:
        if kind == "poly" and inside_polygon(x, y, geo):
            v = level
        elif kind == "disc":
            cx, cy, r = geo
            if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 < r * r:
                v = level
    return v


def main(path):
    seed = 12345
    pixels = bytearray()
    for y in range(H):
        for x in range(W):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            noise = (seed >> 16) % 9 - 4
            pixels.append(max(0, min(255, int(level_at(x, y)) + noise)))
    with open(path, "wb") as f:
        f.write(b"P5\n# extraseg synthetic scene\n%d %d\n255\n" % (W, H))
        f.write(bytes(pixels))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "scene.pgm")
