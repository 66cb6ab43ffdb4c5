"""What the Python package's tests share: the corpus, the tavrin program, pixels compared as RGB.

Run by CTest against the built tree: TAVRIN_HOST_LIBRARY names the library, TAVRIN_PROGRAM the
program, TAVRIN_CORPUS_DIR the corpus (tests that need it skip without it). A run in which no
test passed fails, so that a broken collection cannot pass unnoticed.
"""
import os
import subprocess

import pytest

CORPUS = os.environ.get("TAVRIN_CORPUS_DIR", "")
PROGRAM = os.environ.get("TAVRIN_PROGRAM", "tavrin")
# The module refuses these (108- and 124-byte headers).
REFUSED = {"pal8v4.bmp", "pal8v5.bmp"}
# Originals that Pillow 9.4 decodes wrongly or not at all.
NOT_PILLOW = {"pal4rle.bmp", "rgb32bf.bmp"}


def corpus_files(folder):
    path = os.path.join(CORPUS, folder)
    return sorted(os.listdir(path)) if os.path.isdir(path) else []


def corpus_path(folder, name):
    path = os.path.join(CORPUS, folder, name)
    if not os.path.isfile(path):
        pytest.skip("no corpus at " + CORPUS)
    return path


def tavrin_program(*args):
    return subprocess.run([PROGRAM] + list(args), capture_output=True, text=True)


def picture_rgb(picture):
    """(size, RGB bytes) of a tavrin.Picture, its indices looked up in its palette."""
    out = bytearray()
    for y in range(picture.height):
        row = picture.rows[y * picture.stride:(y + 1) * picture.stride]
        if picture.bits == 24:
            for x in range(picture.width):
                b, g, r = row[3 * x:3 * x + 3]
                out += bytes((r, g, b))
            continue
        per_byte = 8 // picture.bits
        mask = (1 << picture.bits) - 1
        for x in range(picture.width):
            shift = 8 - picture.bits * (x % per_byte + 1)
            out += bytes(picture.palette[(row[x // per_byte] >> shift) & mask])
    return (picture.width, picture.height), bytes(out)


def image_rgb(image):
    return image.size, image.convert("RGB").tobytes()


def pillow_own_rgb(path):
    """The pixels Pillow's own BMP reader gives, whatever plugin is registered."""
    from PIL import BmpImagePlugin
    with open(path, "rb") as f:
        image = BmpImagePlugin.BmpImageFile(f)
        image.load()
        return image_rgb(image)


def import_rgb(path, tmp_path):
    """The pixels of `tavrin import` of `path`, read from its PNG by Pillow."""
    from PIL import Image
    png = os.path.join(tmp_path, os.path.basename(path) + ".png")
    done = tavrin_program("import", path, png)
    assert done.returncode == 0, done.stderr
    with Image.open(png) as image:
        return image_rgb(image)


def pytest_sessionfinish(session, exitstatus):
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    passed = len(reporter.stats.get("passed", [])) if reporter else 0
    if exitstatus == 0 and passed == 0:
        session.exitstatus = 1
