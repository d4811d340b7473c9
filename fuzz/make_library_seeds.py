#!/usr/bin/env python3
"""Writes the seed corpus of library_fuzzer into fuzz/corpus/library.

Each seed is a 17-byte header (layout in scan_case.h) followed by pixels.
The seeds are small images with edges, flats and noise and parameters that
reach every branch of the harness: curves, shared trees, second scans,
explicit regions, refused periods, regions, thresholds and steps.
"""
import math
import os
import random
import struct

CURVES, SHARE, TWICE, WIDE, REGION, LIFECYCLE, DETECTOR, REWRITE = (1 << i for i in range(8))


def period_bytes(period):
    """Selector and operand for an accepted period."""
    if 2 <= period <= 16:
        return period - 2, 0
    if 17 <= period <= 32:
        return 224, period - 17
    if 33 <= period <= 64:
        return 240, period - 33
    return 254, period - 2


def header(width, height, period=(2, 0), slope=0, raw_slope=0.0, min_length=3, threshold=100, flags=0,
           step=0, region=(0, 0, 0, 0)):
    sel, op = period if isinstance(period, tuple) else period_bytes(period)
    return bytes([width - 1, height - 1, sel, op, slope]) + struct.pack('<f', raw_slope) + bytes(
        [min_length & 0xFF, threshold, flags, step]) + bytes(region)


def image(width, height, level):
    return bytes(max(0, min(255, level(x, y))) for y in range(height) for x in range(width))


def edge(width, height, angle, bright=200, dark=50, noise=0, rng=None):
    cx, cy = width / 2, height / 2

    def level(x, y):
        side = (x - cx) * math.cos(angle) + (y - cy) * math.sin(angle)
        jitter = rng.randint(-noise, noise) if noise else 0
        return (bright if side > 0 else dark) + jitter
    return image(width, height, level)


def disc(width, height, bright=210, dark=30):
    return image(width, height, lambda x, y: bright if (x - width / 2) ** 2 + (y - height / 2) ** 2 < width * height / 6
                 else dark)


def main():
    rng = random.Random(20240611)
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, 'corpus', 'library')
    os.makedirs(out, exist_ok=True)
    image_a = image(6, 6, lambda x, y: 200 if x >= y else 50)
    image_b = image(6, 6, lambda x, y: 200 if x + y <= 4 else 50)
    seeds = {
        'edge_up_left_p4': header(6, 6, 4) + image_a,
        'edge_up_right_p4': header(6, 6, 4) + image_b,
        'edge_up_left_curves': header(6, 6, 4, flags=CURVES) + image_a,
        'edge_up_right_steps': header(6, 6, 4, step=2, flags=TWICE | DETECTOR) + image_b,
        'flat_threshold0_p3': header(5, 5, 3, threshold=0) + bytes(25),
        'flat_threshold0_curves_tiny': header(4, 4, 3, threshold=0, flags=CURVES) + bytes(16),
        'noisy_edge_p16_curves': header(32, 32, 16, min_length=10, threshold=30, flags=CURVES | DETECTOR)
        + edge(32, 32, 0.7, noise=15, rng=rng),
        'disc_p16_shared_curves': header(64, 64, 16, min_length=10, threshold=40, flags=CURVES | SHARE)
        + disc(64, 64),
        'disc_p40_twice_rewrite': header(48, 48, 40, min_length=8, threshold=60, flags=TWICE | REWRITE)
        + disc(48, 48),
        'edge_p64_region': header(40, 30, 64, min_length=5, threshold=50, flags=REGION | DETECTOR,
                                  region=(3, 37, 2, 28)) + edge(40, 30, 2.2),
        'region_outside_image': header(8, 8, 6, flags=REGION, region=(0, 240 + 1, 0, 8)) + image_a,
        'region_far_outside': header(8, 8, 6, flags=REGION | SHARE, region=(232 + 3, 8, 0, 8)) + image_b,
        'period_253': header(6, 6, (248, 5)) + image_a,
        'period_minus_one': header(6, 6, (248, 2)) + image_a,
        'slope_nan': header(12, 12, 8, slope=21, threshold=40) + edge(12, 12, 1.1),
        'slope_raw_half': header(12, 12, 8, slope=200, raw_slope=0.5, threshold=40, flags=CURVES)
        + edge(12, 12, 0.4),
        'slope_too_steep': header(10, 10, 5, slope=11, threshold=40, flags=CURVES) + edge(10, 10, 2.8),
        'threshold_300': header(10, 10, 6, threshold=1, flags=WIDE | DETECTOR) + edge(10, 10, 0.9),
        'step_zero': header(10, 10, 6, step=230, flags=DETECTOR) + edge(10, 10, 0.9),
        'lifecycle': header(16, 16, 8, threshold=50, flags=LIFECYCLE | CURVES | SHARE | TWICE)
        + edge(16, 16, 1.9),
        'noise_p12_minlength_low': header(20, 20, 12, min_length=-3, threshold=90)
        + bytes(rng.randrange(256) for _ in range(400)),
        'checker_p5': header(9, 9, 5, min_length=1, threshold=1, flags=TWICE)
        + image(9, 9, lambda x, y: 255 * ((x + y) % 2)),
        'tall_thin': header(3, 64, 10, min_length=2, threshold=20, flags=CURVES) + edge(3, 64, 0.1),
        'single_pixel': header(1, 1, 2, min_length=0, threshold=0) + b'\x80',
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
