#!/usr/bin/python3
"""Files the module writes, decoded by Pillow and ImageMagick.

demo:    `tavrin demo` into a fresh folder must pass; every file in it must decode to the same
         pixels in Pillow, in ImageMagick and through the module (`tavrin import`), and every form
         of one picture to the same pixels as its other forms.
convert: `tavrin convert` of every good corpus file that the module reads, in every form its
         depth allows, must give a file that Pillow and ImageMagick read as the original.
         Where Pillow cannot serve for the original (see NOT_PILLOW) ImageMagick alone decides,
         and 5- and 6-bit channels, which the module shifts into the high bits while the
         decoders scale them, must agree in those high bits. Failed conversions and exports
         must leave no file behind. `tavrin export` of PNG files of every colour type must
         give files that both decoders read as the PNG (alpha dropped); the form comes from
         the settings file and from the dialog.
table:   `PROGRAM... demo DIR` must print exactly the expected table, on every build.
The program comes last, after `--`, as the command that runs it (under Wine on Windows).
Exit 77 (skipped) when Pillow, ImageMagick or (for convert) the corpus is missing.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

SKIP = 77
IMAGEMAGICK = "/usr/bin/convert"

# The module refuses these (108- and 124-byte headers).
REFUSED = {"pal8v4.bmp", "pal8v5.bmp"}
# Originals that Pillow 9.4 decodes wrongly or not at all.
NOT_PILLOW = {"pal4rle.bmp", "rgb32bf.bmp"}


def pillow_rgb(path, Image):
    with Image.open(path) as im:
        return im.size, im.convert("RGB").tobytes()


def magick_rgb(path):
    size = subprocess.run(["/usr/bin/identify", "-format", "%w %h", path + "[0]"],
                          capture_output=True, text=True, check=True).stdout.split()
    raw = subprocess.run([IMAGEMAGICK, path, "-depth", "8", "rgb:-"], capture_output=True,
                         check=True).stdout
    return (int(size[0]), int(size[1])), raw


def first_difference(a, b):
    if a[0] != b[0]:
        return "size %s against %s" % (a[0], b[0])
    if a[1] != b[1]:
        if len(a[1]) != len(b[1]):
            return "%d bytes against %d" % (len(a[1]), len(b[1]))
        i = next(i for i in range(len(a[1])) if a[1][i] != b[1][i])
        return "pixel byte %d: %d against %d" % (i, a[1][i], b[1][i])
    return None


def bit_count(path):
    with open(path, "rb") as f:
        data = f.read(30)
    header_size, = struct.unpack_from("<I", data, 14)
    return struct.unpack_from("<H", data, 24 if header_size == 12 else 28)[0]


def channel_bits(path):
    """Bits per channel of a 16-bit Windows file, None when channels have 8 bits."""
    with open(path, "rb") as f:
        data = f.read(70)
    header_size, = struct.unpack_from("<I", data, 14)
    if header_size != 40 or struct.unpack_from("<H", data, 28)[0] != 16:
        return None
    compression, = struct.unpack_from("<I", data, 30)
    masks = struct.unpack_from("<III", data, 54) if compression == 3 else (0x7C00, 0x03E0, 0x001F)
    return tuple(bin(m).count("1") for m in masks)


def same_as_original(converted, original, bits):
    """None when `converted` shows the pixels of `original`, else the first difference."""
    if bits is None:
        return first_difference(converted, original)
    if converted[0] != original[0]:
        return "size %s against %s" % (converted[0], original[0])
    a, b = converted[1], original[1]
    for i in range(len(a)):
        n = bits[i % 3]
        if (a[i] >> (8 - n)) != (b[i] >> (8 - n)):
            return "pixel byte %d: %d against %d (%d-bit channel)" % (i, a[i], b[i], n)
    return None


def run(command):
    return subprocess.run(command, capture_output=True, text=True)


def check_demo(tavrin, work, Image):
    folder = os.path.join(work, "demo")
    done = run(tavrin + ["demo", folder])
    print(done.stdout, end="")
    if done.returncode != 0:
        print("FAIL demo: exit %d: %s" % (done.returncode, done.stderr.strip()))
        return 1
    failures = 0
    by_picture = {}
    names = sorted(n for n in os.listdir(folder) if n.endswith(".bmp"))
    if not names:
        print("FAIL demo: no files written")
        return 1
    for name in names:
        path = os.path.join(folder, name)
        png = os.path.join(work, name + ".png")
        pillow = pillow_rgb(path, Image)
        problems = []
        difference = first_difference(pillow, magick_rgb(path))
        if difference:
            problems.append("Pillow and ImageMagick differ: " + difference)
        imported = run(tavrin + ["import", path, png])
        if imported.returncode != 0:
            problems.append("tavrin import failed: " + imported.stderr.strip())
        else:
            difference = first_difference(pillow, pillow_rgb(png, Image))
            if difference:
                problems.append("Pillow and the module differ: " + difference)
        picture = name.rsplit("-", 1)[0]
        if picture in by_picture:
            difference = first_difference(pillow, by_picture[picture][1])
            if difference:
                problems.append("differs from %s: %s" % (by_picture[picture][0], difference))
        else:
            by_picture[picture] = (name, pillow)
        if problems:
            failures += 1
            print("FAIL %s: %s" % (name, "; ".join(problems)))
        else:
            print("ok   %s" % name)
    return failures


def check_convert(tavrin, corpus, work, Image):
    good = os.path.join(corpus, "good")
    names = sorted(n for n in os.listdir(good) if n.endswith(".bmp") and n not in REFUSED)
    failures = 0
    for name in names:
        original = os.path.join(good, name)
        bits = channel_bits(original)
        oracles = [("ImageMagick", magick_rgb)]
        if name not in NOT_PILLOW:
            oracles.append(("Pillow", lambda p: pillow_rgb(p, Image)))
        decoded = {oracle: decode(original) for oracle, decode in oracles}
        forms = ["win", "os2"]
        if bit_count(original) in (4, 8):
            forms.insert(1, "rle")
        for form in forms:
            out = os.path.join(work, "%s-%s.bmp" % (name[:-4], form))
            done = run(tavrin + ["convert", original, out, "--form", form])
            if done.returncode != 0:
                failures += 1
                print("FAIL %s as %s: exit %d: %s" % (name, form, done.returncode,
                                                       done.stderr.strip()))
                continue
            problems = []
            # Both decoders read the converted file, and each must see its own reading of the
            # original.
            for oracle, decode in [("ImageMagick", magick_rgb),
                                   ("Pillow", lambda p: pillow_rgb(p, Image))]:
                reference = decoded.get(oracle, decoded["ImageMagick"])
                difference = same_as_original(decode(out), reference, bits)
                if difference:
                    problems.append("%s: %s" % (oracle, difference))
            if problems:
                failures += 1
                print("FAIL %s as %s: %s" % (name, form, "; ".join(problems)))
            else:
                print("ok   %s as %s" % (name, form))
    failures += check_export(tavrin, work, Image) + check_choice(tavrin, work, Image)
    return failures + check_failures(tavrin, corpus, work, Image)


def check_export(tavrin, work, Image):
    """`tavrin export` of PNG files of every kind, in every form the depth they get allows."""
    import random
    rng = random.Random(5)
    width, height = 37, 23
    pictures = []
    for mode, bits, colours in (("P", 1, 2), ("P", 2, 4), ("P", 4, 16), ("P", 8, 256),
                                ("L", 8, 256), ("RGB", 24, 0), ("RGBA", 24, 0)):
        im = Image.new(mode, (width, height))
        if mode == "P":
            im.putpalette([rng.randrange(256) for _ in range(3 * colours)])
            im.putdata([rng.randrange(colours) for _ in range(width * height)])
        elif mode == "L":
            im.putdata([rng.randrange(256) for _ in range(width * height)])
        else:
            im.putdata([tuple(rng.randrange(256) for _ in mode) for _ in range(width * height)])
        name = "%s%d" % (mode, bits)
        path = os.path.join(work, name + ".png")
        im.save(path, bits=bits) if mode == "P" else im.save(path)
        pictures.append((name, path, 4 if bits == 2 else bits, mode == "RGBA"))
    failures = 0
    for name, png, bits, alpha in pictures:
        expected = pillow_rgb(png, Image)
        for form in ["win", "os2"] + (["rle"] if bits in (4, 8) else []):
            # Not "RGB24-win.bmp": under Wine that is the same file as convert's "rgb24-win.bmp".
            out = os.path.join(work, "export-%s-%s.bmp" % (name, form))
            done = run(tavrin + ["export", png, out, "--form", form])
            problems = []
            if done.returncode != 0:
                problems.append("exit %d: %s" % (done.returncode, done.stderr.strip()))
            else:
                if ("transparency dropped" in done.stderr) != alpha:
                    problems.append("alpha message: %r" % done.stderr.strip())
                if bit_count(out) != bits:
                    problems.append("%d bits, not %d" % (bit_count(out), bits))
                for oracle, decode in [("ImageMagick", magick_rgb),
                                       ("Pillow", lambda p: pillow_rgb(p, Image))]:
                    difference = first_difference(decode(out), expected)
                    if difference:
                        problems.append("%s: %s" % (oracle, difference))
            if problems:
                failures += 1
                print("FAIL export %s as %s: %s" % (name, form, "; ".join(problems)))
            else:
                print("ok   export %s as %s" % (name, form))
    return failures


def check_choice(tavrin, work, Image):
    """The form from the settings file that `tavrin setup` wrote, and from the dialog."""
    png = os.path.join(work, "choice.png")
    im = Image.new("P", (9, 4))
    im.putpalette(list(range(256)) * 3)
    im.putdata([i * 7 for i in range(36)])
    im.save(png, bits=8)  # an 8-bit picture, which RLE suits
    profile = os.path.join(work, "settings.ini")
    done = run(tavrin + ["--dialog-input", "click 101; ok", "setup", "--profile", profile])
    if done.returncode != 0:
        print("FAIL setup: %s" % done.stderr.strip())
        return 1
    # A cancelled dialog writes nothing, which is exit 1 with the reason on stderr.
    cases = [
        ("settings file", ["--verbose"], 0, "form RLE"),
        ("dialog", ["--verbose", "--dialog-input", "click 102; ok"], 0, "form OS2"),
        ("cancelled dialog", ["--dialog-input", "cancel"], 1, "cancelled, nothing written"),
    ]
    failures = 0
    for what, dialog, code, expected in cases:
        out = os.path.join(work, "choice.bmp")
        command = tavrin + dialog + ["export", png, out, "--profile", profile]
        if "--dialog-input" in dialog:
            command.append("--dialog")
        done = run(command)
        exists = os.path.exists(out)
        said = done.stderr
        if done.returncode != code or expected not in said or exists != (code == 0):
            failures += 1
            print("FAIL %s: exit %d, %r, %r" % (what, done.returncode, done.stdout.strip(),
                                                 done.stderr.strip()))
        else:
            print("ok   %s: %s" % (what, done.stdout.strip()))
        if exists:
            os.remove(out)
    return failures


def check_failures(tavrin, corpus, work, Image):
    """Conversions and exports that fail must leave nothing behind."""
    folder = os.path.join(work, "failures")
    os.mkdir(folder)
    wide = os.path.join(work, "wide.png")
    Image.new("L", (65536, 1)).save(wide)
    # A header and palette without one row of pixels: nothing to fill, so no picture.
    bare = os.path.join(work, "bare.bmp")
    with open(os.path.join(corpus, "bad", "shortfile.bmp"), "rb") as whole:
        head = whole.read(62)
    with open(bare, "wb") as out:
        out.write(head)
    cases = [
        ("no pixel data", tavrin + ["convert", bare, os.path.join(folder, "out.bmp")],
         "row 63: the file ends 1024 bytes before its pixel data do"),
        ("OS/2 wider than 65535", tavrin + ["export", wide, os.path.join(folder, "out.bmp"),
                                   "--form", "os2"], "set-up: write failed"),
    ]
    failures = 0
    for what, command, status in cases:
        done = run(command)
        left = os.listdir(folder)
        if done.returncode != 1 or status not in done.stderr or left:
            failures += 1
            print("FAIL %s: exit %d, %r, left %s" % (what, done.returncode, done.stderr.strip(),
                                                     left))
        else:
            print("ok   %s: %s" % (what, done.stderr.strip()))
    return failures


def check_table(command, expected):
    with open(expected, "rb") as f:
        want = f.read()
    with tempfile.TemporaryDirectory() as work:
        done = subprocess.run(command + ["demo", work], capture_output=True)
    if done.returncode != 0 or done.stdout != want:
        print("FAIL demo table: exit %d" % done.returncode)
        print(done.stdout.decode("ascii", "replace"))
        print(done.stderr.decode("ascii", "replace"))
        return 1
    print(done.stdout.decode("ascii"), end="")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corpus", default="")
    parser.add_argument("--mode", choices=("demo", "convert", "table"), required=True)
    parser.add_argument("--expected", default="")
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    program = args.program[1:] if args.program[:1] == ["--"] else args.program
    if args.mode == "table":
        return 1 if check_table(program, args.expected) else 0
    try:
        from PIL import Image
    except ImportError:
        print("no Pillow")
        return SKIP
    if not os.path.exists(IMAGEMAGICK):
        print("no ImageMagick")
        return SKIP
    with tempfile.TemporaryDirectory() as work:
        if args.mode == "demo":
            failures = check_demo(program, work, Image)
        else:
            if not os.path.isdir(os.path.join(args.corpus, "good")):
                print("no corpus at %s" % args.corpus)
                return SKIP
            failures = check_convert(program, args.corpus, work, Image)
    print("%d failures" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
