"""Python threads sharing one Detector."""

import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import extraseg
from conftest import random_scene, rows_of


def test_threads_sharing_a_detector_get_the_serial_results(scene):
    detector = extraseg.Detector(period=24, min_length=6, curves=True)
    images = [scene, scene[::-1], scene.T, np.ascontiguousarray(scene[:, ::2])]
    images += [random_scene(seed, 120 + seed, 160) for seed in range(8)]
    serial = [rows_of(*detector.detect(image, codes=True)) for image in images]
    assert all(len(rows) > 0 for rows in serial)

    jobs = list(range(len(images))) * 6
    with ThreadPoolExecutor(max_workers=8) as pool:
        found = list(pool.map(lambda i: rows_of(*detector.detect(images[i], codes=True)), jobs))
    assert found == [serial[i] for i in jobs]


def test_the_scan_lets_other_threads_run():
    # With a switch interval far longer than the scan, the interpreter never
    # takes the GIL from the scanning thread by itself: the main thread can
    # only run while the scan is going on if the scan gave the GIL up. On a
    # loaded machine the system may leave the main thread asleep for all of
    # one scan, so a few scans are given the chance; a scan that kept the
    # GIL would fail every one.
    detector = extraseg.Detector()
    image = random_scene(3, 1500, 1500)

    def seen_during_one_scan():
        state = {"inside": False, "done": False}

        def scan():
            state["inside"] = True
            detector.detect(image)
            state["done"] = True

        seen = False
        worker = threading.Thread(target=scan)
        worker.start()
        while not state["done"]:
            if state["inside"]:
                seen = True
                break
            threading.Event().wait(0.0005)
        worker.join()
        assert state["done"]
        return seen

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        assert any(seen_during_one_scan() for _ in range(5))
    finally:
        sys.setswitchinterval(interval)
