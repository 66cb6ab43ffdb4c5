#!/usr/bin/env python3
"""The command line end to end, as users of ImageMagick and netpbm try it: one table of runs,
each with its exit status, what it must print and what it must leave in its folder.

usage: cli_table.py --corpus DIR [--png] -- PROGRAM...

PROGRAM... runs the host program (with its emulator in front on the Windows build). --png: the
build reads and writes PNG files, so import and export are tried too.
"""

import argparse
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

# The names the program gives its temporaries: ".OUT.PID-N.tavrin" beside an output, and
# "tavrin-XXXXXX" or Windows' "tavN.tmp" in the temporary folder. A path that merely passes
# through a folder named tmp is no such name.
TEMPORARY_NAME = re.compile(r"\.tavrin\b|%s[/\\]tavrin-\w{6}\b|\.tmp\b" %
                            re.escape(tempfile.gettempdir()))


def png(width, height, colour_type, depth, rows):
    """A PNG file of the given kind from raw rows (bytes without filter bytes)."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def bmp(width, height, bits, pixels=None, compression=0, palette=None):
    """A small Windows BMP file; rows bottom-up, each padded to 4 bytes."""
    row = (width * bits + 31) // 32 * 4
    if palette is None:
        palette = [(i, i, i) for i in range(1 << bits)] if bits <= 8 else []
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    data = pixels if pixels is not None else bytes((x * 7 + y * 3) & 0xFF for y in range(height)
                                                   for x in range(row))
    offset = 54 + len(table)
    return (b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(data), 2835,
                        2835, len(palette), 0) + table + data)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--png", action="store_true")
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    program = args.program[1:] if args.program[:1] == ["--"] else args.program
    good = os.path.join(args.corpus, "good")
    bad = os.path.join(args.corpus, "bad")
    if not os.path.isdir(good):
        print("no corpus")
        return 77
    pal8 = os.path.join(good, "pal8.bmp")
    rgb24 = os.path.join(good, "rgb24.bmp")

    # (name, arguments, standard input, exit status, stdout patterns, stderr patterns, files
    # that must exist afterwards, files that must not)
    cases = [
        ("help", ["--help"], None, 0, [r"Usage: tavrin", r"Exit status: 0 done; 1 failed"], [], [], []),
        ("-h", ["-h"], None, 0, [r"Commands:"], [], [], []),
        ("help command", ["help"], None, 0, [r"Usage: tavrin"], [], [], []),
        ("help of a command", ["help", "convert"], None, 0, [r"--form"], [], [], []),
        ("version", ["--version"], None, 0, [r"^tavrin 3\.3\.0$"], [], [], []),
        ("info --help", ["info", "--help"], None, 0, [r"--json"], [], [], ["--help"]),
        ("demo --help", ["demo", "--help"], None, 0, [r"demo \[DIR\]"], [], [], ["--help"]),
        ("no command", [], None, 2, [], [r"^tavrin: no command given$",
                                         r"^Run 'tavrin --help' for the commands\.$"], [], []),
        # Usage errors in the user's words, pointing at the command's help.
        ("not a number", ["convert", "-j", "abc", pal8, "o.bmp"], None, 2, [],
         [r"^tavrin: -j: 'abc' is not a number$",
          r"^Run 'tavrin convert --help' for its options\.$"], [], ["o.bmp"]),
        ("out of range", ["convert", "--jobs=65", pal8, "o.bmp"], None, 2, [],
         [r"^tavrin: --jobs: 65 is not from 1 to 64$"], [], ["o.bmp"]),
        ("an option before its command", ["--form", "rle", "convert", pal8, "o.bmp"], None, 2,
         [], [r"^tavrin: '--form' is an option of the command: put it after 'convert'",
              r"^Run 'tavrin convert --help'"], [], ["o.bmp"]),
        ("misspelt command", ["inof", pal8], None, 2, [],
         [r"^tavrin: unknown command 'inof'. did you mean 'info'\?$"], [], []),
        ("misspelt command for help", ["help", "cnvert"], None, 2, [],
         [r"did you mean 'convert'\?$"], [], []),
        ("misspelt option", ["convert", pal8, "o.bmp", "--from", "rle"], None, 2, [],
         [r"^tavrin: convert: unknown option '--from'. did you mean '--form'\?$"], [],
         ["o.bmp"]),
        ("an unknown option, not a missing file", ["info", "--format"], None, 2, [],
         [r"^tavrin: info: unknown option '--format'$",
          r"^Run 'tavrin info --help' for its options\.$"], [], []),
        ("another command's option", ["convert", pal8, "o.bmp", "--json"], None, 2, [],
         [r"^tavrin: convert: '--json' is an option of info, not of convert$"], [], ["o.bmp"]),
        ("no files", ["info"], None, 2, [], [r"^tavrin: info: no FILE given$"], [], []),
        ("a value missing", ["convert", pal8, "o.bmp", "--form"], None, 2, [],
         [r"^tavrin: --form needs a value: win, rle, os2$"], [], ["o.bmp"]),
        ("too many arguments", ["version", "extra"], None, 2, [],
         [r"^tavrin: version takes no more arguments"], [], []),
        ("unknown command", ["frobnicate"], None, 2, [], [r"unknown command 'frobnicate'"], [], []),
        ("unknown option", ["convert", "--bogus", pal8, "o.bmp"], None, 2, [], [r"--bogus"], [],
         ["o.bmp"]),
        ("missing value", ["convert", pal8, "o.bmp", "--form"], None, 2, [], [r"--form"], [],
         ["o.bmp"]),
        ("repeated option", ["convert", pal8, "o.bmp", "--form", "win", "--form", "rle"], None, 2,
         [], [r"--form"], [], ["o.bmp"]),
        ("unknown form", ["convert", pal8, "o.bmp", "--form", "jpeg"], None, 2, [], [r"jpeg"],
         [], ["o.bmp"]),
        ("options first", ["convert", "-v", "--form", "os2", pal8, "first.bmp"], None, 0,
         [], [r"form OS2"], ["first.bmp"], []),
        ("--form=os2 last", ["convert", pal8, "last.bmp", "--form=os2"], None, 0, [], [],
         ["last.bmp"], []),
        ("program option after the command", ["version", "--verbose"], None, 0,
         [r"interface version"], [], [], []),
        ("stdin to stdout", ["convert", "-", "-", "--form", "rle"], pal8, 0, [], [], [], []),
        ("stdin to a file", ["convert", "-", "piped.bmp", "--form", "rle"], pal8, 0, [], [],
         ["piped.bmp"], []),
        ("what was written, with --verbose",
         ["--verbose", "convert", "-", "told.bmp", "--form", "rle"], pal8, 0, [],
         [r"^wrote told\.bmp: 127 x 64, 8 bits per pixel, form RLE, 8954 bytes$"],
         ["told.bmp"], []),
        ("info of stdin", ["info", "-"], pal8, 0,
         [r"\A-: BMP 127x64 8-bit Windows, uncompressed, 9254 bytes\n\Z"], [], [], []),
        ("info -v of stdin", ["info", "-v", "-"], pal8, 0, [r"^Image: -$", r"Readable: yes"], [],
         [], []),
        ("several infos", ["info", pal8, rgb24], None, 0,
         [r"\A\S*pal8\.bmp: BMP 127x64 8-bit Windows, uncompressed, 9254 bytes\n"
          r"\S*rgb24\.bmp: BMP 127x64 24-bit Windows, uncompressed, 24630 bytes\n\Z"], [], [], []),
        ("several infos -v", ["info", "--verbose", pal8, rgb24], None, 0,
         [r"Image: .*pal8\.bmp", r"Image: .*rgb24\.bmp"], [], [], []),
        ("several files with -j", ["convert", "-v", "-j", "3", "-o", "many", pal8, rgb24,
                                   os.path.join(good, "pal4.bmp")], None, 0,
         [], [r"many/pal8\.bmp", r"many/rgb24\.bmp", r"many/pal4\.bmp"],
         ["many/pal8.bmp", "many/rgb24.bmp", "many/pal4.bmp"], []),
        ("two files without -o", ["convert", pal8, rgb24, "x.bmp"], None, 2, [],
         [r"-o DIR"], [], ["x.bmp"]),
        ("missing folder", ["convert", pal8, "nowhere/o.bmp"], None, 1, [],
         [r"^tavrin: nowhere/o\.bmp: No such file or directory$"], [], ["nowhere"]),
        ("folder as input", ["convert", ".", "o.bmp"], None, 1, [],
         [r"^tavrin: \.: Is a directory$"], [], ["o.bmp"]),
        ("folder as info input", ["info", "."], None, 1, [], [r"^tavrin: \.: Is a directory$"],
         [], []),
        ("not a BMP file", ["info", "text.txt"], None, 1, [], [r"^tavrin: text\.txt: not a BMP file$"],
         [], []),
        # Read as import reads it: the rows there are, the others filled.
        ("truncated file", ["info", os.path.join(bad, "shortfile.bmp")], None, 0,
         [r"shortfile\.bmp: BMP 127x64 1-bit Windows, uncompressed, 273 bytes$"],
         [r"shortfile\.bmp: warning: the picture's data end before its last row; 51 of 64 rows "
          r"filled with index 0$"], [], []),
        ("truncated file -v", ["info", "-v", os.path.join(bad, "shortfile.bmp")], None, 0,
         [r"File size: 273 bytes, the header implies 1086",
          r"^  Disagrees: file-size field: 1086; the file has 273 bytes$",
          r"Warning: the file is 813 bytes shorter than its header implies",
          r"Warning: the picture's data end before its last row; 51 of 64 rows filled",
          r"Readable: yes"], [], [], []),
        ("RLE data that end early, described", ["info", "rlecut.bmp"], None, 0, [],
         [r"^tavrin: rlecut\.bmp: warning: the picture's data end before its last row; "
          r"3 of 6 rows filled with index 0$"], [], []),
        ("a header without pixel data, described", ["info", "bare.bmp"], None, 1,
         [r"^bare\.bmp: BMP .*; not readable: the file ends \d+ bytes before its pixel data do$"],
         [], [], []),
        ("header read through the view", ["info", "-v", os.path.join(good, "pal8v5.bmp")], None,
         0, [r"Header: Windows version 5, 124-byte header, read through a 40-byte view",
             r"Readable: yes: 8 bits per pixel"], [], [], []),
        ("later header in one line", ["info", os.path.join(good, "pal8v5.bmp")], None, 0,
         [r"pal8v5\.bmp: BMP 127x64 8-bit Windows v5, uncompressed, 9338 bytes$"], [], [], []),
        ("file-size field shown", ["info", "-v", os.path.join(bad, "badfilesize.bmp")], None, 0,
         [r"^  Disagrees: file-size field: 2111692253; the file has 1086 bytes$"], [], [], []),
        ("compression beside its stored value", ["info", "-v", "rle8as10001.bmp"], None, 0,
         [r"Compression: RLE-8 \(stored 0x00010001\)"], [], [], []),
        ("RLE of a 24-bit picture", ["convert", "-v", rgb24, "rle24.bmp", "--form", "rle"], None,
         0, [], [r"warning: RLE needs a 4- or 8-bit picture", r"form Win"], ["rle24.bmp"], []),
        ("RLE of a 1-bit picture", ["convert", os.path.join(good, "pal1.bmp"), "rle1.bmp",
                                    "--form", "rle"], None, 0, [],
         [r"pal1\.bmp: warning: RLE needs a 4- or 8-bit picture; written without compression$"],
         ["rle1.bmp"], []),
        ("RLE of a 16-bit file, read as 24 bits", ["convert", os.path.join(good, "rgb16.bmp"),
                                                   "rle16.bmp", "--form", "rle"], None, 0, [],
         [r"warning: RLE needs a 4- or 8-bit picture"], ["rle16.bmp"], []),
        # Pictures whose data end early: the rows there are, then index 0, with a warning.
        ("RLE data that end early", ["convert", "rlecut.bmp", "rlecut-out.bmp"], None, 0, [],
         [r"^tavrin: rlecut\.bmp: warning: the picture's data end before its last row; "
          r"3 of 6 rows filled with index 0$"], ["rlecut-out.bmp"], []),
        ("pixel data that end early", ["convert", "cut.bmp", "cut-out.bmp"], None, 0, [],
         [r"^tavrin: cut\.bmp: warning: the picture's data end before its last row; "
          r"4 of 6 rows filled with index 0$"], ["cut-out.bmp"], []),
        ("24-bit data that end early", ["convert", "cut24.bmp", "cut24-out.bmp"], None, 0, [],
         [r"4 of 6 rows filled with black$"], ["cut24-out.bmp"], []),
        # A top-down file lacks its bottom rows, which a file-order pass asks for first.
        ("top-down data that end early", ["convert", "topcut.bmp", "topcut-out.bmp"], None, 0,
         [], [r"^tavrin: topcut\.bmp: warning: the picture's data end before its last row; "
              r"4 of 6 rows filled with index 0$"], ["topcut-out.bmp"], []),
        ("a header without pixel data", ["convert", "bare.bmp", "bare-out.bmp"], None, 1, [],
         [r"^tavrin: bare\.bmp: row 5: the file ends \d+ bytes before its pixel data do$"], [],
         ["bare-out.bmp"]),
        ("the corpus's short file", ["convert", os.path.join(bad, "shortfile.bmp"), "short.bmp"],
         None, 0, [], [r"shortfile\.bmp: warning: .* 51 of 64 rows filled with index 0$"],
         ["short.bmp"], []),
        ("RLE fields past the end", ["info", "rlefar.bmp"], None, 0,
         [r"^rlefar\.bmp: BMP 127x64 8-bit Windows, RLE-8, 8788 bytes$"],
         [r"rlefar\.bmp: warning: the pixel-data offset \(1000000\) lies past the file's end",
          r"rlefar\.bmp: warning: the image-size field \(10000000\) reaches past the file's end"],
         [], []),
        ("RLE fields past the end, converted", ["convert", "rlefar.bmp", "far.bmp"], None, 0, [],
         [r"rlefar\.bmp: warning: the pixel-data offset"], ["far.bmp"], []),
        ("refused info", ["info", "rle8at4.bmp"], None, 1,
         [r"^rle8at4\.bmp: BMP 4x2 4-bit Windows, RLE-8, \d+ bytes; not readable: "
          r"compression 1 \(RLE-8\) needs 8 bits per pixel; this file has 4$"], [], [], []),
        ("refused convert", ["convert", "rle8at4.bmp", "o.bmp"], None, 1, [],
         [r"^tavrin: rle8at4\.bmp: compression 1 \(RLE-8\) needs 8 bits per pixel; "
          r"this file has 4$"], [], ["o.bmp"]),
        ("status with --verbose", ["--verbose", "convert", "rle8at4.bmp", "o.bmp"], None, 1, [],
         [r"rle8at4\.bmp: compression 1 \(RLE-8\) needs 8 bits per pixel; this file has 4 "
          r"\(status 4\)$"], [], ["o.bmp"]),
        ("refused convert with the dialog", ["--dialog-input", "ok", "convert", "rle8at4.bmp",
                                             "o.bmp", "--dialog"], None, 1, [],
         [r"rle8at4\.bmp: compression 1 \(RLE-8\) needs 8 bits per pixel; this file has 4$"],
         [], ["o.bmp"]),
        ("cancelled dialog", ["--dialog-input", "cancel", "convert", pal8, "c.bmp", "--dialog"],
         None, 1, [], [r"c\.bmp: cancelled, nothing written"], [], ["c.bmp"]),
        ("negative limit", ["convert", pal8, "o.bmp", "--max-pixels", "-5"], None, 2, [],
         [r"--max-pixels: must be a whole number"], [], ["o.bmp"]),
        ("limit", ["convert", pal8, "o.bmp", "--max-pixels", "100"], None, 1, [],
         [r"127 x 64 is more than the limit of 100 pixels \(see --max-pixels\)"], [], ["o.bmp"]),
    ]
    if not any(p.endswith(".exe") for p in program):
        # Without a script or a terminal the portable dialog cannot be shown. (Under Wine a
        # virtual display would show the real one and wait.)
        cases.append(("dialog that cannot open", ["convert", pal8, "d.bmp", "--dialog"], None, 1,
                      [], [r"the dialog could not be opened"], [], ["d.bmp"]))
    if args.png:
        cases += [
            ("import to stdout", ["import", pal8, "-"], None, 0, [], [], [], []),
            ("import refused", ["import", "rle8at4.bmp", "o.png"], None, 1, [],
             [r"^tavrin: rle8at4\.bmp: compression 1 \(RLE-8\) needs 8 bits per pixel; "
              r"this file has 4$"], [], ["o.png"]),
            ("import several", ["import", "-o", "pngs", "-j", "2", pal8, rgb24], None, 0, [], [],
             ["pngs/pal8.png", "pngs/rgb24.png"], []),
            ("export from stdin", ["export", "--verbose", "-", "grey1.bmp"], "grey1.png", 0,
             [], [r"grey1\.bmp: 8 x 2, 1 bits per pixel"], ["grey1.bmp"], []),
            ("export of a 1-bit picture as RLE", ["export", "grey1.png", "grey1rle.bmp", "--form",
                                                  "rle"], None, 0, [],
             [r"grey1\.png: warning: RLE needs a 4- or 8-bit picture"], ["grey1rle.bmp"], []),
            ("import of RLE data that end early", ["import", "rlecut.bmp", "rlecut.png"], None, 0,
             [], [r"rlecut\.bmp: warning: .* 3 of 6 rows filled with index 0$"], ["rlecut.png"],
             []),
            ("import of pixel data that end early", ["import", "cut.bmp", "cut.png"], None, 0,
             [], [r"cut\.bmp: warning: .* 4 of 6 rows filled with index 0$"], ["cut.png"], []),
            ("import of a header without pixel data", ["import", "bare.bmp", "bare.png"], None, 1,
             [], [r"^tavrin: bare\.bmp: row \d: "], [], ["bare.png"]),
            ("16-bit channels", ["export", "rgb16.png", "rgb16.bmp"], None, 0, [],
             [r"rgb16\.png: warning: 16-bit channels cut to 8 bits"], ["rgb16.bmp"], []),
            ("alpha", ["export", "rgba.png", "rgba.bmp"], None, 0, [],
             [r"rgba\.png: warning: transparency dropped"], ["rgba.bmp"], []),
            ("not a PNG file", ["export", "text.txt", "o.bmp"], None, 1, [],
             [r"^tavrin: text\.txt: "], [], ["o.bmp"]),
            ("cancelled export", ["--dialog-input", "cancel", "export", "rgba.png", "e.bmp",
                                  "--dialog"], None, 1, [], [r"cancelled, nothing written"], [],
             ["e.bmp"]),
        ]

    windows = any(p.endswith(".exe") for p in program)
    if windows:
        # Windows leaves wildcards and "/?" to the program.
        cases += [
            ("wildcards", ["-v", "convert", "-o", "wild", "cut*.bmp"], None, 0, [],
             [r"(?s)wrote wild/cut\.bmp: .*wrote wild/cut24\.bmp: "],
             ["wild/cut.bmp", "wild/cut24.bmp"], []),
            ("a question mark", ["-v", "convert", "-o", "wild1", "c?t.bmp"], None, 0, [],
             [r"wrote wild1/cut\.bmp"], ["wild1/cut.bmp"], ["wild1/cut24.bmp"]),
            ("wildcards in a folder", ["info", "--json", "wild/*24.bmp"], None, 0,
             [r"cut24\.bmp"], [], [], []),
            ("a wildcard that matches nothing", ["info", "none*.bmp"], None, 1, [],
             [r"^tavrin: none\*\.bmp: "], [], []),
            ("/? for help", ["/?"], None, 0, [r"Usage: tavrin", r"Commands:"], [], [], []),
            ("/? for a command's help", ["convert", "/?"], None, 0, [r"--form"], [], [], []),
        ]
    else:
        cases += [
            ("no wildcards but the shell's", ["info", "c?t.bmp"], None, 1, [],
             [r"^tavrin: c\?t\.bmp: No such file"], [], []),
        ]

    # The settings file's default place, after every case above has run without one.
    cases += [
        ("setup into the default place", ["--dialog-input", "click 101; ok", "setup"], None, 0,
         [r"^settings saved to .*xdg/tavrin/tavrin\.ini$"], [], ["xdg/tavrin/tavrin.ini"], []),
        ("convert reads the default place", ["-v", "convert", pal8, "default.bmp"], None, 0, [],
         [r"form RLE"], ["default.bmp"], []),
        ("--profile overrides it", ["-v", "convert", pal8, "named.bmp", "--profile", "none.ini"],
         None, 0, [], [r"form Win"], ["named.bmp"], ["none.ini"]),
        ("TAVRIN_PROFILE comes first", ["--dialog-input", "click 102; ok", "setup"], None, 0,
         [r"^settings saved to .*chosen\.ini$"], [], ["chosen.ini"], []),
    ] if not windows else [
        ("setup's default place", ["--dialog-input", "cancel", "setup"], None, 0,
         [r"^cancelled, settings unchanged \(.:\\.*\\Tavrin\\tavrin\.ini\)$"], [], [], []),
        ("TAVRIN_PROFILE comes first", ["--dialog-input", "click 102; ok", "setup"], None, 0,
         [r"^settings saved to .*chosen\.ini$"], [], ["chosen.ini"], []),
    ]
    if args.png:
        cases.append(("export reads TAVRIN_PROFILE", ["-v", "export", "grey1.png", "chosen.bmp"],
                      None, 0, [], [r"form OS2"], ["chosen.bmp"], []))

    failures = 0
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "text.txt"), "w") as out:
            out.write("not a picture\n")
        # An RLE-8 file whose compression field's high half is set: read by its low 16 bits.
        rle = bytearray(open(os.path.join(good, "pal8rle.bmp"), "rb").read())
        rle[30:34] = struct.pack("<I", 0x00010001)
        open(os.path.join(work, "rle8as10001.bmp"), "wb").write(rle)
        # An RLE file whose pixel-data offset and image size lie past its end: neither is used.
        rle[30:34] = struct.pack("<I", 1)
        rle[10:14] = struct.pack("<I", 1000000)
        rle[34:38] = struct.pack("<I", 10000000)
        open(os.path.join(work, "rlefar.bmp"), "wb").write(rle)
        # RLE-8 codes under a 4-bit header: refused, with the reason in words.
        open(os.path.join(work, "rle8at4.bmp"), "wb").write(
            bmp(4, 2, 4, pixels=b"\x04\x01\x00\x00\x04\x02\x00\x01", compression=1))
        open(os.path.join(work, "grey1.png"), "wb").write(png(8, 2, 0, 1, [b"\xa5", b"\x5a"]))
        open(os.path.join(work, "rgb16.png"), "wb").write(
            png(2, 1, 2, 16, [bytes(range(12))]))
        open(os.path.join(work, "rgba.png"), "wb").write(png(2, 1, 6, 8, [bytes(range(8))]))
        # Six rows of 8 pixels, cut short: three RLE-8 rows of index 7, and 2.5 rows of raw pixels.
        rle_rows = b"\x08\x07\x00\x00" * 3
        open(os.path.join(work, "rlecut.bmp"), "wb").write(
            bmp(8, 6, 8, pixels=rle_rows + b"\x08\x07\x00\x00" * 3, compression=1)
            [:-12])
        open(os.path.join(work, "cut.bmp"), "wb").write(bmp(8, 6, 8)[:-28])
        top_down = bytearray(bmp(8, 6, 8)[:-28])
        top_down[22:26] = struct.pack("<i", -6)
        open(os.path.join(work, "topcut.bmp"), "wb").write(bytes(top_down))
        open(os.path.join(work, "cut24.bmp"), "wb").write(bmp(8, 6, 24)[:-84])
        open(os.path.join(work, "bare.bmp"), "wb").write(bmp(8, 6, 8)[:-48])
        expected_rle = None
        for name, arguments, stdin, code, outs, errs, made, absent in cases:
            feed = None
            if stdin is not None:
                feed = open(stdin if os.path.isabs(stdin) else os.path.join(work, stdin), "rb")
            try:
                # The settings file in the work folder alone, never the user's own.
                env = dict(os.environ)
                env.pop("TAVRIN_PROFILE", None)
                if not windows:  # (Wine keeps its own prefix and %APPDATA%)
                    env.update(XDG_CONFIG_HOME=os.path.join(work, "xdg"),
                               HOME=os.path.join(work, "home"))
                if name in ("TAVRIN_PROFILE comes first", "export reads TAVRIN_PROFILE"):
                    env["TAVRIN_PROFILE"] = os.path.join(work, "chosen.ini")
                done = subprocess.run(program + arguments, cwd=work, env=env,
                                      stdin=feed if feed else subprocess.DEVNULL,
                                      capture_output=True, timeout=120)
            finally:
                if feed:
                    feed.close()
            out = done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
            err = done.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
            problems = []
            if done.returncode != code:
                problems.append("exit %d, not %d" % (done.returncode, code))
            problems += ["stdout lacks %r" % p for p in outs if not re.search(p, out, re.M)]
            problems += ["stderr lacks %r" % p for p in errs if not re.search(p, err, re.M)]
            problems += ["%s is missing" % f for f in made
                         if not os.path.exists(os.path.join(work, f))]
            problems += ["%s was made" % f for f in absent if os.path.exists(os.path.join(work, f))]
            if "\x1b[K" in err or re.search(r"^\[\d+/\d+\]", err, re.M):
                problems.append("a progress line on a stderr that is no terminal")
            # No run names a temporary file, nor leaves one.
            if TEMPORARY_NAME.search(err):
                problems.append("a temporary name in %r" % err)
            left = [f for f in os.listdir(work) if f.endswith(".tavrin") or f.endswith(".tmp")]
            if left:
                problems.append("left %s" % left)
            if name == "stdin to stdout":
                expected_rle = done.stdout
            if name == "stdin to a file":
                if open(os.path.join(work, "piped.bmp"), "rb").read() != expected_rle:
                    problems.append("the file differs from the piped output")
            # Success is quiet: a written file says nothing on stdout without --verbose.
            if (arguments[:1] in (["import"], ["export"], ["convert"]) and done.stdout and
                    not set(arguments) & {"-", "--help", "-h", "/?"}):
                problems.append("stdout %r for a file written" % out[:80])
            # The rows the data hold, then rows of index 0.
            filled = {"rlecut-out.bmp": b"\x07" * 24 + bytes(24),
                      "cut-out.bmp": bmp(8, 6, 8)[-48:-32] + bytes(32)}
            for made_name in made:
                if made_name in filled:
                    pixels = open(os.path.join(work, made_name), "rb").read()[-48:]
                    if pixels != filled[made_name]:
                        problems.append("%s holds %s" % (made_name, pixels.hex()))
            # Each command's help tells only what the command takes.
            not_for = {"info --help": [r"--max-pixels", r"--form"],
                       "demo --help": [r"--max-pixels", r"standard input"],
                       "help": [r"--max-pixels"]}
            problems += ["stdout has %r" % p for p in not_for.get(name, []) if re.search(p, out)]
            if name == "setup into the default place":
                for folder in ("xdg", "xdg/tavrin"):
                    mode = os.stat(os.path.join(work, folder)).st_mode & 0o777
                    if mode != 0o700:
                        problems.append("%s made with mode %o" % (folder, mode))
            if name == "import to stdout" and not done.stdout.startswith(b"\x89PNG"):
                problems.append("no PNG on stdout")
            if name == "--form=os2 last":
                if (open(os.path.join(work, "first.bmp"), "rb").read() !=
                        open(os.path.join(work, "last.bmp"), "rb").read()):
                    problems.append("the option's place changed the file")
            if problems:
                failures += 1
                print("FAIL %s: %s\n     stdout %r\n     stderr %r" % (name, "; ".join(problems),
                                                                       out[-300:], err[-300:]))
            else:
                print("ok   %s" % name)
        # On a terminal, a progress line: files done, the total, the file at hand; cleared before
        # each message and at the end.
        if shutil.which("script") and not any(p.endswith(".exe") for p in program):
            line = " ".join(shlex.quote(a) for a in program + ["convert", "-v", "-o", "shown",
                                                                    pal8, rgb24])
            done = subprocess.run(["script", "-qec", line, "/dev/null"], cwd=work,
                                  capture_output=True, timeout=60)
            seen = done.stdout.decode("utf-8", "replace")
            cases.append(None)
            if (done.returncode != 0 or "[0/2] " + pal8 not in seen or "[1/2] " + rgb24 not in seen
                    or "\r\x1b[Kwrote shown/pal8.bmp" not in seen
                    or re.search(r"\[\d+/2\][^\r\n]*$", seen.rstrip("\r\n").split("\x1b[K")[-1])):
                failures += 1
                print("FAIL progress line on a terminal: %r" % seen[-300:])
            else:
                print("ok   progress line on a terminal")
            # Control characters in names reach a terminal escaped, as ls -b shows them; a pipe
            # gets the name as it is.
            shutil.copy(pal8, os.path.join(work, "esc\x1b[2Jname.bmp"))
            line = " ".join(shlex.quote(a) for a in program + ["info", "esc\x1b[2Jname.bmp",
                                                                    "gone\nname.bmp"])
            done = subprocess.run(["script", "-qec", line, "/dev/null"], cwd=work,
                                  capture_output=True, timeout=60)
            seen = done.stdout.decode("utf-8", "replace")
            piped = subprocess.run(program + ["info", "esc\x1b[2Jname.bmp"], cwd=work,
                                   capture_output=True, timeout=60)
            cases.append(None)
            if ("esc\\033[2Jname.bmp: BMP 127x64" not in seen or "\x1b" in seen or
                    "tavrin: gone\\nname.bmp: No such file" not in seen or
                    not piped.stdout.startswith(b"esc\x1b[2Jname.bmp: BMP")):
                failures += 1
                print("FAIL names on a terminal: %r, piped %r" % (seen[-300:], piped.stdout))
            else:
                print("ok   names on a terminal")
    print("%d of %d cases failed" % (failures, len(cases)) if failures else
          "all %d cases passed" % len(cases))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
