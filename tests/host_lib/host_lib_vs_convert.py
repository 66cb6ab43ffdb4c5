#!/usr/bin/python3
"""The C host of libtavrin-host against `tavrin convert`, file by file.

Every corpus file (good and bad) and cut-short copies of the good ones are converted in every form
by both: through the library (host_lib_convert, reading and writing through its path,
descriptor, memory and callback ways in turn) and by the program. Both must succeed or fail
alike; outputs must be the same bytes, failures the same reason in the same words, warnings the
same warning.

    host_lib_vs_convert.py --corpus DIR --host HOST... -- TAVRIN...

HOST and TAVRIN are the commands that run the two programs (under Wine on Windows). --light
(for Wine, where each run is slow) drops the cut copies, takes one form per file in turn, and
every way in and out for one file only.
Exit 77 (skipped) without the corpus.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

SKIP = 77
FORMS = ["win", "rle", "os2"]
SOURCES = ["path", "fd", "memory", "callback", "stream"]
SINKS = ["path", "fd", "memory", "callback", "stream"]
# Every source with every sink for these.
EVERY_WAY = {"pal8rle.bmp", "rgb24.bmp", "pal4.bmp"}


def messages(stderr, program):
    """The "FILE: reason" lines of one program, without its name and the folder of the file."""
    out = []
    for line in stderr.splitlines():
        prefix = program + ": "
        if line.startswith(prefix):
            out.append(re.sub(r"^.*[/\\]", "", line[len(prefix):].split(": ", 1)[0]) + ": " +
                       line[len(prefix):].split(": ", 1)[-1])
    return out


def run(command):
    return subprocess.run(command, capture_output=True, text=True, errors="replace", timeout=120)


def cut_copies(good, work):
    """Good files cut inside their headers, their palette and their pixel data."""
    made = []
    for name in sorted(os.listdir(good)):
        with open(os.path.join(good, name), "rb") as f:
            data = f.read()
        for length in (10, 30, 60, len(data) // 2, len(data) - 1):
            path = os.path.join(work, "cut%d-%s" % (length, name))
            with open(path, "wb") as f:
                f.write(data[:length])
            made.append(path)
    return made


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--host", nargs="+", required=True)
    parser.add_argument("--light", action="store_true")
    parser.add_argument("tavrin", nargs="+")
    args = parser.parse_args()
    good = os.path.join(args.corpus, "good")
    bad = os.path.join(args.corpus, "bad")
    if not os.path.isdir(good) or not os.path.isdir(bad):
        print("skipped: no corpus at", args.corpus)
        return SKIP

    failures = []
    checked = 0
    with tempfile.TemporaryDirectory() as work:
        inputs = [os.path.join(d, n) for d in (good, bad) for n in sorted(os.listdir(d))]
        if not args.light:
            inputs += cut_copies(good, work)
        every_way = {"pal8rle.bmp"} if args.light else EVERY_WAY
        for i, path in enumerate(inputs):
            name = os.path.basename(path)
            for j, form in enumerate(FORMS):
                if args.light and j != i % len(FORMS) and name not in every_way:
                    continue
                if name in every_way:
                    ways = [(s, k) for s in SOURCES for k in SINKS]
                else:
                    ways = [(SOURCES[(i + j) % len(SOURCES)], SINKS[(i + 2 * j) % len(SINKS)])]
                expected_out = os.path.join(work, "program.bmp")
                program = run(args.tavrin + ["convert", path, expected_out, "--form", form])
                for source, sink in ways:
                    got_out = os.path.join(work, "library-%s-%s.bmp" % (source, sink))
                    host = run(args.host + [path, got_out, form, source, sink])
                    checked += 1
                    what = "%s %s (%s to %s)" % (name, form, source, sink)
                    if host.returncode not in (0, 1):
                        failures.append("%s: host exit %d: %s" % (what, host.returncode,
                                                                  host.stderr.strip()))
                        continue
                    if host.returncode != program.returncode:
                        failures.append("%s: library exit %d, program exit %d: %s | %s" % (
                            what, host.returncode, program.returncode, host.stderr.strip(),
                            program.stderr.strip()))
                        continue
                    said = [m.replace("library-%s-%s.bmp" % (source, sink), "program.bmp")
                            for m in messages(host.stderr, "host_lib_convert")]
                    if said != messages(program.stderr, "tavrin"):
                        failures.append("%s: library said %s, program said %s" % (
                            what, said, messages(program.stderr, "tavrin")))
                        continue
                    if host.returncode == 0:
                        with open(got_out, "rb") as f:
                            got = f.read()
                        with open(expected_out, "rb") as f:
                            expected = f.read()
                        if got != expected:
                            failures.append("%s: %d bytes differ from the program's %d" % (
                                what, len(got), len(expected)))
                    if os.path.exists(got_out):
                        os.remove(got_out)
                if os.path.exists(expected_out):
                    os.remove(expected_out)
    for failure in failures:
        print("FAIL", failure)
    print("%d conversions checked, %d failed" % (checked, len(failures)))
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
