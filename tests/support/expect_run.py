#!/usr/bin/env python3
"""Runs a program and checks its exit status and what it printed: the end-to-end tests' driver.

usage: expect_run.py --exit N [--stdout REGEX]... [--stderr REGEX]... -- PROGRAM ARGS...

Each REGEX must match somewhere in the stream (line ends normalised to "\\n", bytes decoded as
UTF-8 with undecodable bytes replaced, so a Windows program's ANSI text can still be matched by
its ASCII parts).
"""

import argparse
import re
import subprocess
import sys


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--exit", type=int, required=True, dest="exit_code")
    parser.add_argument("--stdout", action="append", default=[])
    parser.add_argument("--stderr", action="append", default=[])
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program to run")

    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=args.timeout)
    except subprocess.TimeoutExpired:
        print(f"timed out after {args.timeout} s: {command}", file=sys.stderr)
        return 1

    def text(raw):
        return raw.decode("utf-8", "replace").replace("\r\n", "\n")

    outputs = {"stdout": text(done.stdout), "stderr": text(done.stderr)}
    problems = []
    if done.returncode != args.exit_code:
        problems.append(f"exit status {done.returncode}, expected {args.exit_code}")
    for stream, patterns in (("stdout", args.stdout), ("stderr", args.stderr)):
        for pattern in patterns:
            if not re.search(pattern, outputs[stream], re.MULTILINE):
                problems.append(f"{stream} does not match {pattern!r}")
    for stream, content in outputs.items():
        print(f"--- {stream}\n{content}", end="" if content.endswith("\n") else "\n")
    for problem in problems:
        print(f"FAILED: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
