"""tavrin.read and tavrin.write over the corpus, against Pillow and the tavrin program."""
import contextlib
import io
import json
import pathlib
import warnings

import pytest

import tavrin
from conftest import (NOT_PILLOW, REFUSED, corpus_files, corpus_path, import_rgb, picture_rgb,
                      pillow_own_rgb, tavrin_program)

GOOD = corpus_files("good")
READ = [name for name in GOOD if name not in REFUSED]
FORMS = ["win", "rle", "os2"]


@pytest.mark.parametrize("name", READ)
def test_read_matches_pillow_and_import(name, tmp_path):
    path = corpus_path("good", name)
    picture = tavrin.read(path)
    assert picture.bits in (1, 4, 8, 24)
    assert picture.stride == (picture.width * picture.bits + 31) // 32 * 4
    assert len(picture.rows) == picture.stride * picture.height
    assert len(picture.palette) == (1 << picture.bits if picture.bits <= 8 else 0)
    got = picture_rgb(picture)
    assert got == import_rgb(path, tmp_path)
    if name not in NOT_PILLOW:
        theirs = pillow_own_rgb(path)
        if name.startswith("rgb16"):
            # The module shifts 5- and 6-bit channels into the high bits, Pillow scales them.
            got, theirs = high_bits(got), high_bits(theirs)
        assert got == theirs


def high_bits(rgb):
    return rgb[0], bytes(value >> 3 for value in rgb[1])


@pytest.mark.parametrize("name", READ)
@pytest.mark.parametrize("form", FORMS)
def test_write_matches_convert(name, form, tmp_path):
    path = corpus_path("good", name)
    picture = tavrin.read(path)
    ours, theirs = tmp_path / "ours.bmp", tmp_path / "theirs.bmp"
    with _maybe_warns(form, picture.bits):
        written = tavrin.write(ours, picture, form=form)
    assert written == (form if form != "rle" or picture.bits in (4, 8) else "win")
    done = tavrin_program("convert", path, str(theirs), "--form", form)
    assert done.returncode == 0, done.stderr
    assert ours.read_bytes() == theirs.read_bytes()
    # Read back by Pillow (which cannot read RLE-4 right) and by the program.
    if not (form == "rle" and picture.bits == 4):
        assert pillow_own_rgb(str(ours)) == picture_rgb(picture)
    assert import_rgb(str(ours), tmp_path) == picture_rgb(picture)


def _maybe_warns(form, bits):
    if form == "rle" and bits not in (4, 8):
        return pytest.warns(tavrin.TavrinWarning, match="RLE needs a 4- or 8-bit picture")
    return contextlib.nullcontext()


@pytest.mark.parametrize("name", ["pal4rle.bmp", "pal8os2.bmp", "rgb24.bmp"])
def test_file_objects_and_paths_agree(name, tmp_path):
    path = corpus_path("good", name)
    by_path = tavrin.read(path)
    with open(path, "rb") as f:
        by_file = tavrin.read(f)
    by_memory = tavrin.read(io.BytesIO(pathlib.Path(path).read_bytes()))
    assert by_path.rows == by_file.rows == by_memory.rows
    assert by_path.palette == by_file.palette and by_path.dpi == by_file.dpi
    warnings.simplefilter("ignore", tavrin.TavrinWarning)
    for form in FORMS:
        target = tmp_path / ("a-" + form + ".bmp")
        tavrin.write(str(target), by_path, form=form)
        memory = io.BytesIO()
        tavrin.write(memory, by_path, form=form)
        with open(tmp_path / "b.bmp", "wb") as f:
            tavrin.write(f, by_path, form=form)
            assert f.tell() == target.stat().st_size
        # A file object further on gets the file after what it holds.
        with open(tmp_path / "c.bmp", "wb") as f:
            f.write(b"head")
            tavrin.write(f, by_path, form=form)
        assert memory.getvalue() == target.read_bytes() == (tmp_path / "b.bmp").read_bytes()
        assert (tmp_path / "c.bmp").read_bytes() == b"head" + target.read_bytes()


def test_resolution_both_ways(tmp_path):
    picture = tavrin.read(corpus_path("good", "pal8nonsquare.bmp"))
    report = tavrin.info(corpus_path("good", "pal8nonsquare.bmp"))
    # The module keeps whole pixels per centimetre.
    assert picture.dpi == pytest.approx((report["xPixelsPerMetre"] // 100 * 100 / 39.3701,
                                         report["yPixelsPerMetre"] // 100 * 100 / 39.3701))
    assert picture.dpi[0] != picture.dpi[1]
    tavrin.write(tmp_path / "d.bmp", tavrin.Picture(2, 1, 24, bytes(8), dpi=(300, 150)))
    back = tavrin.info(str(tmp_path / "d.bmp"))
    assert (back["xPixelsPerMetre"], back["yPixelsPerMetre"]) == (11800, 5900)
    assert tavrin.read(tmp_path / "d.bmp").dpi == pytest.approx((299.72, 149.86), abs=0.01)
    assert tavrin.read(corpus_path("good", "pal8os2.bmp")).dpi is None


def test_info_is_the_programs_report():
    path = corpus_path("good", "pal4rle.bmp")
    done = tavrin_program("info", "--json", path)
    assert tavrin.info(path) == json.loads(done.stdout)[0]
    refused = tavrin.info(corpus_path("bad", "badbitcount.bmp"))
    assert refused["readable"] is False and refused["reason"]


def test_numpy_both_ways(tmp_path):
    np = pytest.importorskip("numpy")
    rgb = tavrin.read(corpus_path("good", "rgb24.bmp"))
    array = rgb.to_numpy()
    assert array.shape == (rgb.height, rgb.width, 3)
    assert array.tobytes() == picture_rgb(rgb)[1]
    for name in ("pal1.bmp", "pal4.bmp", "pal8.bmp"):
        picture = tavrin.read(corpus_path("good", name))
        indices = picture.to_numpy()
        assert indices.shape == (picture.height, picture.width)
        looked_up = np.array(picture.palette, np.uint8)[indices]
        assert looked_up.tobytes() == picture_rgb(picture)[1]
    tavrin.write(tmp_path / "rgb.bmp", array)
    assert picture_rgb(tavrin.read(tmp_path / "rgb.bmp")) == picture_rgb(rgb)
    grey = np.arange(60, dtype=np.uint8).reshape(6, 10)
    tavrin.write(tmp_path / "grey.bmp", grey, form="rle")
    back = tavrin.read(tmp_path / "grey.bmp")
    assert back.bits == 8 and (back.to_numpy() == grey).all()
    assert tavrin.info(str(tmp_path / "grey.bmp"))["compression"] == "RLE-8"
