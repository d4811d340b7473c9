#!/usr/bin/env python3
"""Writes photo.png: a 640 x 480 grey picture of a house front seen at an
angle, made to look like a photograph so that the detector can be shown on
something that has the troubles of real pictures without shipping anybody's
photograph.

The scene is built in 3-D and projected through a pinhole camera: a plastered
facade with recessed windows (frames, mullions, sills), a cornice, a
drainpipe, a panelled door in a frame with a round clock above it, a flight
of steps with handrails, a stone ball on a plinth, paving slabs and a patch of
gravel, a hedge, a tree and a cloudy sky. Faces are shaded by the sun, sills
and the cornice cast soft shadows. Edges are antialiased (4 x 4 samples a pixel), the
picture is blurred by a Gaussian of 1 px, as a lens would, and gets a little
noise, so edges are ramps and no two flat pixels are alike.

Everything is seeded, so the same file comes out every time (NumPy only,
the PNG is written with zlib; made with NumPy 1.24):

    python3 make_photo.py photo.png
"""
import math
import struct
import sys
import zlib

import numpy as np

W, H = 640, 480
SS = 4                       # samples per pixel along each axis
SEED = 20261218

# Camera: at eye height, turned a little to the right and tilted up.
CAM = np.array([0.0, 1.55, 0.0])
YAW, PITCH = math.radians(12.0), math.radians(9.0)
FOCAL = 560.0 * SS
FWD = np.array([math.sin(YAW) * math.cos(PITCH), math.sin(PITCH), math.cos(YAW) * math.cos(PITCH)])
RIGHT = np.array([math.cos(YAW), 0.0, -math.sin(YAW)])
UP = np.cross(FWD, RIGHT)

# The facade: u runs along it (to the right and away), v up, w into the wall.
THETA = math.radians(33.0)
ORIGIN = np.array([-5.2, 0.0, 7.5])
EU = np.array([math.cos(THETA), 0.0, math.sin(THETA)])
EV = np.array([0.0, 1.0, 0.0])
EW = np.array([-math.sin(THETA), 0.0, math.cos(THETA)])
FACADE_U, FACADE_V = 24.0, 10.4

# Sunlight from the upper right, a little behind the camera, so that the
# front is lit and the side of the house is in shade.
SUN = np.array([0.4, 0.8, -0.45])
SUN /= np.linalg.norm(SUN)


def world(u, v, w):
    return ORIGIN + u * EU + v * EV + w * EW


def project(p):
    d = np.asarray(p, float) - CAM
    z = d @ FWD
    x = W * SS / 2 + FOCAL * (d @ RIGHT) / z
    y = H * SS / 2 - FOCAL * (d @ UP) / z
    return np.array([x, y])


# ---------------------------------------------------------------- noise
def _hash(i, j, seed):
    h = (i.astype(np.uint64) * np.uint64(374761393)
         + j.astype(np.uint64) * np.uint64(668265263)
         + np.uint64(seed * 2654435761 % 2**32))
    h = (h ^ (h >> np.uint64(13))) * np.uint64(1274126177)
    h = h ^ (h >> np.uint64(16))
    return (h & np.uint64(0xFFFFFF)).astype(np.float64) / float(0xFFFFFF)


def value_noise(x, y, seed):
    """Smooth noise in 0..1 with features about one unit apart."""
    x = np.asarray(x, float) + 1000.0
    y = np.asarray(y, float) + 1000.0
    i, j = np.floor(x), np.floor(y)
    fx, fy = x - i, y - j
    fx, fy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
    i, j = i.astype(np.int64), j.astype(np.int64)
    a, b = _hash(i, j, seed), _hash(i + 1, j, seed)
    c, d = _hash(i, j + 1, seed), _hash(i + 1, j + 1, seed)
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy


def fbm(x, y, seed, octaves=4):
    total, amp, norm = 0.0, 1.0, 0.0
    for k in range(octaves):
        total = total + amp * value_noise(x * 2**k, y * 2**k, seed + 17 * k)
        norm += amp
        amp *= 0.5
    return total / norm


# ---------------------------------------------------------------- drawing
class Canvas:
    def __init__(self):
        self.img = np.zeros((H * SS, W * SS))

    def grid(self, x0, x1, y0, y1):
        ys, xs = np.mgrid[y0:y1, x0:x1]
        return xs + 0.5, ys + 0.5

    def polygon(self, pts, shade, clip=None):
        """Fills a convex polygon given in sample coordinates. `shade` is a
        level or a function of the sample coordinates (NaN leaves a sample
        as it was); `clip` is a further convex polygon the fill stays in."""
        pts = np.asarray(pts, float)
        x0 = max(int(math.floor(pts[:, 0].min())), 0)
        x1 = min(int(math.ceil(pts[:, 0].max())) + 1, W * SS)
        y0 = max(int(math.floor(pts[:, 1].min())), 0)
        y1 = min(int(math.ceil(pts[:, 1].max())) + 1, H * SS)
        if x0 >= x1 or y0 >= y1:
            return
        X, Y = self.grid(x0, x1, y0, y1)
        mask = inside(pts, X, Y)
        if clip is not None:
            mask &= inside(np.asarray(clip, float), X, Y)
        if not mask.any():
            return
        value = shade(X, Y) if callable(shade) else np.full(X.shape, float(shade))
        mask &= ~np.isnan(value)
        self.img[y0:y1, x0:x1][mask] = value[mask]

    def mask(self, m, value):
        self.img[m] = value[m] if isinstance(value, np.ndarray) else value


def inside(pts, X, Y):
    area = 0.0
    n = len(pts)
    for k in range(n):
        (ax, ay), (bx, by) = pts[k], pts[(k + 1) % n]
        area += ax * by - bx * ay
    sign = 1.0 if area >= 0 else -1.0
    m = np.ones(X.shape, bool)
    for k in range(n):
        (ax, ay), (bx, by) = pts[k], pts[(k + 1) % n]
        m &= sign * ((bx - ax) * (Y - ay) - (by - ay) * (X - ax)) >= 0
    return m


def homography(src, dst):
    """The 3 x 3 map taking the four points src onto dst."""
    rows, rhs = [], []
    for (x, y), (u, v) in zip(src, dst):
        rows.append([x, y, 1, 0, 0, 0, -u * x, -u * y]); rhs.append(u)
        rows.append([0, 0, 0, x, y, 1, -v * x, -v * y]); rhs.append(v)
    h = np.linalg.solve(np.array(rows, float), np.array(rhs, float))
    return np.append(h, 1.0).reshape(3, 3)


def quad_coords(corners2d, size):
    """A function turning sample coordinates into the quad's own metric
    coordinates (s along corner 0 -> 1, t along corner 0 -> 3)."""
    sw, th = size
    m = homography(corners2d, [(0, 0), (sw, 0), (sw, th), (0, th)])

    def st(X, Y):
        d = m[2, 0] * X + m[2, 1] * Y + m[2, 2]
        return (m[0, 0] * X + m[0, 1] * Y + m[0, 2]) / d, (m[1, 0] * X + m[1, 1] * Y + m[1, 2]) / d
    return st


def lit(albedo, normal, ambient=0.3):
    n = np.asarray(normal, float)
    n = n / np.linalg.norm(n)
    return albedo * (ambient + 0.9 * max(0.0, float(n @ SUN)))


def faces_camera(corners3d):
    p = np.asarray(corners3d, float)
    n = np.cross(p[1] - p[0], p[3] - p[0])
    return float(n @ (CAM - p[0])) > 0, n


def face(canvas, corners3d, albedo, texture=None, clip=None, cull=True):
    """Draws a planar quad lit by the sun. Corners go anticlockwise seen from
    the side the face shows; `texture(s, t)` multiplies the albedo, in the
    quad's metric coordinates."""
    front, n = faces_camera(corners3d)
    if cull and not front:
        return
    if not front:
        n = -n
    level = lit(albedo, n)
    c2 = [project(p) for p in corners3d]
    if texture is None:
        canvas.polygon(c2, level, clip)
        return
    p = np.asarray(corners3d, float)
    size = (np.linalg.norm(p[1] - p[0]), np.linalg.norm(p[3] - p[0]))
    st = quad_coords(c2, size)
    canvas.polygon(c2, lambda X, Y: level * texture(*st(X, Y)), clip)


def box(canvas, u0, u1, v0, v1, w0, w1, albedo, textures=None):
    """An upright box in facade coordinates; only faces towards the camera
    are drawn, so a lone box needs no sorting."""
    P = lambda u, v, w: world(u, v, w)
    t = textures or {}
    # each face anticlockwise seen from outside
    face(canvas, [P(u0, v0, w0), P(u1, v0, w0), P(u1, v1, w0), P(u0, v1, w0)], albedo, t.get("front"))
    face(canvas, [P(u1, v0, w1), P(u0, v0, w1), P(u0, v1, w1), P(u1, v1, w1)], albedo, t.get("back"))
    face(canvas, [P(u0, v1, w0), P(u1, v1, w0), P(u1, v1, w1), P(u0, v1, w1)], albedo, t.get("top"))
    face(canvas, [P(u0, v0, w1), P(u1, v0, w1), P(u1, v0, w0), P(u0, v0, w0)], albedo, t.get("bottom"))
    face(canvas, [P(u0, v0, w1), P(u0, v0, w0), P(u0, v1, w0), P(u0, v1, w1)], albedo, t.get("left"))
    face(canvas, [P(u1, v0, w0), P(u1, v0, w1), P(u1, v1, w1), P(u1, v1, w0)], albedo, t.get("right"))


def thick_line(canvas, a3, b3, radius, level):
    """A bar of the given radius (metres) between two points, drawn as a
    flat band of its apparent width."""
    a, b = project(a3), project(b3)
    ra = FOCAL * radius / float((np.asarray(a3) - CAM) @ FWD)
    rb = FOCAL * radius / float((np.asarray(b3) - CAM) @ FWD)
    d = b - a
    n = np.array([-d[1], d[0]]) / np.linalg.norm(d)
    canvas.polygon([a + n * ra, b + n * rb, b - n * rb, a - n * ra], level)


# ---------------------------------------------------------------- the scene
WINDOW_ROWS = [(1.05, 2.55), (4.1, 5.8), (7.1, 8.8)]     # ground, first, second floor
WINDOW_COLS = [0.9, 3.0, 9.0, 11.3, 13.6, 15.9, 18.2, 20.5]
WINDOW_W = 1.25
DOOR = (5.35, 6.65, 0.75, 3.05)                           # u0, u1, v0, v1
STEP_H, STEP_T, STEPS = 0.15, 0.32, 5


def wall_texture(s, t):
    # Plaster: broad stains, fine grain, faint joints between render panels,
    # darker near the ground where the rain splashes.
    stain = fbm(s * 0.35, t * 0.35, SEED + 1, 3)
    grain = value_noise(s * 40, t * 40, SEED + 2)
    joints = 1 - 0.03 * np.exp(-((t % 3.0) - 1.5) ** 2 / 0.0006)
    ground = 1 - 0.18 * np.exp(-t / 0.5)
    light = 1.0 - 0.012 * s          # a cloud shades the far end a little
    shade = (0.88 + 0.2 * stain + 0.04 * grain) * joints * ground * light
    # soft shadows under the sills and under the cornice
    for v0, v1 in WINDOW_ROWS:
        if v0 < 1.5:
            continue
        for c in WINDOW_COLS:
            inside_u = np.clip(np.minimum(s - (c - 0.12), (c + WINDOW_W + 0.12) - s) / 0.08, 0, 1)
            below = v0 - 0.06 - t
            shade = shade * (1 - 0.22 * inside_u * np.where(below > 0, np.exp(-below / 0.18), 0))
    below = (FACADE_V - 0.55) - t
    shade = shade * (1 - 0.3 * np.where(below > 0, np.exp(-below / 0.5), 0))
    return shade


def pavement_texture(s, t):
    # Square slabs of 0.6 m with dark joints and slightly different tones.
    i, j = np.floor(s / 0.6), np.floor(t / 0.6)
    tone = 0.9 + 0.16 * _hash(i.astype(np.int64), j.astype(np.int64), SEED + 3)
    fs, ft = (s / 0.6) % 1.0, (t / 0.6) % 1.0
    edge = np.minimum(np.minimum(fs, 1 - fs), np.minimum(ft, 1 - ft))
    joint = 1 - 0.35 * np.exp(-edge / 0.02)
    grain = 0.93 + 0.1 * value_noise(s * 25, t * 25, SEED + 4)
    return tone * joint * grain


def gravel_texture(s, t):
    # Pebbles of 3 to 6 cm: bright tops, dark gaps between them.
    a = value_noise(s * 22, t * 22, SEED + 5)
    b = value_noise(s * 45, t * 45, SEED + 6)
    pebble = np.clip((a * 0.65 + b * 0.35 - 0.32) * 3.0, 0, 1)
    return 0.45 + 0.75 * pebble


def door_texture(s, t):
    # Four sunken panels, drawn as shaded bevels, and a wood grain.
    grain = 0.92 + 0.1 * value_noise(s * 3, t * 60, SEED + 7)
    shade = np.ones_like(s)
    for ps0, ps1 in ((0.14, 0.56), (0.74, 1.16)):
        for pt0, pt1 in ((0.18, 0.95), (1.15, 2.12)):
            inner = (s > ps0) & (s < ps1) & (t > pt0) & (t < pt1)
            rim = inner & ~((s > ps0 + 0.05) & (s < ps1 - 0.05) & (t > pt0 + 0.05) & (t < pt1 - 0.05))
            shade = np.where(inner, 0.82, shade)
            shade = np.where(rim & (s - ps0 < ps1 - s), 0.62, shade)
            shade = np.where(rim & (t - pt0 > pt1 - t), 1.18, shade)
    return grain * shade


def glass_texture(s, t):
    # Reflections of the sky: brighter towards the top, a few diagonal streaks.
    streak = 0.12 * np.sin((s + 0.7 * t) * 4.0) ** 8
    return 0.55 + 0.25 * t / 1.7 + streak + 0.05 * value_noise(s * 3, t * 3, SEED + 8)


def sky(canvas):
    X, Y = canvas.grid(0, W * SS, 0, H * SS)
    horizon = project(CAM + np.array([0.0, 0.0, 100.0]))[1]
    height = np.clip((horizon - Y) / (H * SS), 0, 1)
    clouds = fbm(X / (160.0 * SS), Y / (70.0 * SS), SEED + 9, 5)
    level = 215 - 55 * height + 60 * np.clip(clouds - 0.45, 0, 1)
    canvas.img[:] = level


def ground(canvas):
    # Paving in front of the house, gravel on the left of the steps. Each
    # sample's ray is followed down to the ground, so the slabs shrink with
    # distance as they should.
    X, Y = canvas.grid(0, W * SS, 0, H * SS)
    dx, dy = (X - W * SS / 2) / FOCAL, (H * SS / 2 - Y) / FOCAL
    ray = FWD + dx[..., None] * RIGHT + dy[..., None] * UP
    down = -ray[..., 1]
    hit = down > 1e-4
    dist = np.where(hit, CAM[1] / np.where(hit, down, 1.0), 0.0)
    p = CAM + dist[..., None] * ray - ORIGIN
    u, w = p @ EU, p @ EW
    level = lit(150, EV) * pavement_texture(u, -w)
    gravel = (u > -3.0) & (u < DOOR[0] - 0.6) & (w > -4.5) & (w < 0)
    level = np.where(gravel, lit(140, EV) * gravel_texture(u, w), level)
    # far away the ground fades into the haze
    haze = np.clip(dist / 60.0, 0, 1)
    level = level * (1 - haze) + 180 * haze
    canvas.mask(hit, level)


def facade(canvas):
    corners = [world(0, 0, 0), world(FACADE_U, 0, 0), world(FACADE_U, FACADE_V, 0), world(0, FACADE_V, 0)]
    # the face looks towards -w, so list it anticlockwise from there
    face(canvas, corners[::-1], 175, lambda s, t: wall_texture(FACADE_U - s, t), cull=False)
    # a plinth of darker stone along the foot of the wall
    box(canvas, 0, FACADE_U, 0, 0.55, -0.06, 0, 120,
        {"front": lambda s, t: 0.9 + 0.15 * value_noise(s * 8, t * 8, SEED + 10)})
    # the cornice and the side of the house at u = 0
    box(canvas, -0.25, FACADE_U + 0.3, FACADE_V - 0.55, FACADE_V - 0.3, -0.35, 0, 200)
    box(canvas, -0.25, FACADE_U + 0.3, FACADE_V - 0.3, FACADE_V, -0.22, 0, 170)
    side = [world(0, 0, 0), world(0, 0, 12), world(0, FACADE_V, 12), world(0, FACADE_V, 0)]
    face(canvas, side, 178, lambda s, t: wall_texture(s + 30, t))


def window(canvas, u0, u1, v0, v1):
    depth = 0.22
    opening = [project(world(u, v, 0)) for u, v in ((u0, v0), (u1, v0), (u1, v1), (u0, v1))]
    P = lambda u, v, w: world(u, v, w)
    # glass at the back, then the jambs, head and bottom of the recess
    face(canvas, [P(u1, v0, depth), P(u0, v0, depth), P(u0, v1, depth), P(u1, v1, depth)][::-1],
         85, glass_texture, clip=opening, cull=False)
    face(canvas, [P(u0, v0, depth), P(u0, v0, 0), P(u0, v1, 0), P(u0, v1, depth)][::-1], 190, clip=opening)
    face(canvas, [P(u1, v0, 0), P(u1, v0, depth), P(u1, v1, depth), P(u1, v1, 0)][::-1], 190, clip=opening)
    face(canvas, [P(u0, v1, depth), P(u1, v1, depth), P(u1, v1, 0), P(u0, v1, 0)], 190, clip=opening)
    face(canvas, [P(u0, v0, 0), P(u1, v0, 0), P(u1, v0, depth), P(u0, v0, depth)], 190, clip=opening)
    # the painted frame, a mullion and a transom at the glass
    f, w = 0.07, depth - 0.03
    um, vt = (u0 + u1) / 2, v1 - (v1 - v0) * 0.3
    bars = [(u0, u1, v0, v0 + f), (u0, u1, v1 - f, v1), (u0, u0 + f, v0, v1), (u1 - f, u1, v0, v1),
            (um - f / 2, um + f / 2, v0, vt), (u0, u1, vt - f / 2, vt + f / 2)]
    for a0, a1, b0, b1 in bars:
        face(canvas, [P(a0, b0, w), P(a1, b0, w), P(a1, b1, w), P(a0, b1, w)][::-1], 255,
             clip=opening, cull=False)
    # the sill sticks out of the wall
    box(canvas, u0 - 0.1, u1 + 0.1, v0 - 0.09, v0, -0.07, 0.0, 240)


def door(canvas):
    u0, u1, v0, v1 = DOOR
    depth = 0.3
    opening = [project(world(u, v, 0)) for u, v in ((u0, v0), (u1, v0), (u1, v1), (u0, v1))]
    P = lambda u, v, w: world(u, v, w)
    face(canvas, [P(u1, v0, depth), P(u0, v0, depth), P(u0, v1, depth), P(u1, v1, depth)][::-1],
         75, lambda s, t: door_texture(1.3 - s, t), clip=opening, cull=False)
    face(canvas, [P(u0, v0, depth), P(u0, v0, 0), P(u0, v1, 0), P(u0, v1, depth)][::-1], 160, clip=opening)
    face(canvas, [P(u0, v1, depth), P(u1, v1, depth), P(u1, v1, 0), P(u0, v1, 0)], 160, clip=opening)
    # a handle
    hu, hv = u1 - 0.12, v0 + 1.05
    thick_line(canvas, P(hu, hv, depth - 0.06), P(hu - 0.12, hv, depth - 0.06), 0.018, 215)
    # the frame round the door, standing out from the wall
    fw = 0.16
    box(canvas, u0 - fw, u0, v0, v1, -0.08, 0, 225)
    box(canvas, u1, u1 + fw, v0, v1, -0.08, 0, 225)
    box(canvas, u0 - fw - 0.08, u1 + fw + 0.08, v1, v1 + 0.2, -0.12, 0, 230)


def clock(canvas):
    # A round clock in the wall above the door: rim, face, hands.
    cu, cv, r = (DOOR[0] + DOOR[1]) / 2, 3.75, 0.42
    corners = [world(cu + r * 1.3, cv - r * 1.3, -0.02), world(cu - r * 1.3, cv - r * 1.3, -0.02),
               world(cu - r * 1.3, cv + r * 1.3, -0.02), world(cu + r * 1.3, cv + r * 1.3, -0.02)]
    c2 = [project(p) for p in corners]
    st = quad_coords(c2, (2.6 * r, 2.6 * r))

    def shade(X, Y):
        s, t = st(X, Y)
        x, y = s - 1.3 * r, t - 1.3 * r
        d = np.hypot(x, y)
        level = np.where(d < r, 60.0, np.nan)                  # dark rim
        level = np.where(d < r - 0.06, 228.0 - 30 * d / r, level)  # white face
        ang = np.arctan2(y, x)
        ticks = (d > r - 0.14) & (d < r - 0.08) & (np.abs(((ang * 6 / math.pi) % 1.0) - 0.5) > 0.44)
        level = np.where(ticks, 70.0, level)
        for a, ln, wd in ((math.radians(40), 0.2, 0.025), (math.radians(125), 0.3, 0.016)):
            along = x * math.cos(a) + y * math.sin(a)
            across = -x * math.sin(a) + y * math.cos(a)
            level = np.where((along > -0.03) & (along < ln) & (np.abs(across) < wd), 40.0, level)
        return level
    canvas.polygon(c2, shade)


def steps(canvas):
    # Steps out of the door, the lowest first: each one sits on the last and
    # stands in front of the next, so drawing upwards hides what it must.
    u0, u1 = DOOR[0] - 0.45, DOOR[1] + 0.45
    stone = {"top": lambda s, t: 0.95 + 0.1 * value_noise(s * 6, t * 6, SEED + 11),
             "front": lambda s, t: 0.9 + 0.1 * value_noise(s * 6, t * 6, SEED + 12)}
    for k in range(STEPS):
        box(canvas, u0, u1, k * STEP_H, (k + 1) * STEP_H, -(STEPS - k) * STEP_T, 0, 205, stone)


def rails(canvas):
    # Dark iron handrails on both sides of the steps, with posts.
    for u in (DOOR[0] - 0.38, DOOR[1] + 0.38):
        low = world(u, 0.95, -STEPS * STEP_T + 0.12)
        high = world(u, 0.95 + (STEPS - 1) * STEP_H, -STEP_T * 0.6)
        wall = world(u, 0.95 + (STEPS - 1) * STEP_H, -0.02)
        thick_line(canvas, low, high, 0.028, 38)
        thick_line(canvas, high, wall, 0.028, 38)
        for k in (0, 2, 4):
            w = -(STEPS - k) * STEP_T + 0.14
            foot = world(u, (k + 1) * STEP_H, w)
            frac = (w - (-STEPS * STEP_T + 0.12)) / ((-STEP_T * 0.6) - (-STEPS * STEP_T + 0.12))
            top = world(u, 0.95 + frac * (STEPS - 1) * STEP_H, w)
            thick_line(canvas, foot, top, 0.02, 45)


def drainpipe(canvas):
    u = 8.2
    a, b = world(u, 0.0, -0.12), world(u, FACADE_V - 0.55, -0.12)
    thick_line(canvas, a, b, 0.05, 95)
    # the lit side of the pipe as a thin bright stripe
    thick_line(canvas, world(u - 0.025, 0.0, -0.16), world(u - 0.025, FACADE_V - 0.55, -0.16), 0.012, 150)


def ball(canvas):
    # A stone ball on a square plinth left of the steps, lit by the sun.
    pu, pw, half = 3.15, -1.2, 0.25
    box(canvas, pu - half, pu + half, 0, 0.75, pw - half, pw + half, 190)
    r = 0.3
    centre = world(pu, 0.75 + r, pw)
    c2 = project(centre)
    depth = float((centre - CAM) @ FWD)
    rp = FOCAL * r / depth
    x0, x1 = int(c2[0] - rp) - 1, int(c2[0] + rp) + 2
    y0, y1 = int(c2[1] - rp) - 1, int(c2[1] + rp) + 2
    X, Y = canvas.grid(x0, x1, y0, y1)
    dx, dy = (X - c2[0]) / rp, (c2[1] - Y) / rp
    d2 = dx * dx + dy * dy
    dz = np.sqrt(np.clip(1 - d2, 0, 1))
    # normal in camera terms, turned into world terms for the sun
    n = dx[..., None] * RIGHT + dy[..., None] * UP - dz[..., None] * FWD
    diffuse = np.clip(n @ SUN, 0, 1)
    level = 200 * (0.35 + 0.65 * diffuse) * (0.93 + 0.1 * value_noise(dx * 5, dy * 5, SEED + 13))
    patch = canvas.img[y0:y1, x0:x1]
    patch[d2 < 1] = level[d2 < 1]


def foliage(X, Y, seed):
    # Leaves: small bright blobs where the sun catches them, dark gaps.
    leaves = fbm(X / (2.5 * SS), Y / (2.5 * SS), seed, 3)
    clumps = fbm(X / (10.0 * SS), Y / (10.0 * SS), seed + 1, 2)
    return 45 + 170 * np.clip(leaves - 0.38, 0, 1) * (0.4 + clumps)


def hedge(canvas):
    # A clipped hedge in front of the ground-floor windows right of the
    # steps, its top ragged.
    u0, u1, w, height = DOOR[1] + 1.4, 15.0, -0.9, 1.15
    corners = [world(u0, 0, w), world(u1, 0, w), world(u1, height + 0.4, w), world(u0, height + 0.4, w)]
    c2 = [project(p) for p in corners]
    st = quad_coords(c2, (u1 - u0, height + 0.4))

    def shade(X, Y):
        s, t = st(X, Y)
        top = height + 0.18 * (fbm(s * 3.0, 0.0 * s, SEED + 14, 4) - 0.5)
        end = (u1 - u0) - 0.2 * fbm(t * 3.0, 0.0 * t + 7, SEED + 15, 3)
        return np.where((t < top) & (s > 0.15 * fbm(t * 3.0, 0.0 * t + 9, SEED + 16, 3)) & (s < end),
                        foliage(X, Y, SEED + 17), np.nan)
    canvas.polygon(c2, shade)


def tree(canvas):
    # A tree beyond the house, its crown against the sky.
    cx, cy, r = 600.0 * SS, 150.0 * SS, 70.0 * SS
    x0, x1 = int(cx - 1.6 * r), W * SS
    y0, y1 = int(cy - 1.6 * r), int(cy + 1.6 * r)
    X, Y = canvas.grid(x0, x1, max(y0, 0), y1)
    a = np.arctan2(Y - cy, X - cx)
    rim = r * (0.55 + 0.9 * fbm(np.cos(a) * 3 + 3, np.sin(a) * 3 + 3, SEED + 18, 4))
    crown = np.hypot((X - cx) / 1.2, Y - cy) < rim
    crown &= fbm(X / (6.0 * SS), Y / (6.0 * SS), SEED + 19, 3) > 0.3
    trunk = project(CAM + np.array([30.0, 0.0, 60.0]))
    thick = 3.0 * SS
    canvas.polygon([(cx - thick, cy + 0.3 * r), (cx + thick, cy + 0.3 * r),
                    (cx + thick * 1.4, trunk[1]), (cx - thick * 1.4, trunk[1])], 60)
    patch = canvas.img[max(y0, 0):y1, x0:x1]
    level = 0.8 * foliage(X, Y, SEED + 20)
    patch[crown] = level[crown]


def blur(img, sigma):
    r = int(math.ceil(3 * sigma))
    k = np.exp(-np.arange(-r, r + 1) ** 2 / (2 * sigma * sigma))
    k /= k.sum()
    pad = np.pad(img, r, mode="edge")
    tmp = sum(k[i] * pad[:, i:i + img.shape[1]] for i in range(2 * r + 1))
    return sum(k[i] * tmp[i:i + img.shape[0], :] for i in range(2 * r + 1))


def render():
    canvas = Canvas()
    sky(canvas)
    tree(canvas)
    ground(canvas)
    facade(canvas)
    for v0, v1 in WINDOW_ROWS:
        for c in WINDOW_COLS:
            window(canvas, c, c + WINDOW_W, v0, v1)
    drainpipe(canvas)
    door(canvas)
    clock(canvas)
    steps(canvas)
    rails(canvas)
    ball(canvas)
    hedge(canvas)
    img = canvas.img.reshape(H, SS, W, SS).mean(axis=(1, 3))
    img = blur(img, 1.0)
    rng = np.random.default_rng(SEED)
    img = img + rng.normal(0.0, 1.8, img.shape)
    return np.clip(np.rint(img), 0, 255).astype(np.uint8)


def write_png(path, img):
    h, w = img.shape
    raw = b"".join(b"\x00" + img[y].tobytes() for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    write_png(sys.argv[1] if len(sys.argv) > 1 else "photo.png", render())
