#!/usr/bin/env python3
"""200 files converted with -j 8 give the same bytes as each file converted alone.

usage: parallel_batch.py [--alone N] -- PROGRAM...

--alone N: convert only the first N files one run each (a run under Wine takes a while); the
rest are compared with a -j 1 batch.
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile


def picture(index):
    """A small BMP of its own: depth, size and pixels vary with the index."""
    bits = (1, 4, 8, 24)[index % 4]
    width, height = 3 + index % 37, 2 + index % 23
    row = (width * bits + 31) // 32 * 4
    palette = [((i * 37 + index) & 255, (i * 11) & 255, (i * 5 + index) & 255)
               for i in range(1 << bits)] if bits <= 8 else []
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    # Runs for the RLE encoder, noise elsewhere.
    data = bytes(((x // 5) * 17 + y * index if (x + y) % 3 else (x * y + index) * 29) & 255
                 for y in range(height) for x in range(row))
    offset = 54 + len(table)
    return (b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(data), 2835, 2835,
                        len(palette), 0) + table + data)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--alone", type=int, default=200)
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    program = args.program[1:] if args.program[:1] == ["--"] else args.program
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        names = []
        for i in range(200):
            name = "p%03d.bmp" % i
            open(os.path.join(work, name), "wb").write(picture(i))
            names.append(name)
        for form in ("rle", "win"):
            parallel, serial, alone = ("%s-%s" % (k, form) for k in ("parallel", "serial", "alone"))
            os.mkdir(os.path.join(work, alone))
            subprocess.run(program + ["convert", "-j", "8", "--form", form, "-o", parallel] + names,
                           cwd=work, check=True, capture_output=True)
            subprocess.run(program + ["convert", "-j", "1", "--form", form, "-o", serial] + names,
                           cwd=work, check=True, capture_output=True)
            for name in names[:args.alone]:
                subprocess.run(program + ["convert", name, os.path.join(alone, name), "--form",
                                          form], cwd=work, check=True, capture_output=True)
            for i, name in enumerate(names):
                got = open(os.path.join(work, parallel, name), "rb").read()
                want = open(os.path.join(work, alone if i < args.alone else serial, name),
                            "rb").read()
                if got != want:
                    failures += 1
                    print("FAIL %s as %s: -j 8 gave other bytes" % (name, form))
            print("%s: 200 files, -j 8 against %d alone and %d in a -j 1 batch" %
                  (form, min(args.alone, 200), 200 - min(args.alone, 200)))
    print("all the same" if failures == 0 else "%d differ" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
