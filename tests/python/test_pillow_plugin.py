"""tavrin.pillow: the forms Pillow cannot write, RLE files read right, and Pillow left alone
everywhere else."""
import os
import pathlib
import subprocess
import sys
import warnings

import pytest
from PIL import BmpImagePlugin, Image

import tavrin
import tavrin.pillow
from conftest import (corpus_path, image_rgb, import_rgb, picture_rgb, pillow_own_rgb,
                      tavrin_program)

FORMS = ["win", "rle", "os2"]
RLE_CODE = {4: 2, 8: 1}


def sample(mode):
    """A picture of an odd width in `mode`, with runs and noise for every encoder path."""
    rgb = Image.merge("RGB", [Image.linear_gradient("L").resize((37, 13)),
                              Image.radial_gradient("L").resize((37, 13)),
                              Image.effect_noise((37, 13), 60)])
    rgb.paste((10, 200, 30), (5, 2, 30, 6))
    return {
        "RGB": lambda: rgb,
        "P16": lambda: rgb.quantize(16),
        "P256": lambda: rgb.quantize(256),
        "L": lambda: rgb.convert("L"),
        "1": lambda: rgb.convert("L").convert("1"),
        "RGBA": lambda: rgb.convert("RGBA"),
        "LA": lambda: rgb.convert("LA"),
        "I16": lambda: rgb.convert("L").convert("I").point(lambda v: v * 257 + 3),
    }[mode]()


# mode, bits written
DEPTHS = [("1", 1), ("P16", 4), ("P256", 8), ("L", 8), ("RGB", 24)]


@pytest.mark.parametrize("mode,bits", DEPTHS)
@pytest.mark.parametrize("form", FORMS)
def test_every_form_and_depth(mode, bits, form, tmp_path):
    image = sample(mode)
    path = str(tmp_path / "a.bmp")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        image.save(path, form=form)
    said = [str(w.message) for w in caught if issubclass(w.category, tavrin.TavrinWarning)]
    rle = form == "rle" and bits in (4, 8)
    assert said == ([] if rle or form != "rle" else
                    ["RLE needs a 4- or 8-bit picture; written without compression"])
    report = tavrin.info(path)
    assert report["bitsPerPixel"] == bits
    assert report["compressionCode"] == (RLE_CODE[bits] if rle else 0)
    assert report["headerSize"] == (12 if form == "os2" else 40)
    want = image_rgb(image)
    assert picture_rgb(tavrin.read(path)) == want
    with Image.open(path) as back:
        assert image_rgb(back) == want
    if not (rle and bits == 4):
        assert pillow_own_rgb(path) == want


# Rows whole words long are taken where Pillow keeps them, unless they lie in more than one of
# its blocks (16 MiB each); other widths are copied with their padding.
@pytest.mark.parametrize("mode", ["L", "P"])
@pytest.mark.parametrize("size,in_place", [((36, 13), True), ((4, 1), True), ((38, 13), False),
                                           ((4096, 4200), False)])
@pytest.mark.parametrize("form", ["win", "rle"])
def test_rows_where_pillow_keeps_them(mode, size, in_place, form, tmp_path):
    image = Image.effect_noise(size, 60)
    image.paste(77, (1, 0, size[0] // 2, 1))
    if mode == "P":
        image = image.convert("P")
    assert (tavrin.pillow._own_rows(image) is not None) == in_place
    path = str(tmp_path / "a.bmp")
    image.save(path, form=form)
    picture = tavrin.read(path)
    rows = bytes(picture.rows)
    assert b"".join(rows[y * picture.stride:y * picture.stride + size[0]]
                    for y in range(size[1])) == image.tobytes()
    with Image.open(path) as back:
        assert back.tobytes() == image.tobytes()


# A palette of at most 16 entries is written in 4 bits only when no index passes 15; the index
# past it is kept in 8 bits, as an index with no entry.
@pytest.mark.parametrize("largest,bits", [(15, 4), (16, 8), (255, 8)])
def test_small_palette_depth_by_its_indices(largest, bits, tmp_path):
    image = Image.frombytes("P", (6, 3), bytes([0, 1, 2, 3, 4, 5] * 2 + [5, 4, 3, 2, 1, largest]))
    image.putpalette(bytes(range(3 * 16)))
    path = str(tmp_path / "a.bmp")
    image.save(path, form="rle")
    picture = tavrin.read(path)
    assert picture.bits == bits
    assert picture.to_numpy().tolist()[2][5] == largest


@pytest.mark.parametrize("mode", ["RGB", "RGBA", "L", "LA", "P16", "P256", "1", "I16"])
@pytest.mark.parametrize("form", FORMS)
def test_modes_converted_as_export_converts(mode, form, tmp_path):
    image = sample(mode)
    png, ours, theirs = (str(tmp_path / n) for n in ("a.png", "ours.bmp", "theirs.bmp"))
    image.save(png)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        image.save(ours, form=form)
    done = tavrin_program("export", png, theirs, "--form", form)
    assert done.returncode == 0, done.stderr
    assert pathlib.Path(ours).read_bytes() == pathlib.Path(theirs).read_bytes()
    said = [str(w.message) for w in caught if issubclass(w.category, tavrin.TavrinWarning)]
    warned = [line.split(": warning: ", 1)[1] for line in done.stderr.splitlines()
              if ": warning: " in line]
    assert said == warned


def test_without_form_pillow_writes(tmp_path):
    image = sample("P256")
    with_plugin = tmp_path / "with.bmp"
    image.save(with_plugin, dpi=(300, 300))
    png = tmp_path / "a.png"
    image.save(png)
    without = tmp_path / "without.bmp"
    code = ("from PIL import Image; Image.open(%r).save(%r, dpi=(300, 300))" %
            (str(png), str(without)))
    subprocess.run([sys.executable, "-c", code], check=True)
    assert with_plugin.read_bytes() == without.read_bytes()


def test_only_rle_files_go_through_tavrin(tmp_path):
    for name in ("pal8.bmp", "rgb24.bmp", "pal8os2.bmp", "rgb16-565.bmp"):
        with Image.open(corpus_path("good", name)) as image:
            assert type(image) is BmpImagePlugin.BmpImageFile
    for name in ("pal8rle.bmp", "pal4rle.bmp"):
        path = corpus_path("good", name)
        with Image.open(path) as image:
            assert isinstance(image, tavrin.pillow.TavrinRleImageFile)
            assert image.format == "BMP"
            assert image_rgb(image) == import_rgb(path, tmp_path)
    # A top-down RLE file, which the module refuses, is left to Pillow.
    with Image.open(corpus_path("bad", "rletopdown.bmp")) as image:
        assert type(image) is BmpImagePlugin.BmpImageFile


def rle4_file(width, height, codes, palette):
    """An RLE-4 BMP file of `codes` (the pixel data as bytes) and 16 palette colours."""
    import struct
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 14 + 40 + len(table)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 2, len(codes), 2835, 2835, 16,
                       0)
    head = b"BM" + struct.pack("<IHHI", offset + len(codes), 0, 0, offset)
    return head + info + table + codes


PALETTE16 = [(i * 16, 255 - i * 16, (i * 97) % 256) for i in range(16)]


def test_rle4_deltas_early_end_and_odd_runs(tmp_path):
    # Bottom row: an absolute run of 3 (odd) then a run of 5 alternating 4 and 5. Then a delta
    # of 3 right and 1 up, a run of 2 of colour 7, the end of that row; the top row an absolute
    # run of 5 and the end of the picture, leaving the rest at colour 0.
    codes = bytes([0, 3, 0x12, 0x30, 5, 0x45, 0, 0,
                   0, 2, 3, 1, 2, 0x77, 0, 0,
                   0, 5, 0x9A, 0xBC, 0xD0, 0, 0, 1])
    width, height = 8, 4
    rows = [[0] * width for _ in range(height)]  # top row first
    rows[3][:8] = [1, 2, 3, 4, 5, 4, 5, 4]
    rows[1][3:5] = [7, 7]
    rows[0][:5] = [9, 10, 11, 12, 13]
    want = bytes(c for row in rows for i in row for c in PALETTE16[i])
    path = tmp_path / "rle4.bmp"
    path.write_bytes(rle4_file(width, height, codes, PALETTE16))
    with Image.open(path) as image:
        assert image.mode == "P" and image.info["compression"] == 2
        assert image_rgb(image) == ((width, height), want)
    assert picture_rgb(tavrin.read(path)) == ((width, height), want)
    # Pillow's own reader gets these wrong.
    assert pillow_own_rgb(str(path)) != ((width, height), want)


def test_rle_files_pillow_reads_wrongly(tmp_path):
    path = corpus_path("good", "pal4rle.bmp")
    with Image.open(path) as image:
        assert image_rgb(image) == import_rgb(path, tmp_path)
    assert pillow_own_rgb(path) != import_rgb(path, tmp_path)


def test_dpi_both_ways(tmp_path):
    image = sample("P256")
    path = tmp_path / "a.bmp"
    image.save(path, form="rle", dpi=(300, 150))
    report = tavrin.info(str(path))
    # The module keeps whole pixels per centimetre.
    assert (report["xPixelsPerMetre"], report["yPixelsPerMetre"]) == (11800, 5900)
    with Image.open(path) as back:
        assert back.info["dpi"] == pytest.approx((11800 / 39.3701, 5900 / 39.3701))
    image.info["dpi"] = (72, 72)
    image.save(path, form="win")
    assert tavrin.info(str(path))["xPixelsPerMetre"] == 2800
    del image.info["dpi"]
    image.save(path, form="os2")
    assert tavrin.read(path).dpi is None


def test_cut_rle_files_on_load(tmp_path):
    data = pathlib.Path(corpus_path("good", "pal8rle.bmp")).read_bytes()
    path = tmp_path / "short.bmp"
    # Cut inside the pixel data: the rows past the end are filled, with the program's warning.
    path.write_bytes(data[:len(data) // 2])
    with Image.open(path) as image:
        with pytest.warns(tavrin.TavrinWarning, match="rows filled with index 0"):
            image.load()
        assert image.getpixel((0, 0)) == 0
    # No pixel data at all: no picture, with the program's words.
    offset = int.from_bytes(data[10:14], "little")
    path.write_bytes(data[:offset])
    done = tavrin_program("convert", str(path), str(tmp_path / "out.bmp"))
    with Image.open(path) as image:
        with pytest.warns(tavrin.TavrinWarning):
            with pytest.raises(tavrin.Error) as failed:
                image.load()
    assert done.stderr.splitlines()[-1] == "tavrin: %s: %s" % (path, failed.value.reason)
