#!/usr/bin/python3
"""PNG in and out of the host program, the same table on every build.

export: `PROGRAM... export KIND.png OUT.bmp` of every PNG kind of png_files.KINDS must give the
        bits per pixel, palette, resolution (to the centimetre) and pixels that the kind's own
        fields say, with a warning for dropped transparency and for 16-bit channels cut to 8.
        The SHA-256 of each BMP file, in every form the depth allows, must be the one in
        --expected, so every build writes the same bytes.
import: `PROGRAM... import FILE.bmp OUT.png` of every good corpus file that the module reads
        must carry the resolution over (in whole pixels per centimetre, as the module's record
        holds it), and the PNG's mode, size, palette and pixels, as Pillow decodes them, must
        hash to the value in --expected, so every build gives the same pictures (the PNG bytes
        may differ); ImageMagick, which decodes PNG with libpng, must see the same pixels.
        Each BMP that export wrote of a PNG kind is imported back at a level of its own, and
        both decoders must see its pixels again.
--update writes --expected from this run instead of comparing.
Exit 77 (skipped) when Pillow or (for import) the corpus is missing.
"""
import argparse
import hashlib
import io
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import png_files  # noqa: E402

SKIP = 77
# The module refuses these (108- and 124-byte headers).
REFUSED = {"pal8v4.bmp", "pal8v5.bmp"}


def bmp_fields(data):
    """Bits per pixel, palette as (r, g, b) tuples, and pixels per metre of a BMP file."""
    header_size, = struct.unpack_from("<I", data, 14)
    if header_size == 12:
        bits, = struct.unpack_from("<H", data, 24)
        entry, count, ppm = 3, (1 << bits if bits <= 8 else 0), (0, 0)
    else:
        bits, = struct.unpack_from("<H", data, 28)
        ppm = struct.unpack_from("<ii", data, 38)
        used, = struct.unpack_from("<I", data, 46)
        entry, count = 4, (used or 1 << bits) if bits <= 8 else 0
    start = 14 + header_size
    palette = [tuple(data[start + i * entry + 2 - c] for c in range(3)) for i in range(count)]
    return bits, palette, ppm


def png_phys(data):
    """(x, y) pixels per metre of a PNG file's pHYs chunk, None without one in metres."""
    at = 8
    while at + 8 <= len(data):
        length, = struct.unpack_from(">I", data, at)
        kind = data[at + 4:at + 8]
        if kind == b"pHYs":
            x, y, unit = struct.unpack_from(">IIB", data, at + 8)
            return (x, y) if unit == 1 else None
        if kind in (b"IDAT", b"IEND"):
            return None
        at += 12 + length
    return None


def read_table(path):
    table = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    name, digest = line.split()
                    table[name] = digest
    return table


def write_table(path, table, what):
    with open(path, "w") as f:
        f.write("# SHA-256 of %s,\n# the same on every build (tests/png/png_kinds.py --update).\n"
                % what)
        for name in sorted(table):
            f.write("%s %s\n" % (name, table[name]))


def libpng_rgb(path):
    """The pixels of a PNG file as ImageMagick's libpng decoder gives them, 8-bit RGB."""
    done = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "RGB:-"],
                          capture_output=True)
    return done.stdout if done.returncode == 0 else None


def check_reimport(program, bmp, level, want_rgb, Image):
    """Problems of `import --level LEVEL` of a BMP file that export wrote."""
    out = bmp + ".png"
    done = subprocess.run(program + ["import", bmp, out, "--level", str(level)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return ["import --level %d: exit %d: %s" % (level, done.returncode, done.stderr.strip())]
    problems = []
    with Image.open(out) as im:
        if im.convert("RGB").tobytes() != want_rgb:
            problems.append("import --level %d: other pixels through Pillow" % level)
    if libpng_rgb(out) != want_rgb:
        problems.append("import --level %d: other pixels through libpng" % level)
    return problems


def check_export(program, work, Image):
    digests, failures = {}, 0
    for kind in png_files.KINDS:
        png, want = png_files.make(kind)
        source = os.path.join(work, kind.name + ".png")
        out = os.path.join(work, kind.name + ".bmp")
        with open(source, "wb") as f:
            f.write(png)
        done = subprocess.run(program + ["export", source, out], capture_output=True, text=True)
        problems = []
        if done.returncode != 0:
            problems.append("exit %d: %s" % (done.returncode, done.stderr.strip()))
        else:
            if ("transparency" in done.stderr) != want["alpha"]:
                problems.append("transparency warning: %r" % done.stderr.strip())
            if ("16-bit channels" in done.stderr) != want["cut"]:
                problems.append("16-bit warning: %r" % done.stderr.strip())
            with open(out, "rb") as f:
                data = f.read()
            bits, palette, ppm = bmp_fields(data)
            if bits != want["bits"]:
                problems.append("%d bits, not %d" % (bits, want["bits"]))
            if palette != want["palette"]:
                problems.append("palette %s, not %s" % (palette[:4], want["palette"][:4]))
            # The module's record holds whole pixels per centimetre; the program rounds.
            expected = tuple((v + 50) // 100 * 100 for v in want["ppm"] or (0, 0))
            if ppm != expected:
                problems.append("resolution %s, not %s" % (ppm, expected))
            with Image.open(io.BytesIO(data)) as im:
                size, rgb = im.size, im.convert("RGB").tobytes()
            if size != (want["width"], want["height"]):
                problems.append("size %s" % (size,))
            elif rgb != want["rgb"]:
                i = next(i for i in range(len(rgb)) if rgb[i] != want["rgb"][i])
                problems.append("pixel byte %d: %d, not %d" % (i, rgb[i], want["rgb"][i]))
            digests[kind.name] = hashlib.sha256(data).hexdigest()
            if rgb == want["rgb"]:
                level = 1 + len(digests) % 9
                problems += check_reimport(program, out, level, want["rgb"], Image)
            # The other forms: the same bytes on every build is what counts here.
            for form in ["os2"] + (["rle"] if bits in (4, 8) else []):
                other = os.path.join(work, "%s-%s.bmp" % (kind.name, form))
                done = subprocess.run(program + ["export", source, other, "--form", form],
                                      capture_output=True, text=True)
                if done.returncode != 0:
                    problems.append("%s: exit %d: %s" % (form, done.returncode,
                                                         done.stderr.strip()))
                    continue
                with open(other, "rb") as f:
                    digests["%s/%s" % (kind.name, form)] = hashlib.sha256(f.read()).hexdigest()
        if problems:
            failures += 1
            print("FAIL export %s: %s" % (kind.name, "; ".join(problems)))
        else:
            print("ok   export %s: %d bits" % (kind.name, bits))
    return digests, failures


def check_import(program, corpus, work, Image):
    good = os.path.join(corpus, "good")
    names = sorted(n for n in os.listdir(good) if n.endswith(".bmp") and n not in REFUSED)
    digests, failures = {}, 0
    for name in names:
        bmp = os.path.join(good, name)
        out = os.path.join(work, name + ".png")
        done = subprocess.run(program + ["import", bmp, out], capture_output=True, text=True)
        if done.returncode != 0:
            failures += 1
            print("FAIL import %s: exit %d: %s" % (name, done.returncode, done.stderr.strip()))
            continue
        with open(bmp, "rb") as f:
            _, _, ppm = bmp_fields(f.read())
        with open(out, "rb") as f:
            data = f.read()
        phys = png_phys(data)
        with Image.open(io.BytesIO(data)) as im:
            described = repr((im.mode, im.size, im.getpalette(), phys)).encode() + im.tobytes()
            rgb = im.convert("RGB").tobytes()
        digests[name] = hashlib.sha256(described).hexdigest()
        if libpng_rgb(out) != rgb:
            failures += 1
            print("FAIL import %s: libpng and Pillow see other pixels" % name)
            continue
        # The read pass gives whole pixels per centimetre, cut down.
        expected = tuple(v // 100 * 100 for v in ppm) if ppm[0] > 0 and ppm[1] > 0 else None
        if phys != expected:
            failures += 1
            print("FAIL import %s: pHYs %s, the file has %s" % (name, phys, ppm))
        else:
            print("ok   import %s" % name)
    return digests, failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=("export", "import"), required=True)
    parser.add_argument("--corpus", default="")
    parser.add_argument("--expected", required=True)
    parser.add_argument("--update", action="store_true")
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    program = args.program[1:] if args.program[:1] == ["--"] else args.program
    try:
        from PIL import Image
    except ImportError:
        print("no Pillow")
        return SKIP
    with tempfile.TemporaryDirectory() as work:
        if args.mode == "export":
            digests, failures = check_export(program, work, Image)
            what = "the BMP file that export writes of each PNG kind"
        else:
            if not os.path.isdir(os.path.join(args.corpus, "good")):
                print("no corpus at %s" % args.corpus)
                return SKIP
            digests, failures = check_import(program, args.corpus, work, Image)
            what = "each good corpus file imported: the PNG's mode, size, palette, pHYs, pixels"
    if args.update:
        write_table(args.expected, digests, what)
        print("wrote %s" % args.expected)
    else:
        expected = read_table(args.expected)
        for name in sorted(set(expected) | set(digests)):
            if expected.get(name) != digests.get(name):
                failures += 1
                print("FAIL %s: digest %s, expected %s" % (name, digests.get(name),
                                                           expected.get(name)))
    print("%d failures" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
