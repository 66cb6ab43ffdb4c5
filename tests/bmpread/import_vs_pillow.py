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

# Every good file is read; the 108- and 124-byte headers through the program's 40-byte view.
REFUSED = set()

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
    if header_size not in (40, 52, 56, 108, 124) or bit_count != 16:
        return None
    compression, = struct.unpack_from("<I", data, 30)
    # Behind a 40-byte header, or inside a later one: at 54 either way.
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


def info_header(size, width, height, bits, compression, image_size, colours, os2=False,
                masks=None, alpha=0, colour_space=0, calibrated=False, profile=None):
    """An information header of `size` bytes: a 40-byte one's fields, then the later forms'."""
    base = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, image_size,
                       2835, 3780, colours, 0)
    extra = b""
    if not os2 and size >= 52:
        red, green, blue = masks or (0, 0, 0)
        extra += struct.pack("<III", red, green, blue)
    if not os2 and size >= 56:
        extra += struct.pack("<I", alpha)
    if not os2 and size >= 108:
        extra += struct.pack("<I", colour_space)
        extra += bytes(range(1, 49)) if calibrated else bytes(48)
    if not os2 and size >= 124:
        offset, length = profile or (0, 0)
        extra += struct.pack("<IIII", 4, offset, length, 0)
    return (base + extra + bytes(max(0, size - 40 - len(extra))))[:size]


def later_file(size, width, height, bits, data, compression=0, palette=(), os2=False, masks=None,
               alpha=0, gap=0, colour_space=0, calibrated=False, profile=b"", colours=None):
    """A BMP file with a header of `size` bytes, `gap` bytes between palette and pixel data and an
    optional profile behind the pixels; 40 gives the form that Pillow and the module read."""
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    behind = b""
    if size == 40 and masks is not None:
        behind = struct.pack("<III", *masks)
    offset = 14 + size + len(behind) + len(table) + gap
    where = None
    if profile:
        where = (size + len(table) + gap + len(data), len(profile))  # from the header's start
    header = info_header(size, width, height, bits, compression, len(data),
                         len(palette) if colours is None else colours, os2, masks, alpha,
                         colour_space, calibrated, where)
    body = header + behind + table + bytes(gap) + data + profile
    return b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, offset) + body


def rows(width, height, bits, seed):
    """Rows of stored pixels, each padded to 4 bytes."""
    row = (width * bits + 31) // 32 * 4
    used = (width * bits + 7) // 8
    return b"".join(bytes((x * seed + y * 5) & 0xFF for x in range(used)) + bytes(row - used)
                    for y in range(height))


def later_headers(program, work, Image):
    """Files with every later header, each compared with Pillow's reading of it, or of the same
    picture in the 40-byte form where Pillow reads no such header (52, 56, OS/2 2.x below 64
    bytes); ImageMagick's and Pillow's own BMP output; and the forms that are refused by name."""
    grey = [(i, 255 - i, i // 2) for i in range(256)]
    rle8 = b"\x05\x07\x00\x04\x01\x02\x03\x04\x00\x00" * 3 + b"\x00\x01"
    cases = [
        # (name, size, width, height, bits, data, compression, palette, os2, masks, alpha,
        #  oracle as a 40-byte twin, extra keyword arguments, warning expected)
        ("v2 565", 52, 9, 5, 16, rows(9, 5, 16, 11), 3, (), False, (0xF800, 0x7E0, 0x1F), 0,
         True, {}, None),
        ("v3 alpha bit fields", 56, 7, 4, 32, rows(7, 4, 32, 13), 6, (), False,
         (0xFF0000, 0xFF00, 0xFF), 0xFF000000, True, {}, "alpha mask is dropped"),
        ("v4 RLE-8 behind a gap", 108, 9, 3, 8, rle8, 1, grey[:16], False, None, 0, False,
         {"gap": 6}, None),
        ("v4 calibrated", 108, 5, 3, 24, rows(5, 3, 24, 3), 0, (), False, None, 0, False,
         {"calibrated": True}, "endpoints and gammas are dropped"),
        ("v5 top-down 24-bit with a profile", 124, 6, -4, 24, rows(6, 4, 24, 7), 0, (), False,
         None, 0, False, {"colour_space": 0x4D424544, "profile": b"icc" * 20},
         "embedded colour profile (60 bytes) is dropped"),
        ("v5 8-bit, 200 colours", 124, 11, 6, 8, rows(11, 6, 8, 9), 0, grey[:200], False, None,
         0, False, {"colour_space": 0x73524742}, None),
        ("v5 16-bit 555 bit fields", 124, 5, 3, 16, rows(5, 3, 16, 17), 3, (), False,
         (0x7C00, 0x3E0, 0x1F), 0, False, {}, None),
        ("OS/2 2.x, 64 bytes", 64, 10, 4, 8, rows(10, 4, 8, 3), 0, grey, True, None, 0, False,
         {}, None),
        ("OS/2 2.x, 16 bytes", 16, 13, 3, 4, rows(13, 3, 4, 5), 0, grey[:16], True, None, 0,
         True, {}, None),
        ("OS/2 2.x, 24 bytes, 1-bit", 24, 17, 2, 1, rows(17, 2, 1, 3), 0, grey[:2], True, None,
         0, True, {}, None),
        ("OS/2 2.x, 64 bytes, RLE-8", 64, 9, 3, 8, rle8, 1, grey[:16], True, None, 0, False, {},
         None),
    ]
    failures = 0

    def run_import(path, out):
        return subprocess.run(program + ["import", path, out], capture_output=True, text=True)

    def check(name, path, oracle_path, warning=None):
        nonlocal failures
        out = os.path.join(work, "out.png")
        run = run_import(path, out)
        problem = None
        if run.returncode != 0:
            problem = "exit %d: %s" % (run.returncode, run.stderr.strip())
        elif (warning is None) != ("warning" not in run.stderr) or (
                warning and warning not in run.stderr):
            problem = "stderr %r" % run.stderr
        else:
            problem = compare(oracle_path, out, Image.open(oracle_path), Image)
        if problem:
            print("FAIL %s: %s" % (name, problem))
            failures += 1
        else:
            print("ok   %s" % name)

    for (name, size, width, height, bits, data, code, palette, os2, masks, alpha, twin, extra,
         warning) in cases:
        path = os.path.join(work, "later.bmp")
        with open(path, "wb") as f:
            f.write(later_file(size, width, height, bits, data, code, palette, os2, masks, alpha,
                               **extra))
        oracle_path = path
        if twin:
            oracle_path = os.path.join(work, "twin.bmp")
            with open(oracle_path, "wb") as f:
                f.write(later_file(40, width, height, bits, data, 3 if code == 6 else code,
                                   palette, masks=masks))
        check(name, path, oracle_path, warning)

    # What ImageMagick and Pillow write by default, from pictures of each kind.
    kinds = {
        "RGB": Image.frombytes("RGB", (23, 9), bytes((i * 7) & 0xFF for i in range(23 * 9 * 3))),
        "L": Image.frombytes("L", (19, 7), bytes((i * 3) & 0xFF for i in range(19 * 7))),
        "1": Image.frombytes("L", (21, 5), bytes((i * 37) & 0xFF for i in range(21 * 5))).convert("1"),
    }
    kinds["P"] = kinds["RGB"].quantize(16)
    for mode, picture in kinds.items():
        source = os.path.join(work, "source.png")
        picture.save(source)
        if os.path.exists(IMAGEMAGICK):
            made = os.path.join(work, "magick.bmp")
            subprocess.run([IMAGEMAGICK, source, made], check=True)
            check("ImageMagick's BMP of a %s picture (%d-byte header)" %
                  (mode, struct.unpack_from("<I", open(made, "rb").read(), 14)[0]), made, made)
        made = os.path.join(work, "pillow.bmp")
        picture.save(made)
        check("Pillow's BMP of a %s picture" % mode, made, made)

    # Refused by name.
    refused = [
        ("JPEG inside", later_file(124, 4, 4, 24, b"\xff\xd8\xff\xd9", 4),
         "compression 4 (JPEG) is not read"),
        ("PNG inside", later_file(108, 4, 4, 24, b"\x89PNG", 5), "compression 5 (PNG) is not read"),
        ("OS/2 Huffman", later_file(64, 16, 2, 1, bytes(8), 3, [(0, 0, 0), (255, 255, 255)], True),
         "compression 3 (OS/2 Huffman 1D) is not read"),
        ("OS/2 RLE-24", later_file(64, 4, 2, 24, bytes(8), 4, (), True),
         "compression 4 (OS/2 RLE-24) is not read"),
        ("RLE-4 under an 8-bit v5 header", later_file(124, 4, 2, 8, rle8, 2, grey),
         "compression 2 (RLE-4) needs 4 bits per pixel; this file has 8"),
    ]
    for name, data, words in refused:
        path = os.path.join(work, "refused.bmp")
        with open(path, "wb") as f:
            f.write(data)
        out = os.path.join(work, "refused.png")
        run = run_import(path, out)
        info = subprocess.run(program + ["info", path], capture_output=True, text=True)
        if (run.returncode != 1 or not run.stderr.rstrip().endswith(": " + words) or
                os.path.exists(out) or info.returncode != 1 or
                not info.stdout.rstrip().endswith("not readable: " + words)):
            print("FAIL %s: exit %d, %r; info %r" % (name, run.returncode, run.stderr,
                                                     info.stdout))
            failures += 1
        else:
            print("ok   %s refused: %s" % (name, words))
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--mode", choices=("good", "failures", "later"), default="good")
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
        if args.mode == "later":
            return later_headers(args.program, work, Image)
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
