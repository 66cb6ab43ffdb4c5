#!/usr/bin/env python3
"""tavrin copied alone into a folder of its own, with the module in plugins/ beside it, converts
every good corpus file in every form to the same bytes on both builds.

The folder holds the program and the module and nothing else, as a user who copies the two files
has it: on Windows no runtime DLL is there to be found. Each output's SHA-256 (or the exit status
of a conversion that fails) is held against one table that both builds share.

usage: alone_convert.py --corpus DIR --expected TABLE [--update] --program PROGRAM
                        --module MODULE [-- WRAPPER...]
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
FORMS = ("win", "rle", "os2")


def read_table(path):
    table = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    name, result = line.split()
                    table[name] = result
    return table


def write_table(path, table):
    with open(path, "w") as f:
        f.write("# SHA-256 of each good corpus file converted in each form by tavrin copied alone\n"
                "# with its module in plugins/, the same on every build "
                "(tests/install/alone_convert.py --update).\n")
        for name in sorted(table):
            f.write("%s %s\n" % (name, table[name]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--expected", required=True)
    parser.add_argument("--update", action="store_true")
    parser.add_argument("--program", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("wrapper", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    wrapper = args.wrapper[1:] if args.wrapper[:1] == ["--"] else args.wrapper
    good = os.path.join(os.path.abspath(args.corpus), "good")
    if not os.path.isdir(good):
        print("no corpus at %s" % args.corpus)
        return SKIP
    windows = args.module.lower().endswith(".dll")
    failures = 0
    results = {}
    with tempfile.TemporaryDirectory() as work:
        folder = os.path.join(work, "app")
        os.makedirs(os.path.join(folder, "plugins"))
        program = os.path.join(folder, os.path.basename(args.program))
        shutil.copy2(args.program, program)
        module = os.path.basename(args.module)
        shutil.copy2(args.module, os.path.join(folder, "plugins", module))
        held = sorted(os.listdir(folder)) + sorted(os.listdir(os.path.join(folder, "plugins")))
        if held != sorted([os.path.basename(program), "plugins"]) + [module]:
            print("FAIL the folder holds %s" % held)
            failures += 1
        module_arg = ("plugins\\" if windows else "plugins/") + module
        for name in sorted(os.listdir(good)):
            if not name.endswith(".bmp"):
                continue
            for form in FORMS:
                output = "out-%s-%s" % (form, name)
                run = subprocess.run(
                    wrapper + [program, "--module", module_arg, "convert",
                               os.path.join(good, name), output, "--form", form],
                    cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                key = "%s:%s" % (name, form)
                path = os.path.join(folder, output)
                if run.returncode == 0 and os.path.exists(path):
                    with open(path, "rb") as f:
                        results[key] = hashlib.sha256(f.read()).hexdigest()
                    os.remove(path)
                else:
                    results[key] = "exit-%d" % run.returncode
                    sys.stderr.write("%s: %s" % (key, run.stderr.decode(errors="replace")))
    if args.update:
        write_table(args.expected, results)
        print("wrote %s" % args.expected)
        return 0
    expected = read_table(args.expected)
    for key in sorted(set(expected) | set(results)):
        if expected.get(key) != results.get(key):
            failures += 1
            print("FAIL %s: %s, expected %s" % (key, results.get(key), expected.get(key)))
    print("%d conversions, %d failures" % (len(results), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
