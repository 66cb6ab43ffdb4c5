#!/usr/bin/env python3
"""The host program against hostile inputs and an unlucky user's outputs: one table of cases, each
run in a folder of its own, each stating what must be left on disk byte for byte, and for the
bombs how much memory the run may take.

usage: hostile.py --corpus DIR [--png] [--windows] -- PROGRAM...

--windows: PROGRAM is the Windows build under Wine: only the cases that exist on Windows (no
symlinks, FIFOs, device nodes, signals or /dev/zero), and no memory figures (they would be
Wine's).
"""

import argparse
import hashlib
import os
import random
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

SECTION = "Windows 비트맵 필터"
KEY = "비트맵 형식"
FLAT_KB = 64 * 1024  # peak memory allowed where it must not grow with the file


def bmp_header(width, height, bits, compression, palette, data):
    offset = 54 + 4 * palette
    return (b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(data), 2835,
                        2835, palette, 0) + bytes(4 * palette) + data)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_header(width, height, depth=8, colour=2):
    return PNG_SIGNATURE + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour,
                                                          0, 0, 0))


def png_claiming(kind, length):
    """IHDR of 16 x 16, then a chunk that claims `length` bytes: 0 and 1 whole with their CRC,
    the large ones followed by 100 bytes of what they claim."""
    if length <= 1:
        return png_header(16, 16) + png_chunk(kind, b"\0" * length)
    return png_header(16, 16) + struct.pack(">I", length) + kind + b"\0" * 100


def png_16x16_pieces(behind=0):
    """A 16 x 16 RGB picture in pieces, whose compressed data goes on for `behind` zero bytes
    (whole MiB) after its rows, in one stream."""
    rows = b"".join(b"\0" + bytes((x * 16 + y) % 256 for x in range(48)) for y in range(16))
    squeeze = zlib.compressobj(9)
    first = squeeze.compress(rows) + squeeze.flush(zlib.Z_FULL_FLUSH)
    # After a full flush each MiB of zeros compresses to the same bytes: made once, repeated.
    mib = b"\0" * (1 << 20)
    block = squeeze.compress(mib) + squeeze.flush(zlib.Z_FULL_FLUSH)
    adler = zlib.adler32(rows)
    for _ in range(behind >> 20):
        adler = zlib.adler32(mib, adler)
    last = squeeze.flush()[:-4] + struct.pack(">I", adler)
    count = behind >> 20
    crc = zlib.crc32(first, zlib.crc32(b"IDAT"))
    for _ in range(count):
        crc = zlib.crc32(block, crc)
    crc = zlib.crc32(last, crc)
    yield png_header(16, 16)
    yield struct.pack(">I", len(first) + count * len(block) + len(last)) + b"IDAT" + first
    for _ in range(count):
        yield block
    yield last + struct.pack(">I", crc) + png_chunk(b"IEND", b"")


def png_16x16(behind=0):
    return b"".join(png_16x16_pieces(behind))


def pieces_digest(pieces):
    digest = hashlib.sha256()
    for piece in pieces:
        digest.update(piece)
    return ("sha256", digest.hexdigest())


RGBA_SIDE = 13000  # 676 MB of RGBA: more than a 32-bit program gets unless large-address-aware


def rgba_row():
    return bytes((x * 5 + c * 77) % 256 for x in range(RGBA_SIDE) for c in range(4))


def rgba_png_pieces():
    """A RGBA_SIDE^2 RGBA picture of identical rows, in pieces: compressed twice, once for the
    chunk's length and CRC, so that no more than a piece is held (a child's peak memory counts
    this process's)."""
    def compressed():
        rows = (b"\0" + rgba_row()) * 100  # RGBA_SIDE is a multiple of 100
        squeeze = zlib.compressobj(1)
        for _ in range(RGBA_SIDE // 100):
            yield squeeze.compress(rows)
        yield squeeze.flush()
    length, crc = 0, zlib.crc32(b"IDAT")
    for piece in compressed():
        length, crc = length + len(piece), zlib.crc32(piece, crc)
    yield png_header(RGBA_SIDE, RGBA_SIDE, 8, 6)
    yield struct.pack(">I", length) + b"IDAT"
    yield from compressed()
    yield struct.pack(">I", crc) + png_chunk(b"IEND", b"")


def rgba_bmp_digest():
    """The digest of the BMP file that the RGBA picture exports to."""
    pixels = rgba_row()
    row = bytes(pixels[i + 2 - c] for i in range(0, len(pixels), 4) for c in range(3))
    size = len(row) * RGBA_SIDE
    head = b"BM" + struct.pack("<IHHI", 54 + size, 0, 0, 54) + struct.pack(
        "<IiiHHIIiiII", 40, RGBA_SIDE, RGBA_SIDE, 1, 24, 0, size, 0, 0, 0, 0)
    digest = hashlib.sha256(head)
    rows = row * 100
    for _ in range(RGBA_SIDE // 100):
        digest.update(rows)
    return ("sha256", digest.hexdigest())


def text_png_pieces():
    """png_16x16 with a 100 MB text chunk before its pixels, made in pieces: a child's peak
    memory would count the whole file held here."""
    rest = png_16x16()
    head = png_header(16, 16)  # the start of `rest`
    yield head
    body = [b"Comment\0"] + [b"x" * (1 << 20)] * 100
    crc = zlib.crc32(b"tEXt")
    for piece in body:
        crc = zlib.crc32(piece, crc)
    yield struct.pack(">I", sum(map(len, body))) + b"tEXt"
    yield from body
    yield struct.pack(">I", crc)
    yield rest[len(head):]


class Folder:
    """What a case's folder holds: {name: bytes, or ("link", target), or ("fifo",), ...}."""

    @staticmethod
    def snapshot(path, skip=()):
        out = {}
        for name in sorted(os.listdir(path)):
            if name in skip:
                continue
            full = os.path.join(path, name)
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                out[name] = ("link", os.readlink(full))
            elif stat.S_ISFIFO(st.st_mode):
                out[name] = ("fifo",)
            elif stat.S_ISCHR(st.st_mode):
                out[name] = ("char", os.major(st.st_rdev), os.minor(st.st_rdev))
            elif stat.S_ISDIR(st.st_mode):
                out[name] = ("dir",)
            elif st.st_size > (1 << 20):
                # Big files by their digest, read in pieces: the test stays small in memory,
                # since a child's peak memory counts what its parent held when it was forked.
                digest = hashlib.sha256()
                with open(full, "rb") as data:
                    for piece in iter(lambda: data.read(1 << 20), b""):
                        digest.update(piece)
                out[name] = (("sha256", digest.hexdigest()), stat.S_IMODE(st.st_mode))
            else:
                out[name] = (open(full, "rb").read(), stat.S_IMODE(st.st_mode))
        return out


def filler_pieces():
    """200 MB of settings lines in another section, made in pieces."""
    yield b"[filler]\r\n"
    for first in range(0, 2_200_000, 10_000):
        yield b"".join(b"key%07d=%s\r\n" % (i, b"x" * 80) for i in range(first, first + 10_000))


def write_big(path, head):
    with open(path, "wb") as out:
        out.write(head)
        for piece in filler_pieces():
            out.write(piece)


def digest_big(head):
    digest = hashlib.sha256(head)
    for piece in filler_pieces():
        digest.update(piece)
    return ("sha256", digest.hexdigest())


def run(program, args, cwd, stdin=None, kill_when=None, timeout=120, stdout=None,
        kill_with=signal.SIGTERM):
    """Runs the program; answers (exit status, stderr text, peak memory in KB). kill_when: a
    function of the folder that says when to send kill_with. stdout: a file to write to, or
    "broken" for a pipe whose reader is gone, with SIGPIPE ignored."""
    # stdin: a file's path, or a function that yields the pieces to feed through a pipe.
    pieces = stdin if callable(stdin) else None
    feed = subprocess.PIPE if pieces else open(stdin, "rb") if stdin else subprocess.DEVNULL
    sink, broken = subprocess.PIPE, stdout == "broken"
    if broken:
        reader, sink = os.pipe()
        os.close(reader)
    elif stdout:
        sink = open(stdout, "wb")
    child = subprocess.Popen(program + args, cwd=cwd, stdin=feed, stdout=sink,
                             stderr=subprocess.PIPE, restore_signals=not broken)
    if broken:
        os.close(sink)
    elif stdout:
        sink.close()
    result = {"out": b""}
    def drain(name, stream):
        result[name] = stream.read()
    readers = [threading.Thread(target=drain, args=(n, s))
               for n, s in (("out", child.stdout), ("err", child.stderr)) if s]
    for reader in readers:
        reader.start()
    if pieces:
        def feed_pipe():
            try:
                for piece in pieces():
                    child.stdin.write(piece)
            except (BrokenPipeError, ValueError):
                pass  # the program stopped reading: what must happen
            finally:
                try:
                    child.stdin.close()
                except BrokenPipeError:
                    pass
        readers.append(threading.Thread(target=feed_pipe))
        readers[-1].start()
    if kill_when:
        deadline = time.time() + 30
        while time.time() < deadline and child.poll() is None and not kill_when(cwd):
            time.sleep(0.005)
        child.send_signal(kill_with)
    deadline = time.time() + timeout
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid:
            break
        if time.time() > deadline:
            child.kill()
            pid, status, usage = os.wait4(child.pid, 0)
            break
        time.sleep(0.01)
    child.returncode = os.waitstatus_to_exitcode(status)
    for reader in readers:
        reader.join()
    if stdin and not pieces:
        feed.close()
    return child.returncode, result["err"].decode("utf-8", "replace"), usage.ru_maxrss


def temporary_exists(folder):
    return any(name.endswith(".tavrin") for name in os.listdir(folder))


def interrupts(program, root, png):
    """Batches of -j 4 interrupted again and again, at the first temporary file and later: every
    run ends with the signal's status, the inputs as they were, and in the output folder nothing
    but whole outputs, each the bytes of a run that was not interrupted."""
    # (command, extension, files, width x height, signal, runs)
    table = [("convert", ".bmp", 40, (1500, 1000), signal.SIGINT, 5),
             ("convert", ".bmp", 40, (1500, 1000), signal.SIGTERM, 5),
             ("convert", ".bmp", 40, (1500, 1000), signal.SIGHUP, 5)]
    if png:
        table += [("import", ".png", 24, (600, 400), signal.SIGINT, 5),
                  ("import", ".png", 24, (600, 400), signal.SIGTERM, 5),
                  ("import", ".png", 24, (600, 400), signal.SIGHUP, 4)]
    failures = 0
    for command, extension, files, (width, height), sig, runs in table:
        name = "%s -j 4 over %d files, %s %d times" % (command, files, sig.name, runs)
        folder = os.path.join(root, "interrupt")
        os.mkdir(folder)
        rows = bytes(random.Random(width).randbytes(width * 3 * height))
        picture = bmp_header(width, height, 24, 0, 0, rows)
        inputs = ["p%02d.bmp" % i for i in range(files)]
        for name_in in inputs:
            open(os.path.join(folder, name_in), "wb").write(picture)
        subprocess.run(program + [command, inputs[0], "whole" + extension], cwd=folder,
                       check=True, capture_output=True)
        whole = Folder.snapshot(folder)["whole" + extension][0]  # big ones by their digest
        os.unlink(os.path.join(folder, "whole" + extension))
        before = Folder.snapshot(folder)
        problems = []
        out = os.path.join(folder, "out")
        for attempt in range(runs):
            # At the first temporary, then after more and more outputs have appeared.
            later = attempt * files // (2 * runs)
            when = lambda d: (os.path.isdir(out) and
                              (temporary_exists(out) if later == 0 else
                               sum(not n.startswith(".") for n in os.listdir(out)) >= later))
            status, err, _ = run(program, [command, "-j", "4", "-o", "out"] + inputs, folder,
                                 kill_when=when, kill_with=sig)
            left = Folder.snapshot(out) if os.path.isdir(out) else {}
            if status != -sig:
                problems.append("run %d: exit %d, not %d (%s)" % (attempt, status, -sig,
                                                                  err.strip()[-200:]))
            stray = [n for n in left if n.endswith(".tavrin") or n.startswith(".")]
            if stray:
                problems.append("run %d left %s" % (attempt, stray[:3]))
            wrong = [n for n, v in left.items() if n not in stray and v != (whole, 0o644)]
            if wrong:
                problems.append("run %d: outputs not whole: %s" % (attempt, wrong[:3]))
            if "No such file" in err:
                problems.append("run %d said %r" % (attempt, err.strip()[-200:]))
            if Folder.snapshot(folder, {"out"}) != before:
                problems.append("run %d changed the inputs" % attempt)
            subprocess.run(["rm", "-rf", out])
        if problems:
            failures += 1
            print("FAIL %s: %s" % (name, "; ".join(problems)))
        else:
            print("ok   %s" % name)
        subprocess.run(["rm", "-rf", folder])
    return failures, len(table)


def pipes(program, corpus, root):
    """Every corpus file through a pipe converts as the file itself does: the same exit status and
    the same bytes, so that the spool's bound never cuts what the reader uses."""
    folder = os.path.join(root, "pipes")
    os.mkdir(folder)
    differ = []
    names = [os.path.join(kind, n) for kind in ("good", "bad")
             for n in sorted(os.listdir(os.path.join(corpus, kind))) if n.endswith(".bmp")]
    for name in names:
        data = open(os.path.join(corpus, name), "rb").read()
        results = []
        for source, args in ((None, [os.path.join(corpus, name), "out.bmp"]),
                             (lambda: [data], ["-", "out.bmp"])):
            status, _, _ = run(program, ["convert"] + args, folder, stdin=source)
            out = os.path.join(folder, "out.bmp")
            results.append((status, open(out, "rb").read() if os.path.exists(out) else None))
            if os.path.exists(out):
                os.unlink(out)
        if results[0] != results[1]:
            differ.append("%s (exit %d from the file, %d from a pipe)"
                          % (name, results[0][0], results[1][0]))
    subprocess.run(["rm", "-rf", folder])
    if differ:
        print("FAIL corpus files through a pipe: %s" % "; ".join(differ))
    else:
        print("ok   the %d corpus files through a pipe, as from the file" % len(names))
    return (1 if differ else 0), 1


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--png", action="store_true")
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    program = args.program[1:] if args.program[:1] == ["--"] else args.program
    on_windows = {"the 54-byte huge header, import", "the RLE bomb imported in flat memory",
                  "an existing OUT.tmp", "a folder as output", "the 54-byte huge header, convert",
                  "the 54-byte huge header without a limit", "the RLE bomb refused by the limit",
                  "the RLE bomb accepted with --max-pixels 0", "a read-only settings file",
                  "a cancel on a read-only settings file", "a failed save", "a read-only output",
                  "convert in place", "-o . over its own inputs", "an output name of 250 bytes",
                  "an output name of 255 bytes over an old file", "info to a full standard output",
                  "info --json to a full standard output", "--version to a full standard output",
                  "--help to a full standard output"}
    pal8 = os.path.join(args.corpus, "good", "pal8.bmp")
    if not os.path.exists(pal8):
        return 77
    root = tempfile.mkdtemp(prefix="hostile-")
    # The bytes every convert of pal8.bmp must give, made once in a quiet folder.
    reference = {}
    for form in ("win", "rle"):
        out = os.path.join(root, "reference-%s.bmp" % form)
        subprocess.run(program + ["convert", pal8, out, "--form", form], check=True,
                       capture_output=True)
        reference[form] = open(out, "rb").read()
    win = reference["win"]
    pal8_bytes = open(pal8, "rb").read()
    huge = bmp_header(65532, 65535, 1, 0, 0, b"")  # 54 bytes claiming 4.3 G pixels
    assert len(huge) == 54
    # One end-of-bitmap code claiming 65532 x 3000 pixels: over the default limit, and 196 MB
    # of rows when the limit is lifted.
    bomb = bmp_header(65532, 3000, 8, 1, 256, b"\x00\x01")
    # 9 MB of rows, made in pieces: a parent holding them would raise every child's peak.
    def big8_pieces():
        yield bmp_header(3000, 3000, 8, 0, 256, b"")
        for _ in range(3000):
            yield bytes(range(250)) * 12
    def write_big8(folder):
        with open(os.path.join(folder, "big.bmp"), "wb") as out:
            for piece in big8_pieces():
                out.write(piece)
    settings = ("[%s]\r\n%s=RLE\r\n" % (SECTION, KEY)).encode("utf-8")

    def fifo_reader(folder, name, into):
        def read():
            with open(os.path.join(folder, name), "rb") as pipe:
                into.append(pipe.read())
        thread = threading.Thread(target=read)
        thread.start()
        return thread

    # (name, set-up: folder -> None, arguments, exit status, stderr must contain, the folder
    # afterwards (name -> content), peak memory in KB or None, options)
    cases = [
        ("planted symlink at the old temporary name",
         lambda d: (open(os.path.join(d, "victim.txt"), "wb").write(b"victim\n"),
                    os.symlink("victim.txt", os.path.join(d, "out.bmp.tmp"))),
         ["convert", pal8, "out.bmp"], 0, "",
         {"victim.txt": (b"victim\n", 0o644), "out.bmp.tmp": ("link", "victim.txt"),
          "out.bmp": (win, 0o644)}, None, {}),
        ("an existing OUT.tmp",
         lambda d: open(os.path.join(d, "out.bmp.tmp"), "wb").write(b"mine\n"),
         ["convert", pal8, "out.bmp"], 0, "",
         {"out.bmp.tmp": (b"mine\n", 0o644), "out.bmp": (win, 0o644)}, None, {}),
        ("symlink output: its target is replaced, its mode kept",
         lambda d: (open(os.path.join(d, "real.bmp"), "wb").write(b"old"),
                    os.chmod(os.path.join(d, "real.bmp"), 0o640),
                    os.symlink("real.bmp", os.path.join(d, "link.bmp"))),
         ["convert", pal8, "link.bmp"], 0, "",
         {"link.bmp": ("link", "real.bmp"), "real.bmp": (win, 0o640)}, None, {}),
        ("FIFO output written through (RLE through a spool)",
         lambda d: os.mkfifo(os.path.join(d, "fifo")),
         ["convert", pal8, "fifo", "--form", "rle"], 0, "", {"fifo": ("fifo",)}, None,
         {"fifo": reference["rle"]}),
        ("a full device node", lambda d: os.mknod(os.path.join(d, "full"), 0o666 | stat.S_IFCHR,
                                                   os.makedev(1, 7)),
         ["convert", pal8, "full"], 1, "full: write: No space left on device",
         {"full": ("char", 1, 7)}, None, {"root": True}),
        ("a null device node", lambda d: os.mknod(os.path.join(d, "null"), 0o666 | stat.S_IFCHR,
                                                   os.makedev(1, 3)),
         ["convert", pal8, "null", "--form", "rle"], 0, "", {"null": ("char", 1, 3)}, None,
         {"root": True}),
        ("a folder as output", lambda d: os.mkdir(os.path.join(d, "out.bmp")),
         ["convert", pal8, "out.bmp"], 1, "out.bmp: Is a directory", {"out.bmp": ("dir",)},
         None, {}),
        ("SIGTERM during a large convert",
         lambda d: (open(os.path.join(d, "bomb.bmp"), "wb").write(bomb),
                    open(os.path.join(d, "out.bmp"), "wb").write(b"old")),
         ["convert", "--max-pixels", "0", "bomb.bmp", "out.bmp"], -signal.SIGTERM, "",
         {"bomb.bmp": (bomb, 0o644), "out.bmp": (b"old", 0o644)}, None,
         {"kill": temporary_exists}),
        ("FIFO input", lambda d: os.mkfifo(os.path.join(d, "in.bmp")),
         ["convert", "in.bmp", "out.bmp"], 1, "in.bmp: not a regular file", {"in.bmp": ("fifo",)},
         None, {}),
        ("FIFO input to info", lambda d: os.mkfifo(os.path.join(d, "in.bmp")),
         ["info", "in.bmp"], 1, "in.bmp: not a regular file", {"in.bmp": ("fifo",)}, None, {}),
        ("settings file /dev/zero", None,
         ["convert", pal8, "out.bmp", "--profile", "/dev/zero"], 0, "", {"out.bmp": (win, 0o644)},
         FLAT_KB, {}),
        ("setup of /dev/zero", None, ["--dialog-input", "ok", "setup", "--profile", "/dev/zero"], 1,
         "/dev/zero: not a regular file", {}, FLAT_KB, {}),
        ("the 54-byte huge header, convert", lambda d: open(os.path.join(d, "huge.bmp"), "wb").write(huge),
         ["convert", "huge.bmp", "out.bmp"], 1,
         "huge.bmp: 65532 x 65535 is more than the limit of 178956970 pixels (see --max-pixels)",
         {"huge.bmp": (huge, 0o644)}, FLAT_KB, {}),
        ("the 54-byte huge header without a limit",
         lambda d: open(os.path.join(d, "huge.bmp"), "wb").write(huge),
         ["convert", "--max-pixels", "0", "huge.bmp", "out.bmp"], 1, "huge.bmp: row 65534: the file ends 536862720 bytes before",
         {"huge.bmp": (huge, 0o644)}, FLAT_KB, {}),
        ("the RLE bomb refused by the limit",
         lambda d: open(os.path.join(d, "bomb.bmp"), "wb").write(bomb),
         ["convert", "bomb.bmp", "out.bmp"], 1,
         "bomb.bmp: 65532 x 3000 is more than the limit of 178956970 pixels", {"bomb.bmp": (bomb, 0o644)},
         None, {}),
        ("the RLE bomb accepted with --max-pixels 0",
         lambda d: open(os.path.join(d, "bomb.bmp"), "wb").write(bomb),
         ["convert", "--max-pixels", "0", "bomb.bmp", "out.bmp"], 0, "", None, FLAT_KB,
         {"size": ("out.bmp", 1078 + 65532 * 3000)}),
        ("a 200 MB settings file", lambda d: write_big(os.path.join(d, "big.ini"), settings),
         ["convert", pal8, "out.bmp", "--profile", "big.ini"], 0, "",
         {"big.ini": (digest_big(settings), 0o644), "out.bmp": (reference["rle"], 0o644)},
         FLAT_KB, {}),
        ("setup of a 200 MB settings file", lambda d: write_big(os.path.join(d, "big.ini"), settings),
         ["--dialog-input", "click 102; ok", "setup", "--profile", "big.ini"], 0, "",
         {"big.ini": (digest_big(settings.replace(b"=RLE", b"=OS2")), 0o644)}, FLAT_KB, {}),
        ("a read-only settings file", lambda d: (open(os.path.join(d, "ro.ini"), "wb").write(settings),
                                                 os.chmod(os.path.join(d, "ro.ini"), 0o444)),
         ["--dialog-input", "click 102; ok", "setup", "--profile", "ro.ini"], 1,
         "ro.ini: the settings file is read-only; not saved", {"ro.ini": (settings, 0o444)}, None, {}),
        ("a cancel on a read-only settings file",
         lambda d: (open(os.path.join(d, "ro.ini"), "wb").write(settings),
                    os.chmod(os.path.join(d, "ro.ini"), 0o444)),
         ["--dialog-input", "cancel", "setup", "--profile", "ro.ini"], 0, "",
         {"ro.ini": (settings, 0o444)}, None, {}),
        ("a failed save", None,
         ["--dialog-input", "click 102; ok", "setup", "--profile", "missing/s.ini"], 1,
         "missing/s.ini: No such file or directory; not saved", {}, None, {}),
        ("a read-only output", lambda d: (open(os.path.join(d, "out.bmp"), "wb").write(b"old"),
                                          os.chmod(os.path.join(d, "out.bmp"), 0o444)),
         ["convert", pal8, "out.bmp"], 1, "out.bmp: read-only; not replaced",
         {"out.bmp": (b"old", 0o444)}, None, {}),
        ("another user's output, not writable by this one",
         lambda d: open(os.path.join(d, "out.bmp"), "wb").write(b"old"),
         ["convert", pal8, "out.bmp"], 1, "out.bmp: read-only; not replaced",
         {"out.bmp": (b"old", 0o644)}, None, {"root": True, "as-nobody": True}),
        ("convert in place", lambda d: open(os.path.join(d, "a.bmp"), "wb").write(pal8_bytes),
         ["convert", "a.bmp", "a.bmp"], 0, "", {"a.bmp": (win, 0o644)}, None, {}),
        ("-o . over its own inputs",
         lambda d: [open(os.path.join(d, n), "wb").write(pal8_bytes) for n in ("a.bmp", "b.bmp")],
         ["convert", "-o", ".", "a.bmp", "b.bmp"], 0, "",
         {"a.bmp": (win, 0o644), "b.bmp": (win, 0o644)}, None, {}),
        ("an output name of 250 bytes", None, ["convert", pal8, "n" * 246 + ".bmp"], 0, "",
         {"n" * 246 + ".bmp": (win, 0o644)}, None, {}),
        ("an output name of 255 bytes over an old file",
         lambda d: open(os.path.join(d, "n" * 251 + ".bmp"), "wb").write(b"old"),
         ["convert", pal8, "n" * 251 + ".bmp"], 0, "", {"n" * 251 + ".bmp": (win, 0o644)}, None,
         {}),
        ("an output name of 127 two-byte characters", None,
         ["convert", pal8, "é" * 125 + ".bmp"], 0, "", {"é" * 125 + ".bmp": (win, 0o644)}, None,
         {}),
        ("a replaced output synced before its rename, its folder after",
         lambda d: open(os.path.join(d, "out.bmp"), "wb").write(b"old"),
         ["convert", pal8, "out.bmp"], 0, "", {"out.bmp": (win, 0o644)}, None,
         {"calls": ["fsync", "rename", "fsync"]}),
        ("a new output not synced", None, ["convert", pal8, "out.bmp"], 0, "",
         {"out.bmp": (win, 0o644)}, None, {"calls": ["rename"]}),
        # The endless inputs are 64 MB long, so that a build without the bound cannot fill a disk.
        ("info - on endless zeros", None, ["info", "-"], 1, "tavrin: -: not a BMP file", {},
         FLAT_KB, {"stdin": lambda: [bytes(1 << 16)] * 1024}),
        ("convert - on endless zeros", None, ["convert", "-", "out.bmp"], 1,
         "tavrin: -: not a BMP file", {}, FLAT_KB, {"stdin": lambda: [bytes(1 << 16)] * 1024}),
        ("a BMP through a pipe", None, ["convert", "-", "out.bmp"], 0, "",
         {"out.bmp": (win, 0o644)}, None, {"stdin": lambda: [pal8_bytes]}),
        ("info of a BMP and more through a pipe", None, ["info", "-"], 0, "", {}, None,
         {"stdin": lambda: [pal8_bytes, bytes(1 << 20)]}),
        ("a BMP and more through a pipe", None, ["convert", "-", "out.bmp"], 1,
         "tavrin: -: standard input goes on past the 9254 bytes that its header allows", {},
         None, {"stdin": lambda: [pal8_bytes, b"\0"]}),
        ("the 54-byte huge header and endless zeros through a pipe", None,
         ["convert", "-", "out.bmp"], 1,
         "-: 65532 x 65535 is more than the limit of 178956970 pixels", {}, FLAT_KB,
         {"stdin": lambda: [huge] + [bytes(1 << 16)] * 1024}),
        ("an RLE header and endless end-of-line codes through a pipe", None,
         ["convert", "-", "out.bmp"], 1,
         "tavrin: -: standard input goes on past the 2005080 bytes that its header allows", {},
         FLAT_KB, {"stdin": lambda: [bmp_header(1000, 1000, 8, 1, 256, b"")] +
                                   [bytes(1 << 16)] * 1024}),
        ("info to a full standard output", None, ["info", pal8], 1,
         "tavrin: standard output: No space left on device", {}, None, {"stdout": "/dev/full"}),
        ("info --json to a full standard output", None, ["info", "--json", pal8], 1,
         "tavrin: standard output: No space left on device", {}, None, {"stdout": "/dev/full"}),
        ("--version to a full standard output", None, ["--version"], 1,
         "tavrin: standard output: No space left on device", {}, None, {"stdout": "/dev/full"}),
        ("--help to a full standard output", None, ["--help"], 1,
         "tavrin: standard output: No space left on device", {}, None, {"stdout": "/dev/full"}),
        ("a picture to a full standard output", None, ["convert", pal8, "-"], 1,
         "No space left on device", {}, None, {"stdout": "/dev/full"}),
        ("info into a broken pipe, SIGPIPE ignored", None, ["info", pal8], 1,
         "tavrin: standard output: Broken pipe", {}, None, {"stdout": "broken"}),
        ("--help into a broken pipe, SIGPIPE ignored", None, ["--help"], 1,
         "tavrin: standard output: Broken pipe", {}, None, {"stdout": "broken"}),
        # 9 MB out: written from the output's second thread, whose failures must come out alike.
        ("a large picture to a full standard output", write_big8,
         ["convert", "big.bmp", "-"], 1, "No space left on device",
         {"big.bmp": (pieces_digest(big8_pieces()), 0o644)}, None, {"stdout": "/dev/full"}),
        ("a large picture into a broken pipe, SIGPIPE ignored", write_big8,
         ["convert", "big.bmp", "-"], 1, "Broken pipe",
         {"big.bmp": (pieces_digest(big8_pieces()), 0o644)}, None, {"stdout": "broken"}),
    ]
    if args.png:
        cases += [
            ("planted symlink at the old PNG temporary name",
             lambda d: (open(os.path.join(d, "victim.txt"), "wb").write(b"victim\n"),
                        os.symlink("victim.txt", os.path.join(d, "out.png.tmp"))),
             ["import", pal8, "out.png"], 0, "",
             None, None, {"same": ("victim.txt", b"victim\n")}),
            ("SIGTERM during import",
             lambda d: (open(os.path.join(d, "bomb.bmp"), "wb").write(bomb),
                        open(os.path.join(d, "out.png"), "wb").write(b"old")),
             ["import", "--max-pixels", "0", "bomb.bmp", "out.png"], -signal.SIGTERM, "",
             {"bomb.bmp": (bomb, 0o644), "out.png": (b"old", 0o644)}, None,
             {"kill": temporary_exists}),
            ("the 54-byte huge header, import",
             lambda d: open(os.path.join(d, "huge.bmp"), "wb").write(huge),
             ["import", "--max-pixels", "0", "huge.bmp", "out.png"], 1, "huge.bmp: row 2: the file ends 536862720 bytes before",
             {"huge.bmp": (huge, 0o644)}, FLAT_KB, {}),
            ("the RLE bomb imported in flat memory",
             lambda d: open(os.path.join(d, "bomb.bmp"), "wb").write(bomb),
             ["import", "--max-pixels", "0", "bomb.bmp", "out.png"], 0, "", None, FLAT_KB,
             {"png": ("out.png", 65532, 3000)}),
            ("export with the settings file /dev/zero", None,
             ["export", "in.png", "out.bmp", "--profile", "/dev/zero"], 0, "", None, FLAT_KB,
             {"png-input": True}),
        ]
        # Pictures that claim more than they hold, or hold more than the picture needs.
        picture16 = png_16x16()
        with tempfile.TemporaryDirectory() as quiet:
            subprocess.run(program + ["export", "-", os.path.join(quiet, "16.bmp")],
                           input=picture16, check=True, capture_output=True)
            bmp16 = open(os.path.join(quiet, "16.bmp"), "rb").read()
        short = png_header(13000, 13000) + png_chunk(b"IDAT", zlib.compress(b"\0" * 1000)[:40])
        giant = png_header(16, 16) + struct.pack(">I", 0x7FFFFFF0) + b"IDAT"
        idat256 = png_header(16, 16) + struct.pack(">I", 256 << 20) + b"IDAT" + b"\0" * 100
        assert len(giant) == 41 and len(idat256) == 141 and len(short) < 100
        def given(data):
            return lambda d: open(os.path.join(d, "in.png"), "wb").write(data)
        def given_pieces(pieces):
            return lambda d: open(os.path.join(d, "in.png"), "wb").writelines(pieces())
        behind = lambda: png_16x16_pieces(4 << 30)  # noqa: E731
        cases += [
            ("export of a 41-byte PNG claiming a 2 GB chunk", given(giant),
             ["export", "in.png", "out.bmp"], 1, "in.png: the file is truncated",
             {"in.png": (giant, 0o644)}, FLAT_KB, {}),
            ("export of a 141-byte PNG declaring a 256 MB IDAT", given(idat256),
             ["export", "in.png", "out.bmp"], 1, "in.png: the file is truncated",
             {"in.png": (idat256, 0o644)}, FLAT_KB, {}),
            ("export of a 13000 x 13000 PNG of %d bytes" % len(short), given(short),
             ["export", "in.png", "out.bmp"], 1, "in.png: ", {"in.png": (short, 0o644)},
             FLAT_KB, {}),
            ("export of a PNG with a 100 MB text chunk", given_pieces(text_png_pieces),
             ["export", "in.png", "out.bmp"], 0, "",
             {"in.png": (pieces_digest(text_png_pieces()), 0o644), "out.bmp": (bmp16, 0o644)},
             FLAT_KB, {}),
            ("export of a 16 x 16 PNG whose compressed data goes on for 4 GB",
             given_pieces(behind), ["export", "in.png", "out.bmp"], 0,
             "in.png: warning: compressed data after the last row was left unread",
             {"in.png": (pieces_digest(behind()), 0o644), "out.bmp": (bmp16, 0o644)}, FLAT_KB,
             {}),
            ("export of a 13000 x 13000 RGBA PNG", given_pieces(rgba_png_pieces),
             ["export", "in.png", "out.bmp"], 0,
             "in.png: warning: transparency dropped, a BMP file has no alpha",
             {"in.png": (pieces_digest(rgba_png_pieces()), 0o644),
              "out.bmp": (rgba_bmp_digest(), 0o644)}, FLAT_KB, {}),
            ("--max-pixels above 2^64 - 1", given(picture16),
             ["export", "in.png", "out.bmp", "--max-pixels", "18446744073709551616"], 2,
             "--max-pixels: must be at most 18446744073709551615", {"in.png": (picture16, 0o644)},
             None, {}),
        ]
        on_windows |= {"export of a 41-byte PNG claiming a 2 GB chunk",
                       "export of a 141-byte PNG declaring a 256 MB IDAT",
                       "export of a 13000 x 13000 PNG of %d bytes" % len(short),
                       "export of a PNG with a 100 MB text chunk", "--max-pixels above 2^64 - 1",
                       "export of a 13000 x 13000 RGBA PNG"}
        # Every critical chunk claiming each of these lengths, on both builds.
        for kind in (b"IHDR", b"PLTE", b"IDAT", b"IEND"):
            for length in (0, 1, 0x7FFFFFF0, 0xFFFFFFFF):
                data = png_claiming(kind, length)
                name = "export with %s claiming %#x bytes" % (kind.decode(), length)
                cases.append((name, given(data), ["export", "in.png", "out.bmp"], 1, "in.png: ",
                              {"in.png": (data, 0o644)}, FLAT_KB, {}))
                on_windows.add(name)

    failures = 0
    ran = 0
    os.umask(0o022)
    for index, (name, prepare, arguments, code, message, after, memory, extra) in enumerate(cases):
        if args.windows and name not in on_windows:
            continue
        if args.windows:
            memory = None
            # The Windows C runtime gives no reason for a failed write to standard output.
            message = message.replace("standard output: No space left on device",
                                      "standard output: write error")
        if extra.get("root") and os.geteuid() != 0:
            print("skip %s: needs root for mknod" % name)
            continue
        ran += 1
        folder = os.path.join(root, "case%02d" % index)
        os.mkdir(folder)
        if prepare:
            prepare(folder)
        if extra.get("png-input"):
            subprocess.run(program + ["import", pal8, os.path.join(folder, "in.png")], check=True)
        got = []
        reader = None
        for pipe_name in [n for n in ("fifo",) if n in extra]:
            reader = fifo_reader(folder, pipe_name, got)
        watched = program
        if extra.get("as-nobody"):
            # Run as nobody in a folder that nobody may write, over a file of root's.
            if not shutil.which("setpriv"):
                print("skip %s: needs setpriv" % name)
                continue
            nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            if subprocess.run(nobody + program + ["--version"], capture_output=True).returncode:
                print("skip %s: nobody cannot run the program where it is" % name)
                continue
            os.chmod(root, 0o755)
            os.chmod(folder, 0o777)
            watched = nobody + program
        if "calls" in extra:
            if not shutil.which("strace"):
                print("skip %s: needs strace" % name)
                continue
            trace = os.path.join(root, "trace%02d" % index)
            watched = ["strace", "-f", "-qq", "-o", trace, "-e",
                       "trace=fsync,fdatasync,sync_file_range,rename,renameat,renameat2"] + program
        status, err, peak = run(watched, arguments, folder, kill_when=extra.get("kill"),
                                stdout=extra.get("stdout"), stdin=extra.get("stdin"))
        if reader:
            reader.join(timeout=30)
        problems = []
        if status != code:
            problems.append("exit %d, not %d" % (status, code))
        if message and message not in err:
            problems.append("stderr %r lacks %r" % (err.strip(), message))
        if memory is not None and peak > memory:
            problems.append("peak memory %d KB, more than %d KB" % (peak, memory))
        skip = {"in.png"} if extra.get("png-input") else set()
        state = Folder.snapshot(folder, skip)
        if after is not None and state != after:
            problems.append("left %s" % {k: (v if len(repr(v)) < 80 else repr(v)[:60] + "...")
                                         for k, v in state.items()})
        if "calls" in extra:
            calls = [m.group(1) for m in map(re.compile(r"^\d+\s+(\w+)\(").match,
                                             open(trace).read().splitlines()) if m]
            if calls != extra["calls"]:
                problems.append("calls %s, not %s" % (calls, extra["calls"]))
        if "fifo" in extra and got != [extra["fifo"]]:
            problems.append("the FIFO's reader got other bytes")
        if "size" in extra:
            file, size = extra["size"]
            if os.path.getsize(os.path.join(folder, file)) != size:
                problems.append("%s is not %d bytes" % (file, size))
        if "png" in extra:
            file, width, height = extra["png"]
            head = open(os.path.join(folder, file), "rb").read(24)
            if head[:8] != b"\x89PNG\r\n\x1a\n" or struct.unpack(">II", head[16:24]) != (width, height):
                problems.append("%s is not a %d x %d PNG" % (file, width, height))
        if "same" in extra:
            file, content = extra["same"]
            if open(os.path.join(folder, file), "rb").read() != content:
                problems.append("%s was changed" % file)
        if any(n.endswith(".tavrin") for n in os.listdir(folder)):
            problems.append("a temporary file was left")
        if problems:
            failures += 1
            print("FAIL %s: %s" % (name, "; ".join(problems)))
        else:
            print("ok   %s" % name if args.windows else "ok   %s (peak %d KB)" % (name, peak))
        subprocess.run(["rm", "-rf", folder])
    if not args.windows:
        for failed, count in (interrupts(program, root, args.png),
                              pipes(program, args.corpus, root)):
            failures += failed
            ran += count
    subprocess.run(["rm", "-rf", root])
    print("%d of %d cases failed" % (failures, ran) if failures else "all %d cases passed" % ran)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
