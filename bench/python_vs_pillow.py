#!/usr/bin/python3
"""The Python package beside Pillow on a 4000 x 3000 photo, the median of ROUNDS interleaved
rounds (each round runs every case once, Tavrin's side then Pillow's), so that a change in the
machine's load falls on both sides alike:

- tavrin.read of the 24-bit file against Image.open(...).load();
- image.save(form="rle") of the 256-colour picture against Pillow's own (uncompressed) save of it,
  and, for the record, image.save(form="win") of the 24-bit picture against Pillow's save;
- tavrin.read of the RLE-8 file against Pillow's own reader of it.

Goals: the first two within 1.5 times Pillow's time, the RLE-8 read faster than Pillow's.
Tavrin's writes overlap the encoding from a second thread, so the save's figure depends on
having two cores: `taskset -c N` shows the one-core figure.

    bench/python_vs_pillow.py [ROUNDS]

Run against a build: TAVRIN_HOST_LIBRARY=build/native/bin/libtavrin-host.so and
PYTHONPATH=python (or an installed package); needs numpy. The photo is made in memory as the C++
benchmarks make theirs: smooth gradients under sensor noise, so that runs are a few pixels long.
"""
import os
import sys
import tempfile
import time

from PIL import BmpImagePlugin, Image, ImageFilter

import numpy

import tavrin
import tavrin.pillow

WIDTH, HEIGHT = 4000, 3000


def field(phase):
    """The photo benches' field (bench/photo.h): slow gradients under sensor noise, 0 to 1."""
    y, x = numpy.mgrid[0:HEIGHT, 0:WIDTH].astype(numpy.float32)
    return (0.5 + 0.25 * numpy.sin(x / 310.0 + y / 470.0 + phase) +
            0.2 * numpy.cos(x / 130.0 - y / 210.0) * numpy.sin(y / 90.0 + phase))


def photo():
    """(24-bit RGB image, 256-colour P image) of the same kind of photo."""
    noise = numpy.random.default_rng(11)
    planes = []
    for phase in (0.0, 1.0, 2.0):
        level = field(phase) * 255 + noise.integers(-2, 3, (HEIGHT, WIDTH)) / 1.6
        planes.append(numpy.clip(level + 0.5, 0, 255).astype(numpy.uint8))
    rgb = Image.fromarray(numpy.dstack(planes), "RGB")
    indexed = Image.fromarray(planes[0], "L").convert("P")
    indexed.putpalette(bytes(c for g in range(256) for c in (g, 255 - g, g // 2)))
    return rgb, indexed


def timed(run, out):
    """The time of one `run`; each save makes a new file, so no run pays for freeing the last
    one's blocks."""
    if os.path.exists(out):
        os.remove(out)
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def median(times):
    times = sorted(times)
    middle = len(times) // 2
    return times[middle] if len(times) % 2 else (times[middle - 1] + times[middle]) / 2


def pillow_own_load(path):
    with open(path, "rb") as f:
        BmpImagePlugin.BmpImageFile(f).load()


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 11
    rgb, indexed = photo()
    with tempfile.TemporaryDirectory() as work:
        rgb_path = os.path.join(work, "photo24.bmp")
        rle_path = os.path.join(work, "photo-rle8.bmp")
        out = os.path.join(work, "out.bmp")
        rgb.save(rgb_path)
        indexed.save(rle_path, form="rle")
        size = os.path.getsize(rle_path)
        print("photo %d x %d; RLE-8 file %d bytes (%.0f%% of uncompressed); %d cores, load %.1f" % (
            WIDTH, HEIGHT, size, 100.0 * size / (WIDTH * HEIGHT + 1078),
            len(os.sched_getaffinity(0)), os.getloadavg()[0]))
        rows = [
            ("read 24-bit", lambda: tavrin.read(rgb_path),
             lambda: Image.open(rgb_path).load(), 1.5),
            ("save 8-bit form=rle / Pillow's save", lambda: indexed.save(out, form="rle"),
             lambda: indexed.save(out), 1.5),
            ("save 24-bit form=win / Pillow's save", lambda: rgb.save(out, form="win"),
             lambda: rgb.save(out), None),
            ("read RLE-8", lambda: tavrin.read(rle_path),
             lambda: pillow_own_load(rle_path), 1.0),
        ]
        times = [([], []) for _ in rows]
        for _ in range(rounds):
            for (name, ours, theirs, goal), (a, b) in zip(rows, times):
                a.append(timed(ours, out))
                b.append(timed(theirs, out))
        failed = False
        print("%-38s %10s %10s %7s %6s" % ("median of %d rounds" % rounds, "tavrin ms", "Pillow ms",
                                           "ratio", "goal"))
        for (name, ours, theirs, goal), (a, b) in zip(rows, times):
            a, b = median(a), median(b)
            if goal is None:
                print("%-38s %10.1f %10.1f %7.2f" % (name, a * 1000, b * 1000, a / b))
                continue
            ok = a / b <= goal if goal > 1 else a < b
            failed |= not ok
            print("%-38s %10.1f %10.1f %7.2f %6s %s" % (name, a * 1000, b * 1000, a / b,
                                                         ("<=%.1f" % goal) if goal > 1 else "<1",
                                                         "ok" if ok else "MISSED"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
