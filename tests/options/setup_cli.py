#!/usr/bin/env python3
"""tavrin setup end to end: the settings file that the dialog's answers leave behind.

usage: setup_cli.py --encoding CODEC -- PROGRAM...

PROGRAM... runs the host program (with its emulator in front on the Windows build). The module's
section and key are written in CODEC: utf-8 on Linux, the ANSI code page (cp949 under a Korean
locale) on Windows.
"""

import argparse
import os
import subprocess
import sys
import tempfile

SECTION = "Windows 비트맵 필터"
KEY = "비트맵 형식"


def run(program, profile, answers):
    done = subprocess.run(program + ["--dialog-input", answers, "setup", "--profile", profile],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return done.returncode, done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def entry(text, encoding):
    """The value under SECTION and KEY, read as a Windows profile is read, or None."""
    section = None
    for line in text.decode(encoding).splitlines():
        line = line.strip()
        if line.startswith("[") and "]" in line:
            section = line[1:line.index("]")].strip()
        elif "=" in line and section is not None and section.lower() == SECTION.lower():
            key, value = line.split("=", 1)
            if key.strip().lower() == KEY.lower():
                return value.strip()
    return None


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--encoding", required=True)
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    program = args.program[1:] if args.program[:1] == ["--"] else args.program
    problems = []

    with tempfile.TemporaryDirectory() as work:
        profile = os.path.join(work, "x.ini")
        code, out = run(program, profile, "click 102; ok")
        print(out, end="")
        if code != 0 or "settings saved to" not in out:
            problems.append(f"OK with 102: exit {code}")
        content = open(profile, "rb").read() if os.path.exists(profile) else b""
        if entry(content, args.encoding) != "OS2":
            problems.append(f"OK with 102 left {content!r}")

        for answers in ("click 101; cancel", "click 101; esc", "click 101; close"):
            code, out = run(program, profile, answers)
            print(out, end="")
            if code != 0 or "cancelled, settings unchanged" not in out:
                problems.append(f"{answers}: exit {code}, {out!r}")
            after = open(profile, "rb").read()
            if after != content:
                problems.append(f"{answers} changed the file to {after!r}")

        unwritable = os.path.join(work, "missing", "x.ini")
        code, out = run(program, unwritable, "ok")
        if code != 1:
            problems.append(f"unwritable file: exit {code}")

    for problem in problems:
        print(f"FAILED: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
