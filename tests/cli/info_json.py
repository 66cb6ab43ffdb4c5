#!/usr/bin/env python3
"""tavrin info --json of every corpus file parses as JSON and agrees with the file's own headers,
read here independently; a file the program cannot read exits 1. Every argument gets an object with
the same keys, one that cannot be opened or is no BMP file an `error` member, and a name that is
not UTF-8 a replacement character, with its bytes under `fileBytes`.

usage: info_json.py --corpus DIR -- PROGRAM...
"""

import argparse
import glob
import json
import os
import struct
import subprocess
import sys
import tempfile


def headers(data):
    """The fields that the report must show, from the bytes."""
    size, offset = struct.unpack_from("<I", data, 2)[0], struct.unpack_from("<I", data, 10)[0]
    header = struct.unpack_from("<I", data, 14)[0]
    out = {"fileSizeField": size, "dataOffset": offset, "headerSize": header,
           "fileSize": len(data)}
    if header == 12:
        width, height, _, bits = struct.unpack_from("<HHHH", data, 18)
        out.update(storedWidth=width, storedHeight=height, bitsPerPixel=bits,
                   compressionStored=0)
    else:
        (width, height, _, bits, compression, _, xres, yres,
         used, _) = struct.unpack_from("<iiHHIIiiII", data, 18)
        out.update(storedWidth=width, storedHeight=height, bitsPerPixel=bits,
                   compressionStored=compression, compressionCode=compression & 0xFFFF,
                   xPixelsPerMetre=xres, yPixelsPerMetre=yres)
        # Behind a 40-byte header or inside a later one, the masks are at 54.
        if compression & 0xFFFF in (3, 6) and bits in (16, 32) and header in (40, 52, 56, 108, 124):
            out["masks"] = list(struct.unpack_from("<III", data, 54))
        if bits <= 8:
            full = 1 << bits
            out["paletteUsed"] = used if 1 < used < full else full
    out["orientation"] = "top-down" if out["storedHeight"] < 0 else "bottom-up"
    return out


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--corpus", required=True)
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    program = args.program[1:] if args.program[:1] == ["--"] else args.program
    files = sorted(glob.glob(os.path.join(args.corpus, "*", "*.bmp")))
    if not files:
        return 77
    failures = 0
    work = tempfile.TemporaryDirectory()
    # RLE files cut short and with fields past their end: only decoding tells them apart.
    rle = open(os.path.join(args.corpus, "good", "pal8rle.bmp"), "rb").read()
    far = bytearray(rle)
    far[10:14] = struct.pack("<I", 1000000)
    far[34:38] = struct.pack("<I", 10000000)
    for name, data in (("rlecut.bmp", rle[:3000]), ("rlefar.bmp", bytes(far)),
                       ("rlefarcut.bmp", bytes(far[:5000]))):
        with open(os.path.join(work.name, name), "wb") as out:
            out.write(data)
        files.append(os.path.join(work.name, name))
    missing = os.path.join(work.name, "missing.bmp")
    text = os.path.join(work.name, "text.bmp")
    with open(text, "w") as out:
        out.write("not a picture\n")
    # All at once, as a script would ask, and then one by one for each file's exit status.
    done = subprocess.run(program + ["info", "--json"] + files + [missing, text],
                          capture_output=True)
    listed = json.loads(done.stdout.decode("utf-8"))
    if done.returncode != 1 or [r["file"] for r in listed] != files + [missing, text]:
        print("FAIL: exit %d, reports for %s" % (done.returncode, [r["file"] for r in listed]))
        failures += 1
    keys = [sorted(r) for r in listed]
    if any(k != keys[0] for k in keys) or "error" not in keys[0]:
        print("FAIL: the reports' keys differ: %s" % sorted(set(map(tuple, keys))))
        failures += 1
    for path, words in ((missing, "No such file or directory"), (text, "not a BMP file")):
        report = listed[-2] if path == missing else listed[-1]
        known = [k for k, v in report.items() if v not in (None, [], False)]
        if report["error"] != words or sorted(known) != ["error", "file"]:
            print("FAIL %s: %r" % (path, report))
            failures += 1
        else:
            print("ok   %s: error %r" % (os.path.basename(path), words))
    for report in listed[:-2]:
        if report["error"] is not None or report["fileBytes"] is not None:
            print("FAIL %s: error %r, fileBytes %r" % (report["file"], report["error"],
                                                       report["fileBytes"]))
            failures += 1
    if os.name == "posix" and not any(p.endswith(".exe") for p in program):
        # A name in Latin-1: the JSON stays UTF-8, and its bytes come back from fileBytes.
        raw = os.path.join(work.name.encode(), b"caf\xe9\n.bmp")
        os.symlink(os.fsencode(files[0]), raw)
        one = subprocess.run(program + ["info", "--json", os.fsdecode(raw)], capture_output=True)
        report = json.loads(one.stdout.decode("utf-8"))[0]
        rebuilt = report["fileBytes"].encode("latin-1") if report["fileBytes"] else None
        if (not report["file"].endswith("caf\ufffd\n.bmp") or rebuilt != raw or
                report["error"] is not None):
            print("FAIL a name that is not UTF-8: %r" % report)
            failures += 1
        else:
            print("ok   a name that is not UTF-8: %r" % report["file"][-11:])
    reports = {r["file"]: r for r in listed}
    for path in files:
        data = open(path, "rb").read()
        report = reports.get(path)
        if report is None:
            print("FAIL %s: no report" % path)
            failures += 1
            continue
        wrong = ["%s %r, not %r" % (k, report.get(k), v) for k, v in headers(data).items()
                 if report.get(k) != v]
        if report["short"] != (report["impliedSize"] is not None and
                               report["impliedSize"] > len(data)):
            wrong.append("short %r" % report["short"])
        # One verdict: convert reads exactly the files info calls readable, and refuses the
        # others in the same words.
        out = os.path.join(work.name, "out.bmp")
        conv = subprocess.run(program + ["convert", path, out], capture_output=True)
        conv_err = conv.stderr.decode("utf-8", "replace").replace("\r\n", "\n").rstrip()
        if conv.returncode != (0 if report["readable"] else 1):
            wrong.append("convert exits %d with readable %r" % (conv.returncode,
                                                                report["readable"]))
        elif not report["readable"] and not conv_err.endswith(": " + report["reason"]):
            wrong.append("convert says %r, info %r" % (conv_err, report["reason"]))
        one = subprocess.run(program + ["info", "--json", path], capture_output=True)
        if one.returncode != (0 if report["readable"] else 1):
            wrong.append("exit %d with readable %r" % (one.returncode, report["readable"]))
        if json.loads(one.stdout.decode("utf-8")) != [report]:
            wrong.append("alone it reports otherwise")
        if wrong:
            failures += 1
            print("FAIL %s: %s" % (os.path.basename(path), "; ".join(wrong)))
        else:
            print("ok   %s: %s" % (os.path.basename(path),
                                   "readable" if report["readable"] else report["reason"]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
