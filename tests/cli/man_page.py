#!/usr/bin/env python3
"""tools/cli/tavrin.1 is made by help2man from the program's own help texts and the sections of
tools/cli/tavrin.h2m (examples, exit status, files, environment, see also); this makes it again
and compares, or with --write puts it in place.

usage: man_page.py --tavrin PROGRAM --man tools/cli/tavrin.1 [--write]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

COMMANDS = ["info", "import", "export", "convert", "setup", "demo", "version", "about"]
SKIP = 77


def make(tavrin, sections, work):
    """The page as help2man writes it, with one section holding each command's --help and the
    written sections after it."""
    include = os.path.join(work, "commands.h2m")
    with open(include, "w", encoding="utf-8") as out:
        out.write("[COMMANDS]\n")
        for command in COMMANDS:
            text = subprocess.run([tavrin, command, "--help"], capture_output=True, text=True,
                                  check=True).stdout
            out.write(".SS %s\n.nf\n" % command)
            for line in text.splitlines():
                out.write(line.replace("\\", "\\\\").replace("-", "\\-") + "\n")
            out.write(".fi\n")
        out.write("\n" + open(sections, encoding="utf-8").read())
    page = os.path.join(work, "tavrin.1")
    # A fixed date, so that the page depends on the help texts alone.
    env = dict(os.environ, SOURCE_DATE_EPOCH="1798070400", LC_ALL="C.UTF-8")
    subprocess.run(["help2man", "--no-info", "--name", "BMP files through the Tavrin filter module",
                    "--section", "1", "--include", include, "--output", page, tavrin],
                   check=True, env=env)
    return open(page, encoding="utf-8").read()


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavrin", required=True)
    parser.add_argument("--man", required=True)
    parser.add_argument("--write", action="store_true")
    args = parser.parse_args(argv)
    if shutil.which("help2man") is None:
        print("help2man is not installed")
        return SKIP
    with tempfile.TemporaryDirectory() as work:
        sections = os.path.join(os.path.dirname(os.path.abspath(args.man)), "tavrin.h2m")
        page = make(os.path.abspath(args.tavrin), sections, work)
    # help2man names the program by the path it ran; the page names it tavrin.
    page = page.replace(os.path.abspath(args.tavrin), "tavrin")
    if args.write:
        with open(args.man, "w", encoding="utf-8") as out:
            out.write(page)
        return 0
    kept = open(args.man, encoding="utf-8").read()
    if kept != page:
        import difflib
        sys.stdout.writelines(difflib.unified_diff(kept.splitlines(True), page.splitlines(True),
                                                   args.man, "help2man"))
        print("FAILED: %s differs from the help texts; run %s --write" % (args.man, sys.argv[0]))
        return 1
    print("ok   %s matches the help texts" % args.man)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
