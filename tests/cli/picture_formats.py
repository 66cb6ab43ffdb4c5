#!/usr/bin/env python3
"""Picture formats end to end: outputs chosen by name or FORMAT: prefix, their usage errors with
nothing written, netpbm written by import and read by export against netpbm's own tools, and the
runs under -o that would write a file twice or replace an input. One table of runs.

usage: picture_formats.py --corpus DIR [--windows] -- PROGRAM...

PROGRAM... runs the host program (with its emulator in front on the Windows build). Exits 77
when the corpus or netpbm's tools are missing.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

NAMES = ".png, .pbm, .pgm, .ppm, .pam, .pnm or .bmp"


def netpbm(tool_chain, data):
    """Runs a pipeline of netpbm tools over `data` and answers its output."""
    for tool in tool_chain:
        data = subprocess.run(tool, input=data, capture_output=True, check=True).stdout
    return data


def as_rgb(data, first=("pamtopnm",)):
    """Any picture netpbm reads as (width, height, RGB bytes): through PPM."""
    ppm = netpbm([list(first), ["ppmtoppm"]], data)
    fields = []
    at = 0
    while len(fields) < 4:
        while ppm[at:at + 1].isspace():
            at += 1
        start = at
        while not ppm[at:at + 1].isspace():
            at += 1
        fields.append(ppm[start:at])
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), ppm[at + 1:]


def close(a, b, tolerance):
    return a[:2] == b[:2] and len(a[2]) == len(b[2]) and all(
        abs(x - y) <= tolerance for x, y in zip(a[2], b[2]))


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    program = args.program[1:] if args.program[:1] == ["--"] else args.program
    good = os.path.join(args.corpus, "good")
    tools = ("bmptopnm", "pamtopnm", "ppmtoppm", "ppmtopgm", "pngtopnm")
    if not os.path.isdir(good) or not all(shutil.which(t) for t in tools):
        print("skip: needs the corpus and netpbm's tools")
        return 77

    def bmp_rgb(name):
        with open(os.path.join(good, name), "rb") as f:
            return as_rgb(f.read(), ("bmptopnm",))

    def grey_rgb(name):
        with open(os.path.join(good, name), "rb") as f:
            return as_rgb(netpbm([["bmptopnm"], ["ppmtopgm"]], f.read()))

    root = tempfile.mkdtemp(prefix="formats-")
    failures = 0
    ran = 0

    def check(name, arguments, code, stderr_has=(), files=None, setup=None, stdout_check=None,
              linux_only=False, stdin=None):
        """One run in a fresh folder. files: name -> check(bytes) -> problem or None, and the
        folder must then hold exactly those names beside what setup made."""
        nonlocal failures, ran
        if linux_only and args.windows:
            return
        ran += 1
        folder = os.path.join(root, "case%03d" % ran)
        os.mkdir(folder)
        made = set()
        if setup:
            setup(folder)
            made = set(os.listdir(folder))
        feed = None
        if stdin:
            with open(os.path.join(folder, stdin), "rb") as f:
                feed = f.read()
        run = subprocess.run(program + arguments, cwd=folder, capture_output=True, input=feed)
        err = run.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
        problems = []
        if run.returncode != code:
            problems.append("exit %d, not %d" % (run.returncode, code))
        for words in stderr_has:
            if words not in err:
                problems.append("stderr lacks %r" % words)
        if code == 0 and not stderr_has and err:
            problems.append("unexpected stderr")
        left = set(os.listdir(folder)) - made
        wanted = set(files or {})
        if left != wanted:
            problems.append("left %s, not %s" % (sorted(left), sorted(wanted)))
        for file, test in (files or {}).items():
            if file in left:
                where = os.path.join(folder, file)
                if os.path.isdir(where):
                    problem = test(sorted(os.listdir(where)))
                else:
                    with open(where, "rb") as f:
                        problem = test(f.read())
                if problem:
                    problems.append("%s: %s" % (file, problem))
        if stdout_check:
            problem = stdout_check(run.stdout)
            if problem:
                problems.append("stdout: %s" % problem)
        if problems:
            failures += 1
            print("FAIL %s: %s\n  stderr: %s" % (name, "; ".join(problems), err.strip()))
        else:
            print("ok   %s" % name)

    def picture(magic, oracle, tolerance=0):
        """The file starts with `magic` and holds the oracle's pixels."""
        def test(data):
            if not data.startswith(magic):
                return "starts %r, not %r" % (data[:2], magic)
            got = as_rgb(data, ("pngtopnm",) if magic.startswith(b"\x89") else ("pamtopnm",))
            if not close(got, oracle, tolerance):
                return "other pixels than netpbm's"
            return None
        return test

    def pam_type(tuple_type):
        def test(data):
            return None if b"\nTUPLTYPE %s\n" % tuple_type.encode() in data else "no TUPLTYPE " + tuple_type
        return test

    # ----- outputs by name: every netpbm form from BMPs of every kind --------------------------------
    # (source, what the form that fits is, whether it is grey, whether it is black and white)
    sources = [("pal1wb.bmp", b"P4", "BLACKANDWHITE"), ("pal4gs.bmp", b"P5", "GRAYSCALE"),
               ("pal8gs.bmp", b"P5", "GRAYSCALE"), ("pal4.bmp", b"P6", "RGB"),
               ("pal8.bmp", b"P6", "RGB"), ("rgb24.bmp", b"P6", "RGB"), ("rgb32.bmp", b"P6", "RGB")]
    for source, fit, tuple_type in sources:
        path = os.path.join(good, source)
        colour = bmp_rgb(source)
        grey = fit != b"P6"
        check("import %s to .ppm" % source, ["import", path, "out.ppm"], 0,
              files={"out.ppm": picture(b"P6", colour)})
        check("import %s to .pnm (the form that fits)" % source, ["import", path, "out.pnm"], 0,
              files={"out.pnm": picture(fit, colour)})
        check("import %s to .pam %s" % (source, tuple_type), ["import", path, "out.pam"], 0,
              files={"out.pam": lambda d, c=colour, t=tuple_type: picture(b"P7", c)(d) or pam_type(t)(d)})
        # ppmtopgm's luma in floating point against ours in 256ths: one level apart at most.
        check("import %s to .pgm" % source, ["import", path, "out.pgm"], 0,
              () if grey else ("out.pgm: warning: colours made grey",),
              files={"out.pgm": picture(b"P5", grey_rgb(source), 1)})
        if fit == b"P4":
            check("import %s to .pbm" % source, ["import", path, "out.pbm"], 0,
                  files={"out.pbm": picture(b"P4", colour)})
        else:
            check("import %s to .pbm, cut" % source, ["import", path, "out.pbm"], 0,
                  ("out.pbm: warning: greys cut to black and white",),
                  files={"out.pbm": lambda d: None if d.startswith(b"P4") else "not a PBM"})
    pal8 = os.path.join(good, "pal8.bmp")
    pal8_rgb = bmp_rgb("pal8.bmp")
    check("upper-case extension", ["import", pal8, "OUT.PPM"], 0,
          files={"OUT.PPM": picture(b"P6", pal8_rgb)})
    check("a prefix where the name cannot: ppm:out.data", ["import", pal8, "ppm:out.data"], 0,
          files={"out.data": picture(b"P6", pal8_rgb)})
    check("a prefix in capitals: PNG:out.data", ["import", pal8, "PNG:out.data"], 0,
          files={"out.data": picture(b"\x89PNG", pal8_rgb)})
    check("ppm:- to standard output", ["import", pal8, "ppm:-"], 0,
          stdout_check=lambda data: picture(b"P6", pal8_rgb)(data))
    check("pam:- to standard output", ["import", pal8, "pam:-"], 0,
          stdout_check=lambda data: picture(b"P7", pal8_rgb)(data))
    check("- alone is import's PNG", ["import", pal8, "-"], 0,
          stdout_check=lambda data: picture(b"\x89PNG", pal8_rgb)(data))
    check("a name without extension is import's PNG", ["import", pal8, "out"], 0,
          files={"out": picture(b"\x89PNG", pal8_rgb)})
    check("convert to .ppm: the output's name decides", ["convert", pal8, "out.ppm"], 0,
          files={"out.ppm": picture(b"P6", pal8_rgb)})
    check("convert to .png", ["convert", pal8, "out.png"], 0,
          files={"out.png": picture(b"\x89PNG", pal8_rgb)})
    check("convert to bmp:out.data", ["convert", pal8, "bmp:out.data"], 0,
          files={"out.data": lambda d: None if d.startswith(b"BM") else "not a BMP"})
    check("import -o ppm:DIR", ["import", "-o", "ppm:pictures", pal8,
                                os.path.join(good, "rgb24.bmp")], 0,
          files={"pictures": lambda names: None if names == ["pal8.ppm", "rgb24.ppm"] else names})

    # ----- export reads what netpbm's own tools make, found by signature -----------------------------
    def bmp_back(oracle, tolerance=0):
        def test(data):
            if not data.startswith(b"BM"):
                return "not a BMP"
            return None if close(as_rgb(data, ("bmptopnm",)), oracle, tolerance) else \
                "other pixels than netpbm's"
        return test

    def made_by(chain, name, source):
        def setup(folder):
            with open(os.path.join(good, source), "rb") as f:
                data = netpbm([["bmptopnm"]] + chain, f.read())
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        return setup

    # (what, the chain after bmptopnm, the file's name, the warning export gives or "")
    made = [
        ("bmptopnm, raw", [], "in.pnm", ""),
        ("pnmtopng then pngtopnm", [["pnmtopng"], ["pngtopnm"]], "in.pnm", ""),
        ("ppmtopgm", [["ppmtopgm"]], "in.pgm", ""),
        ("pamtopam, PAM", [["pamtopam"]], "in.pam", ""),
        ("pamtopam then pamtopnm", [["pamtopam"], ["pamtopnm"]], "in.pnm", ""),
        ("pamtopnm -plain", [["pamtopnm", "-plain"]], "in.pnm", ""),
        ("16-bit samples of 8-bit values: no loss", [["pamdepth", "65535"]], "in.pnm", ""),
        ("maxval 15", [["pamdepth", "15"]], "in.pnm", ""),
        ("maxval 1000 of 8-bit values: no loss", [["pamdepth", "1000"]], "in.pnm", ""),
        ("named in.data: the signature decides", [], "in.data", ""),
    ]
    for source in ("pal1wb.bmp", "pal8gs.bmp", "pal8.bmp", "rgb24.bmp"):
        for what, chain, name, warning in made:
            with open(os.path.join(good, source), "rb") as f:
                made_bytes = netpbm([["bmptopnm"]] + chain, f.read())
            oracle = as_rgb(netpbm([["pamdepth", "255"]], made_bytes))
            if chain and chain[0][0] == "ppmtopgm":
                oracle = grey_rgb(source)
            check("export of %s from %s (%s)" % (name, source, what), ["export", name, "out.bmp"],
                  0, (warning,) if warning else (), setup=made_by(chain, name, source),
                  files={"out.bmp": bmp_back(oracle, 1 if "maxval" in what else 0)})

    def alpha_pam(folder):
        with open(os.path.join(folder, "in.pam"), "wb") as f:
            f.write(b"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                    b"\x01\x02\x03\x00\x04\x05\x06\xff")
    check("export of a PAM RGB_ALPHA", ["export", "in.pam", "out.bmp"], 0,
          ("in.pam: warning: alpha dropped",), setup=alpha_pam,
          files={"out.bmp": bmp_back((2, 1, bytes([1, 2, 3, 4, 5, 6])))})

    check("export of a PPM on standard input", ["export", "-", "out.bmp"], 0,
          setup=made_by([], "in.ppm", "pal8.bmp"), stdin="in.ppm",
          files={"out.bmp": bmp_back(pal8_rgb)})

    def fine_levels(folder):
        with open(os.path.join(folder, "in.pgm"), "wb") as f:
            f.write(b"P5 3 1 1000\n\x00\x01\x01\xf4\x03\xe8")
    check("export of levels finer than 8 bits", ["export", "in.pgm", "out.bmp"], 0,
          ("in.pgm: warning: samples of maxval 1000 scaled to 8 bits",), setup=fine_levels,
          files={"out.bmp": bmp_back((3, 1, bytes([0, 0, 0, 128, 128, 128, 255, 255, 255])))})

    def two_pictures(folder):
        with open(os.path.join(folder, "in.ppm"), "wb") as f:
            f.write(b"P6 1 1 255\n\x01\x02\x03P6 1 1 255\n\x04\x05\x06")
    check("export of a stream of two pictures", ["export", "in.ppm", "out.bmp"], 0,
          ("in.ppm: warning: more pictures follow the first; only the first is read",),
          setup=two_pictures, files={"out.bmp": bmp_back((1, 1, bytes([1, 2, 3])))})

    def huge_header(folder):
        with open(os.path.join(folder, "in.ppm"), "wb") as f:
            f.write(b"P6 100000 100000 255\n")
    check("export of a header over the pixel limit", ["export", "in.ppm", "out.bmp"], 1,
          ("in.ppm: 100000 x 100000 is more than the limit of 178956970 pixels",),
          setup=huge_header)
    check("export of a BMP", ["export", pal8, "out.bmp"], 1, ("a BMP file, which convert reads",))

    # ----- round trips: import into every form, export back, the same pixels ----------------------
    for source, fit, _ in sources:
        forms = [".ppm", ".pnm", ".pam", ".png"] + ([".pgm"] if fit != b"P6" else []) + \
            ([".pbm"] if fit == b"P4" else [])
        path = os.path.join(good, source)
        for form in forms:
            def imported(folder, path=path, form=form):
                subprocess.run(program + ["import", path, "mid" + form], cwd=folder, check=True)
            check("round trip of %s through %s" % (source, form), ["export", "mid" + form, "back.bmp"],
                  0, setup=imported, files={"back.bmp": bmp_back(bmp_rgb(source))})

    # ----- names of no format, or of a format the command does not write: nothing written -------------
    unknown = "not a name of a format tavrin writes: " + NAMES
    check("import to .jpg", ["import", pal8, "out.jpg"], 2, ("out.jpg: " + unknown,))
    check("import to .data without a prefix", ["import", pal8, "out.data"], 2, (unknown,))
    check("convert to .tif", ["convert", pal8, "out.tif"], 2, ("out.tif: " + unknown,))
    check("a prefix of no format: jpg:out.data", ["convert", pal8, "jpg:out.data"], 2, (unknown,))
    check("import to .bmp", ["import", pal8, "out.bmp"], 2,
          ("out.bmp: import writes PNG and netpbm files; convert writes BMP",))
    check("export to .png", ["export", pal8, "out.png"], 2,
          ("out.png: export writes BMP files (.bmp); import writes the others",))
    check("export -o ppm:DIR", ["export", "-o", "ppm:pictures", pal8], 2,
          ("ppm:pictures: export writes BMP files",))

    # ----- -o: nothing written twice, no input replaced by another's output ----------------------------
    def two_folders(folder):
        for sub in ("a", "b"):
            os.mkdir(os.path.join(folder, sub))
            shutil.copy(pal8, os.path.join(folder, sub, "x.bmp"))
    check("two inputs for one output", ["convert", "-o", "out", "a/x.bmp", "b/x.bmp"], 2,
          ("a/x.bmp and b/x.bmp would both be written to out/x.bmp; nothing written",),
          setup=two_folders)
    check("one input twice", ["import", "-o", "out", "a/x.bmp", "a/x.bmp"], 2,
          ("a/x.bmp and a/x.bmp would both be written to out/x.png",), setup=two_folders)
    check("two inputs for one output, by prefix", ["import", "-o", "pam:out", "a/x.bmp", "b/x.bmp"],
          2, ("would both be written to out/x.pam",), setup=two_folders)

    def output_is_input(folder):
        os.mkdir(os.path.join(folder, "d"))
        shutil.copy(pal8, os.path.join(folder, "a.bmp"))
        shutil.copy(pal8, os.path.join(folder, "d", "a.bmp"))
        os.link(os.path.join(folder, "d", "a.bmp"), os.path.join(folder, "b.bmp"))
    check("an input that another input's output replaces (a hard link)",
          ["convert", "-o", "d", "a.bmp", "b.bmp"], 2,
          ("b.bmp is also the output of a.bmp; nothing written",), setup=output_is_input,
          linux_only=True)

    def linked_input(folder):
        os.mkdir(os.path.join(folder, "d"))
        shutil.copy(pal8, os.path.join(folder, "a.bmp"))
        shutil.copy(pal8, os.path.join(folder, "d", "a.bmp"))
        os.symlink(os.path.join("d", "a.bmp"), os.path.join(folder, "c.bmp"))
    check("an input that another input's output replaces (a symlink)",
          ["convert", "-o", "d", "a.bmp", "c.bmp"], 2,
          ("c.bmp is also the output of a.bmp; nothing written",), setup=linked_input,
          linux_only=True)

    def cases(folder):
        shutil.copy(pal8, os.path.join(folder, "A.bmp"))
        shutil.copy(os.path.join(good, "rgb24.bmp"), os.path.join(folder, "a.bmp"))
    if args.windows:
        # Windows names ignore case: out/A.bmp and out/a.bmp are one file.
        check("names that differ in case only", ["convert", "-o", "out", "A.bmp", "a.bmp"], 2,
              ("A.bmp and a.bmp would both be written to out/a.bmp",), setup=cases)
    else:
        check("names that differ in case only", ["convert", "-o", "out", "A.bmp", "a.bmp"], 0,
              setup=cases, files={"out": lambda names: None if names == ["A.bmp", "a.bmp"] else names})

    def in_place(folder):
        shutil.copy(pal8, os.path.join(folder, "x.bmp"))
        shutil.copy(os.path.join(good, "rgb24.bmp"), os.path.join(folder, "y.bmp"))
        for name in ("x.bmp", "y.bmp"):  # the corpus may be read-only, which is never replaced
            os.chmod(os.path.join(folder, name), 0o644)
    # Each input its own output is an in-place conversion, which is allowed.
    check("-o . over the inputs themselves", ["convert", "-o", ".", "x.bmp", "y.bmp"], 0,
          setup=in_place, linux_only=True)

    shutil.rmtree(root, ignore_errors=True)
    print("%d of %d runs failed" % (failures, ran))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
