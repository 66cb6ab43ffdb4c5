#!/usr/bin/env python3
"""tavrin info --json of every corpus file parses as JSON and agrees with the file's own headers,
read here independently; a file the program cannot read exits 1.

usage: info_json.py --corpus DIR -- PROGRAM...
"""

import argparse
import glob
import json
import os
import struct
import subprocess
import sys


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
        if compression & 0xFFFF == 3 and bits in (16, 32) and header == 40:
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
    # All at once, as a script would ask, and then one by one for each file's exit status.
    done = subprocess.run(program + ["info", "--json"] + files, capture_output=True)
    reports = {r["file"]: r for r in json.loads(done.stdout.decode("utf-8"))}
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
        one = subprocess.run(program + ["info", "--json", path], capture_output=True)
        if one.returncode != (0 if report["readable"] else 1):
            wrong.append("exit %d with readable %r" % (one.returncode, report["readable"]))
        if json.loads(one.stdout.decode("utf-8")) != [report]:
            wrong.append("alone it reports otherwise")
        if wrong:
            failures += 1
            print("FAIL %s: %s" % (os.path.relpath(path, args.corpus), "; ".join(wrong)))
        else:
            print("ok   %s: %s" % (os.path.relpath(path, args.corpus),
                                   "readable" if report["readable"] else report["reason"]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
