"""Seeded synthetic scenes with exact ground truth.

Every scene is a 640 x 480 grey image of flat convex polygons (their sides
are step edges), thin bars (thin lines, whose truth is the centre line),
discs and rings (curves) on a flat or textured background, blurred and
made noisy. Shapes never overlap, so every side is seen whole and the truth
is exact. The same name always gives the same image.

Coordinates: pixel (x, y) covers [x, x + 1] x [y, y + 1], so its centre is
(x + 0.5, y + 0.5); every coordinate in this benchmark is in that frame.

Edges are antialiased by a one-pixel ramp of the signed distance to the
shape: a pixel whose centre lies on the boundary is half covered, so the
half-way grey level of an edge lies exactly on the true boundary, at every
angle. The blur and the noise are applied after the shapes are drawn.
"""

from __future__ import annotations

import dataclasses
import itertools
from typing import List, Tuple

import cv2
import numpy as np

WIDTH, HEIGHT = 640, 480
BORDER = 8          # shapes keep this far from the image border
GAP = 6             # and this far from each other, so blurred edges do not touch
MIN_SIDE, MAX_SIDE = 20.0, 300.0
MIN_CONTRAST, MAX_CONTRAST = 10.0, 80.0

STEP, LINE = 0, 1   # kinds of straight truth

# The scene set: every combination, each with a few seeds.
NOISE_LEVELS = (0.0, 2.5, 5.0, 10.0)
BLUR_LEVELS = (0.5, 1.0, 1.5)
TEXTURES = (False, True)
SEEDS_PER_SETTING = 6


@dataclasses.dataclass
class Scene:
    name: str
    image: np.ndarray           # uint8, HEIGHT x WIDTH
    noise: float
    blur: float
    textured: bool
    segments: np.ndarray        # (N, 4) float64 x1, y1, x2, y2 of straight truth
    kinds: np.ndarray           # (N,) STEP or LINE
    contrasts: np.ndarray       # (N,) grey levels across each straight truth
    half_widths: np.ndarray     # (N,) 0 for a step edge, half the width of a thin line
    circles: np.ndarray         # (M, 4) cx, cy, r, half width of curved truth (disc edges, ring centres)


@dataclasses.dataclass(frozen=True)
class Setting:
    noise: float
    blur: float
    textured: bool
    seed: int

    @property
    def name(self) -> str:
        texture = "tex" if self.textured else "plain"
        return f"n{self.noise:g}-b{self.blur:g}-{texture}-s{self.seed}"


def settings(seeds_per_setting: int = SEEDS_PER_SETTING, first_seed: int = 0) -> List[Setting]:
    """The scene set, in a fixed order; another first_seed gives other
    scenes of the same kinds (to check that a choice made on one set holds
    on another)."""
    return [Setting(n, b, t, s) for n, b, t, s in itertools.product(
        NOISE_LEVELS, BLUR_LEVELS, TEXTURES, range(first_seed, first_seed + seeds_per_setting))]


def _polygon_distance(vertices: np.ndarray, px: np.ndarray, py: np.ndarray) -> np.ndarray:
    """Signed distance to a convex polygon given counter-clockwise in image axes
    (y down), negative inside. Exact inside; outside near a corner it is the
    largest distance to a side's line, a little less than the true one."""
    sd = np.full(px.shape, -np.inf)
    for (x0, y0), (x1, y1) in zip(vertices, np.roll(vertices, -1, axis=0)):
        dx, dy = x1 - x0, y1 - y0
        length = np.hypot(dx, dy)
        # Outward normal of a counter-clockwise (in y-down axes: clockwise on screen) polygon.
        nx, ny = dy / length, -dx / length
        sd = np.maximum(sd, (px - x0) * nx + (py - y0) * ny)
    return sd


def _counter_clockwise(vertices: np.ndarray) -> np.ndarray:
    x, y = vertices[:, 0], vertices[:, 1]
    area = np.sum(x * np.roll(y, -1) - np.roll(x, -1) * y)
    return vertices if area > 0 else vertices[::-1].copy()


class _Canvas:
    """Draws non-overlapping shapes into a float image and records their truth."""

    def __init__(self, rng: np.random.Generator, background: float):
        self.rng = rng
        self.image = np.full((HEIGHT, WIDTH), background, np.float64)
        self.background = background
        self.taken = np.zeros((HEIGHT, WIDTH), bool)
        self.segments: List[Tuple[float, float, float, float]] = []
        self.kinds: List[int] = []
        self.contrasts: List[float] = []
        self.half_widths: List[float] = []
        self.circles: List[Tuple[float, float, float, float]] = []

    def level(self) -> Tuple[float, float]:
        contrast = self.rng.uniform(MIN_CONTRAST, MAX_CONTRAST)
        sign = 1.0 if self.rng.random() < 0.5 else -1.0
        return self.background + sign * contrast, contrast

    def place(self, box: Tuple[float, float, float, float], distance) -> bool:
        """Draws the shape whose signed distance is `distance(px, py)` inside
        `box` (x0, y0, x1, y1) if it fits; returns whether it did."""
        x0, y0, x1, y1 = box
        if x0 < BORDER or y0 < BORDER or x1 > WIDTH - BORDER or y1 > HEIGHT - BORDER:
            return False
        c0, r0 = max(int(x0) - GAP, 0), max(int(y0) - GAP, 0)
        c1, r1 = min(int(np.ceil(x1)) + GAP, WIDTH), min(int(np.ceil(y1)) + GAP, HEIGHT)
        py, px = np.mgrid[r0:r1, c0:c1] + 0.5
        sd = distance(px, py)
        footprint = sd < GAP
        if np.any(self.taken[r0:r1, c0:c1] & footprint):
            return False
        self.taken[r0:r1, c0:c1] |= footprint
        self.pending_cover = (r0, r1, c0, c1, np.clip(0.5 - sd, 0.0, 1.0))
        return True

    def paint(self, level: float) -> None:
        r0, r1, c0, c1, cover = self.pending_cover
        window = self.image[r0:r1, c0:c1]
        window += (level - window) * cover

    def fill(self, vertices: np.ndarray):
        """Fills a convex polygon if it fits; returns its contrast, or None."""
        vertices = _counter_clockwise(vertices)
        box = (*vertices.min(axis=0), *vertices.max(axis=0))
        if not self.place(box, lambda px, py: _polygon_distance(vertices, px, py)):
            return None
        level, contrast = self.level()
        self.paint(level)
        return contrast

    def straight(self, x0: float, y0: float, x1: float, y1: float, kind: int,
                 contrast: float, half_width: float = 0.0) -> None:
        self.segments.append((x0, y0, x1, y1))
        self.kinds.append(kind)
        self.contrasts.append(contrast)
        self.half_widths.append(half_width)

    def polygon(self, vertices: np.ndarray) -> bool:
        contrast = self.fill(vertices)
        if contrast is None:
            return False
        for a, b in zip(vertices, np.roll(vertices, -1, axis=0)):
            self.straight(a[0], a[1], b[0], b[1], STEP, contrast)
        return True

    def bar(self, x0: float, y0: float, x1: float, y1: float, width: float) -> bool:
        d = np.array([x1 - x0, y1 - y0]) / np.hypot(x1 - x0, y1 - y0)
        n = np.array([-d[1], d[0]]) * width / 2
        corners = np.array([[x0, y0] + n, [x1, y1] + n, [x1, y1] - n, [x0, y0] - n])
        contrast = self.fill(corners)
        if contrast is None:
            return False
        self.straight(x0, y0, x1, y1, LINE, contrast, width / 2)
        return True

    def disc(self, cx: float, cy: float, r: float) -> bool:
        box = (cx - r, cy - r, cx + r, cy + r)
        if not self.place(box, lambda px, py: np.hypot(px - cx, py - cy) - r):
            return False
        self.paint(self.level()[0])
        self.circles.append((cx, cy, r, 0.0))
        return True

    def ring(self, cx: float, cy: float, r: float, width: float) -> bool:
        outer = r + width / 2
        box = (cx - outer, cy - outer, cx + outer, cy + outer)
        if not self.place(box, lambda px, py: np.abs(np.hypot(px - cx, py - cy) - r) - width / 2):
            return False
        self.paint(self.level()[0])
        self.circles.append((cx, cy, r, width / 2))
        return True


def _random_polygon(rng: np.random.Generator) -> np.ndarray:
    """A rectangle or a convex polygon of 3 to 6 sides, at any angle."""
    cx, cy = rng.uniform(0, WIDTH), rng.uniform(0, HEIGHT)
    if rng.random() < 0.5:
        w, h = rng.uniform(MIN_SIDE, MAX_SIDE * 0.7, size=2)
        a = rng.uniform(0, np.pi)
        u, v = np.array([np.cos(a), np.sin(a)]), np.array([-np.sin(a), np.cos(a)])
        return np.array([[cx, cy] + su * w / 2 * u + sv * h / 2 * v
                         for su, sv in ((-1, -1), (1, -1), (1, 1), (-1, 1))])
    sides = rng.integers(3, 7)
    radius = rng.uniform(20, 150)
    angles = np.sort(rng.uniform(0, 2 * np.pi, size=sides))
    return np.stack([cx + radius * np.cos(angles), cy + radius * np.sin(angles)], axis=1)


def _sides_fit(vertices: np.ndarray) -> bool:
    lengths = np.hypot(*(np.roll(vertices, -1, axis=0) - vertices).T)
    if np.any(lengths < MIN_SIDE) or np.any(lengths > MAX_SIDE):
        return False
    # No sliver corners: every inner angle at least 30 degrees.
    prev, nxt = np.roll(vertices, 1, axis=0) - vertices, np.roll(vertices, -1, axis=0) - vertices
    cosine = np.sum(prev * nxt, axis=1) / (np.hypot(*prev.T) * np.hypot(*nxt.T))
    return bool(np.all(cosine < np.cos(np.radians(30))))


def _texture(rng: np.random.Generator) -> np.ndarray:
    """Band-limited noise of a random grain and strength, like a rough surface."""
    grain = rng.uniform(1.5, 4.0)
    strength = rng.uniform(6.0, 15.0)
    field = cv2.GaussianBlur(rng.standard_normal((HEIGHT, WIDTH)), (0, 0), grain)
    return field * (strength / field.std())


def make_scene(setting: Setting) -> Scene:
    # One stream per scene, from its settings alone, so that any subset of
    # the set can be made in any order and gives the same images.
    key = [int(setting.noise * 10), int(setting.blur * 10), int(setting.textured), setting.seed]
    rng = np.random.default_rng([20261218] + key)
    canvas = _Canvas(rng, background=rng.uniform(85.0, 170.0))

    def attempts(count: int, draw) -> None:
        placed = 0
        for _ in range(count * 60):
            if placed == count:
                return
            placed += bool(draw())

    def polygon() -> bool:
        vertices = _random_polygon(rng)
        return _sides_fit(vertices) and canvas.polygon(vertices)

    def bar() -> bool:
        length = rng.uniform(MIN_SIDE, MAX_SIDE)
        a = rng.uniform(0, np.pi)
        x0, y0 = rng.uniform(0, WIDTH), rng.uniform(0, HEIGHT)
        return canvas.bar(x0, y0, x0 + length * np.cos(a), y0 + length * np.sin(a),
                          rng.uniform(1.0, 2.5))

    def disc() -> bool:
        return canvas.disc(rng.uniform(0, WIDTH), rng.uniform(0, HEIGHT), rng.uniform(10, 70))

    def ring() -> bool:
        return canvas.ring(rng.uniform(0, WIDTH), rng.uniform(0, HEIGHT), rng.uniform(15, 70),
                           rng.uniform(1.5, 2.5))

    attempts(int(rng.integers(6, 10)), polygon)
    attempts(int(rng.integers(6, 10)), bar)
    attempts(int(rng.integers(1, 3)), disc)
    attempts(int(rng.integers(1, 3)), ring)

    image = canvas.image
    if setting.textured:
        image = image + _texture(rng)
    image = cv2.GaussianBlur(image, (0, 0), setting.blur)
    if setting.noise > 0:
        image = image + rng.normal(0.0, setting.noise, size=image.shape)
    pixels = np.clip(np.rint(image), 0, 255).astype(np.uint8)

    return Scene(
        name=setting.name,
        image=pixels,
        noise=setting.noise,
        blur=setting.blur,
        textured=setting.textured,
        segments=np.array(canvas.segments, np.float64).reshape(-1, 4),
        kinds=np.array(canvas.kinds, np.int8),
        contrasts=np.array(canvas.contrasts, np.float64),
        half_widths=np.array(canvas.half_widths, np.float64),
        circles=np.array(canvas.circles, np.float64).reshape(-1, 4),
    )
