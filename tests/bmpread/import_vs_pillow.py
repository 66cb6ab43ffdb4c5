#!/usr/bin/python3
"""`tavrin import` of every good corpus file that the module reads, against Pillow's decoding.

Pillow is only an oracle here. Where it legitimately reads a file differently from the module the
comparison allows for it: 5- and 6-bit channels, which the module shifts into the high bits and
Pillow scales, must agree in those high bits. Also checks that a failed import leaves no file.
The program comes last, after `--`, as the command that runs it (under Wine on Windows).
Exit 77 (skipped) when the corpus or Pillow is missing.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

SKIP = 77

# The module refuses these (108- and 124-byte headers).
REFUSED = {"pal8v4.bmp", "pal8v5.bmp"}

# Files that Pillow (9.4) cannot serve as the oracle for, checked against ImageMagick instead:
# Pillow misplaces the pixels of RLE-4 runs, and refuses 32-bit masks other than its few layouts.
IMAGEMAGICK = "/usr/bin/convert"
NOT_PILLOW = {
    "pal4rle.bmp": "Pillow mis-decodes RLE-4",
    "rgb32bf.bmp": "Pillow refuses these masks",
}


def channel_bits(path):
    """Bits per channel (red, green, blue) of a 16-bit file, None when channels are 8 bits."""
    with open(path, "rb") as f:
        data = f.read(70)
    header_size, = struct.unpack_from("<I", data, 14)
    bit_count, = struct.unpack_from("<H", data, 28)
    if header_size != 40 or bit_count != 16:
        return None
    compression, = struct.unpack_from("<I", data, 30)
    masks = struct.unpack_from("<III", data, 54) if compression == 3 else (0x7C00, 0x03E0, 0x001F)
    return tuple(bin(m).count("1") for m in masks)


def oracle(bmp_path, work, Image):
    """The independent decoding of the BMP file."""
    if os.path.basename(bmp_path) not in NOT_PILLOW:
        return Image.open(bmp_path)
    out = os.path.join(work, "oracle.png")
    subprocess.run([IMAGEMAGICK, bmp_path, out], check=True)
    return Image.open(out)


def compare(bmp_path, png_path, theirs, Image):
    ours = Image.open(png_path)
    if ours.size != theirs.size:
        return "size %s, Pillow %s" % (ours.size, theirs.size)
    bits = channel_bits(bmp_path)
    ours_rgb = ours.convert("RGB")
    theirs_rgb = theirs.convert("RGB")
    a = ours_rgb.tobytes()
    b = theirs_rgb.tobytes()
    if bits is None:
        if a != b:
            diff = next(i for i in range(len(a)) if a[i] != b[i])
            return "pixel byte %d: %d, Pillow %d" % (diff, a[diff], b[diff])
        return None
    for i in range(len(a)):
        n = bits[i % 3]
        low = (1 << (8 - n)) - 1
        if a[i] & low or (a[i] >> (8 - n)) != (b[i] >> (8 - n)):
            return "pixel byte %d: %d, Pillow %d (%d-bit channel)" % (i, a[i], b[i], n)
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--mode", choices=("good", "failures"), default="good")
    parser.add_argument("program", nargs=argparse.REMAINDER,
                        help="-- and the command that runs tavrin (under Wine on Windows)")
    args = parser.parse_args()
    args.program = args.program[1:] if args.program[:1] == ["--"] else args.program
    good = os.path.join(args.corpus, "good")
    if not os.path.isdir(good):
        print("no corpus at %s" % args.corpus)
        return SKIP
    try:
        from PIL import Image
    except ImportError:
        print("no Pillow")
        return SKIP

    failures = 0
    with tempfile.TemporaryDirectory() as work:
        if args.mode == "good":
            names = sorted(n for n in os.listdir(good) if n.endswith(".bmp") and n not in REFUSED)
            for name in names:
                bmp = os.path.join(good, name)
                png = os.path.join(work, name + ".png")
                run = subprocess.run(args.program + ["import", bmp, png], capture_output=True, text=True)
                if run.returncode != 0:
                    print("FAIL %s: exit %d: %s" % (name, run.returncode, run.stderr.strip()))
                    failures += 1
                    continue
                if name in NOT_PILLOW and not os.path.exists(IMAGEMAGICK):
                    print("skip %s: %s and there is no ImageMagick" % (name, NOT_PILLOW[name]))
                    continue
                problem = compare(bmp, png, oracle(bmp, work, Image), Image)
                if problem:
                    print("FAIL %s: %s" % (name, problem))
                    failures += 1
                else:
                    against = "ImageMagick" if name in NOT_PILLOW else "Pillow"
                    print("ok   %s (%s, as %s)" % (name, Image.open(png).mode, against))
            if not names:
                return SKIP
        else:
            # Each refusal in the words that info gives.
            for name, words in (("bad/rletopdown.bmp", "an RLE picture cannot be stored top-down"),
                                ("bad/badwidth.bmp", "the width is negative (-127)")):
                bmp = os.path.join(args.corpus, name)
                png = os.path.join(work, "out.png")
                run = subprocess.run(args.program + ["import", bmp, png], capture_output=True, text=True)
                left = sorted(os.listdir(work))
                if (run.returncode != 1 or not run.stderr.rstrip().endswith(": " + words)
                        or left):
                    print("FAIL %s: exit %d, stderr %r, left %s" % (name, run.returncode, run.stderr, left))
                    failures += 1
                else:
                    print("ok   %s: %s" % (name, run.stderr.strip()))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
