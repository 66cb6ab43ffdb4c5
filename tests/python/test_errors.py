"""Failures: broken files, wrong arguments and unwritable places give tavrin.Error with the
program's words, never a crash."""
import io
import os
import pathlib
import warnings

import pytest
from PIL import Image

import tavrin
import tavrin.pillow
from conftest import corpus_files, corpus_path, tavrin_program


@pytest.mark.parametrize("name", corpus_files("bad"))
def test_bad_files_fail_as_convert_does(name, tmp_path):
    path = corpus_path("bad", name)
    done = tavrin_program("convert", path, str(tmp_path / "out.bmp"))
    if done.returncode == 0:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            picture = tavrin.read(path)
        assert len(picture.rows) == picture.stride * picture.height
        assert ["tavrin: %s: warning: %s" % (path, w.message) for w in caught] == \
            done.stderr.splitlines()
        return
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(tavrin.Error) as failed:
            tavrin.read(path)
    assert ["tavrin: %s: warning: %s" % (path, w.message) for w in caught] + [
        "tavrin: %s: %s" % (path, failed.value.reason)] == done.stderr.splitlines()
    assert failed.value.filename == path


@pytest.mark.parametrize("cut", [0, 13, 20, 54, 300, 1078, 1100, 5000])
def test_cut_files_from_memory_as_convert_reads_them(cut, tmp_path):
    data = pathlib.Path(corpus_path("good", "pal8rle.bmp")).read_bytes()[:cut]
    path = tmp_path / "cut.bmp"
    path.write_bytes(data)
    done = tavrin_program("convert", str(path), str(tmp_path / "out.bmp"))
    said = [line.replace("tavrin: %s: " % path, "") for line in done.stderr.splitlines()]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            picture = tavrin.read(io.BytesIO(data))
            failure = None
        except tavrin.Error as error:
            failure = error.reason
    # The program's warnings, then its failure if it failed.
    assert ["warning: " + str(w.message) for w in caught] + ([failure] if failure else []) == said
    assert (failure is None) == (done.returncode == 0)
    if failure is None:
        # The rows past the data's end are filled.
        assert picture.rows[:picture.stride] == bytes(picture.stride)


def _changed_palette(palette):
    picture = tavrin.Picture(1, 1, 8, bytes(4), palette=[(0, 0, 0)] * 256)
    picture.palette = palette
    return picture


def test_palette_numbers():
    """Entries of any whole-number kind are taken as ints, floats as int() takes them."""
    numpy = pytest.importorskip("numpy")
    for palette in ([(1, 2, 3)], [numpy.array([1, 2, 3], numpy.uint8)], [(1.7, 2.0, 3)],
                    [[1, 2, 3]], [b"\x01\x02\x03"], ((c for c in (1, 2, 3)),)):
        assert tavrin.Picture(1, 1, 8, bytes(4), palette=palette).palette == [(1, 2, 3)]


@pytest.mark.parametrize("call,words", [
    (lambda: tavrin.read(42), "read takes a path or a binary file"),
    (lambda: tavrin.read(io.StringIO("BM")), "binary mode"),
    (lambda: tavrin.read("/no/such/file.bmp"), "No such file or directory"),
    (lambda: tavrin.read("/"), "Is a directory"),
    (lambda: tavrin.write("x.bmp", tavrin.Picture(1, 1, 8, bytes(4)), form="jpeg"),
     "unknown form 'jpeg'"),
    (lambda: tavrin.write("x.bmp", "pixels"), "write takes a tavrin.Picture"),
    (lambda: tavrin.write(42, tavrin.Picture(1, 1, 8, bytes(4))), "write takes a path"),
    (lambda: tavrin.Picture(2, 2, 16, bytes(16)), "16 bits per pixel"),
    (lambda: tavrin.Picture(3, 2, 24, bytes(16)), "16 bytes of rows, 12 x 2 needs 24"),
    (lambda: tavrin.Picture(3, 2, 24, bytes(24), stride=8), "stride of 8 bytes is less"),
    (lambda: tavrin.Picture(1, 1, 8, bytes(4), palette=[(1, 2, 300)]), "palette"),
    (lambda: tavrin.Picture(1, 1, 8, bytes(4), palette=[(1, 2), (3, 4, 5, 6)]), "palette"),
    (lambda: tavrin.Picture(1, 1, 8, bytes(4), palette=[(0, 0, 0)] * 257), "palette"),
    (lambda: tavrin.Picture(1, 1, 8, bytes(4), palette=[(1, "a", 2)]), "palette"),
    (lambda: tavrin.write("x.bmp", _changed_palette([(0, 0, 0)] * 300)), "palette"),
    (lambda: tavrin.write("x.bmp", _changed_palette([(-1, 0, 0)])), "palette"),
    (lambda: tavrin.info(42), "info takes a path"),
    (lambda: tavrin.info("/no/such/file.bmp"), "No such file or directory"),
    (lambda: Image.new("P", (2, 2)).save(io.BytesIO(), "BMP", form="png"), "unknown form"),
])
def test_bad_arguments(call, words):
    with pytest.raises(tavrin.Error, match=words.replace("(", r"\(")):
        call()


def test_argument_errors_are_value_errors():
    with pytest.raises(ValueError):
        tavrin.Picture(1, 1, 2, bytes(4))


@pytest.mark.parametrize("where,words", [
    ("/no/such/folder/a.bmp", "No such file or directory"),
    ("/", "not a regular file|Is a directory|refused"),
])
def test_unwritable_paths(where, words, tmp_path):
    picture = tavrin.Picture(4, 2, 8, bytes(8), palette=[(0, 0, 0)] * 256)
    with pytest.raises(tavrin.Error, match=words):
        tavrin.write(where, picture)
    done = tavrin_program("convert", corpus_path("good", "pal8.bmp"), where)
    with pytest.raises(tavrin.Error) as failed:
        tavrin.write(where, picture)
    assert done.stderr.strip() == "tavrin: %s: %s" % (where, failed.value.reason)


def test_read_only_folder(tmp_path):
    if os.geteuid() == 0:
        # root writes anywhere; a file inside a regular file's name cannot be made by anyone.
        target = tmp_path / "file" / "a.bmp"
        (tmp_path / "file").write_bytes(b"")
    else:
        (tmp_path / "ro").mkdir(mode=0o555)
        target = tmp_path / "ro" / "a.bmp"
    with pytest.raises(tavrin.Error):
        tavrin.write(target, tavrin.Picture(1, 1, 24, bytes(4)))
    assert not os.path.exists(target)


def test_failed_save_leaves_the_file_object_alone():
    out = io.BytesIO()
    with pytest.raises(tavrin.Error):
        tavrin.write(out, tavrin.Picture(1, 1, 8, bytes(4)), form="bad")
    assert out.getvalue() == b""
