"""BMP files in every form Tavrin reads and writes: Windows and OS/2 bitmaps of 1 to 32 bits per
pixel, uncompressed, RLE or bit fields, written uncompressed, RLE-8, RLE-4 or as OS/2 bitmaps.

    picture = tavrin.read("photo.bmp")         # a Picture: rows top-down, palette, dpi
    tavrin.write("icon.bmp", picture, form="rle")
    tavrin.info("photo.bmp")                   # the report of `tavrin info --json`

The work is done by the Tavrin module through libtavrin-host; `import tavrin.pillow` makes
Pillow write and read the forms it lacks. Failures raise tavrin.Error with the reason in the
words of the tavrin program.
"""
import ctypes
import itertools
import json
import os
import shutil
import subprocess
import threading
import warnings

from . import _lib

__all__ = ["read", "write", "info", "Picture", "Error", "ArgumentError", "TavrinWarning"]

FORMS = ("win", "rle", "os2")
DEPTHS = (1, 4, 8, 24)
# Pillow's factor between pixels per metre and dots per inch, so that both agree to the unit.
_PER_INCH = 39.3701


class Error(Exception):
    """A file Tavrin cannot read or write, or a call it cannot take. `reason` is the tavrin
    program's words, `filename` the file (or None), `code` the library's code."""

    def __init__(self, reason, filename=None, code=None):
        self.reason = reason
        self.filename = filename
        self.code = code
        super().__init__("%s: %s" % (filename, reason) if filename is not None else reason)


class ArgumentError(Error, ValueError):
    """An argument Tavrin cannot use: an unknown form, a depth it has no rows for, short rows."""


class TavrinWarning(UserWarning):
    """What a write could not keep (RLE asked of a 24-bit picture, alpha dropped, and so on), or
    what a read could not find (rows past the end of the data, filled with index 0)."""


_lock = threading.Lock()
_loaded = None  # (library, module handle)


def _state():
    global _loaded
    with _lock:
        if _loaded is None:
            path = _lib.library_path()
            try:
                lib = _lib.load(path)
            except OSError as error:
                raise Error("cannot load libtavrin-host: %s" % error, code=_lib.ERR_MODULE)
            err = _lib.Error()
            module_path = os.environ.get("TAVRIN_MODULE")
            module = lib.tavrin_module_load(os.fsencode(module_path) if module_path else None,
                                            ctypes.byref(err))
            if not module:
                raise Error(_text(err.message), code=err.code)
            _loaded = (lib, module)
        return _loaded


def _text(raw):
    return raw.decode("utf-8", "replace")


def _row_bytes(width, bits):
    return (width * bits + 31) // 32 * 4


def _palette_entries(palette):
    """`palette` as a list of (r, g, b) tuples of ints, checked."""
    palette = list(palette)
    try:
        # Whole numbers from 0 to 255 are what bytes() takes: one pass in C for the usual case.
        if len(palette) <= 256 and set(map(len, palette)) <= {3}:
            flat = bytes(itertools.chain.from_iterable(palette))
            return list(zip(flat[0::3], flat[1::3], flat[2::3]))
    except (TypeError, ValueError):
        pass
    # Other numbers (floats, numpy scalars of other kinds) as int() takes them.
    try:
        palette = [tuple(int(c) for c in entry) for entry in palette]
    except (TypeError, ValueError):
        palette = None
    if palette is None or len(palette) > 256 or any(
            len(e) != 3 or not all(0 <= c <= 255 for c in e) for e in palette):
        raise ArgumentError("a palette is at most 256 entries of (r, g, b) from 0 to 255")
    return palette


class Picture:
    """A picture as Tavrin delivers and takes it.

    width, height; bits: 1, 4 or 8 (palette indices, packed from the most significant bit
    down) or 24 (blue, green, red); rows: the rows top row first, each `stride` bytes apart (a
    multiple of 4); palette: a list of (r, g, b), 2**bits entries for the palette depths, none
    for 24 bits; dpi: (x, y) or None when the file has no resolution.
    """

    __slots__ = ("width", "height", "bits", "stride", "rows", "palette", "dpi")

    def __init__(self, width, height, bits, rows, stride=None, palette=(), dpi=None):
        if bits not in DEPTHS:
            raise ArgumentError("%r bits per pixel: a picture has 1, 4, 8 or 24" % (bits,))
        if not (isinstance(width, int) and isinstance(height, int)) or width < 0 or height < 0:
            raise ArgumentError("width and height are whole numbers from 0")
        least = _row_bytes(width, bits)
        stride = least if stride is None else stride
        if stride < least:
            raise ArgumentError("a stride of %d bytes is less than a row's %d" % (stride, least))
        if len(memoryview(rows).cast("B")) < stride * height:
            raise ArgumentError("%d bytes of rows, %d x %d needs %d" % (
                len(memoryview(rows).cast("B")), stride, height, stride * height))
        palette = _palette_entries(palette)
        self.width, self.height, self.bits, self.stride = width, height, bits, stride
        self.rows, self.palette = rows, palette
        self.dpi = tuple(dpi) if dpi is not None else None

    def __repr__(self):
        return "<tavrin.Picture %d x %d, %d bits%s>" % (
            self.width, self.height, self.bits,
            ", %d colours" % len(self.palette) if self.bits <= 8 else "")

    def to_numpy(self):
        """The pixels as a numpy array: (height, width) palette indices, or (height, width, 3)
        red, green, blue for 24 bits. Needs numpy."""
        import numpy
        rows = numpy.frombuffer(self.rows, numpy.uint8, self.stride * self.height)
        rows = rows.reshape(self.height, self.stride)
        if self.bits == 24:
            return rows[:, :self.width * 3].reshape(self.height, self.width, 3)[:, :, ::-1].copy()
        if self.bits == 8:
            return rows[:, :self.width].copy()
        if self.bits == 4:
            both = numpy.stack([rows >> 4, rows & 15], axis=2).reshape(self.height, -1)
            return both[:, :self.width].copy()
        return numpy.unpackbits(rows, axis=1)[:, :self.width].copy()

    @classmethod
    def from_numpy(cls, array, dpi=None):
        """A picture of a numpy array of uint8: (height, width) as 8-bit grey, (height, width,
        3) as 24-bit red, green, blue."""
        import numpy
        array = numpy.asarray(array)
        if array.dtype != numpy.uint8 or array.ndim not in (2, 3) or (
                array.ndim == 3 and array.shape[2] != 3):
            raise ArgumentError("an array of uint8 shaped (height, width) or (height, width, 3), "
                                "not %s %s" % (array.dtype, array.shape))
        height, width = array.shape[:2]
        bits = 8 if array.ndim == 2 else 24
        stride = _row_bytes(width, bits)
        rows = numpy.zeros((height, stride), numpy.uint8)
        if bits == 8:
            rows[:, :width] = array
            palette = [(g, g, g) for g in range(256)]
        else:
            rows[:, :width * 3] = array[:, :, ::-1].reshape(height, width * 3)
            palette = []
        return cls(width, height, bits, rows.tobytes(), stride, palette, dpi)


def _is_path(target):
    return isinstance(target, (str, bytes, os.PathLike))


def _name(target):
    return os.fsdecode(target) if _is_path(target) else getattr(target, "name", None)


def _raise(err, filename):
    raise (ArgumentError if err.code == _lib.ERR_ARGUMENT else Error)(
        _text(err.message), filename, err.code)


class _Reader:
    """One read pass: the headers at once, the rows on demand."""

    def __init__(self, source):
        self._lib, module = _state()
        self._data = None  # kept alive while the pass reads it
        self.filename = _name(source)
        err = _lib.Error()
        if _is_path(source):
            handle = self._lib.tavrin_read_path(module, os.fsencode(source), ctypes.byref(err))
        elif hasattr(source, "read"):
            data = source.read()
            if not isinstance(data, (bytes, bytearray, memoryview)):
                raise ArgumentError("read takes a path or a file opened in binary mode")
            self._data = bytes(data)
            handle = self._lib.tavrin_read_memory(module, self._data, len(self._data),
                                                  ctypes.byref(err))
        else:
            raise ArgumentError("read takes a path or a binary file, not %s" %
                                type(source).__name__)
        if not handle:
            _raise(err, self.filename)
        self._handle = handle
        c = self._lib.tavrin_reader_picture(handle).contents
        self.width, self.height, self.bits, self.stride = c.width, c.height, c.bits, c.stride
        self.palette = [tuple(c.palette[i]) for i in range(c.palette_entries)]
        x, y = c.x_pixels_per_metre, c.y_pixels_per_metre
        self.dpi = (x / _PER_INCH, y / _PER_INCH) if x or y else None

    def rows(self):
        rows = bytearray(self.stride * self.height)
        err = _lib.Error()
        buffer = (ctypes.c_char * len(rows)).from_buffer(rows) if rows else None
        try:
            status = self._lib.tavrin_reader_rows(self._handle, buffer, self.stride,
                                                  ctypes.byref(err))
            warning = _text(self._lib.tavrin_reader_warning(self._handle))
        finally:
            self.close()
        # What the headers hold that the pass does not use, and rows filled where the data end
        # early, as the program says them (before its failure, as it does).
        for line in filter(None, warning.split("\n")):
            warnings.warn(TavrinWarning(line), stacklevel=3)
        if status != 0:
            _raise(err, self.filename)
        return rows

    def picture(self):
        return Picture(self.width, self.height, self.bits, self.rows(), self.stride,
                       self.palette, self.dpi)

    def close(self):
        if self._handle:
            self._lib.tavrin_reader_close(self._handle)
            self._handle = None
            self._data = None

    def __del__(self):
        if getattr(self, "_handle", None):
            self.close()


def read(source):
    """Reads a BMP file (a path, or a file object opened in binary mode) into a Picture."""
    return _Reader(source).picture()


def _as_picture(picture):
    if isinstance(picture, Picture):
        return picture
    if hasattr(picture, "__array_interface__") and hasattr(picture, "dtype"):
        return Picture.from_numpy(picture)
    if type(picture).__module__.startswith("PIL."):
        from . import pillow
        return pillow.picture_of(picture)
    raise ArgumentError("write takes a tavrin.Picture, a numpy array or a Pillow image, not %s"
                        % type(picture).__name__)


def _rows_pointer(rows):
    """A pointer to the rows' bytes, and what keeps it valid."""
    if isinstance(rows, bytes):
        return ctypes.cast(ctypes.c_char_p(rows), ctypes.c_void_p), rows
    view = memoryview(rows).cast("B")
    if view.readonly or not view.c_contiguous:
        copy = bytes(view)
        return ctypes.cast(ctypes.c_char_p(copy), ctypes.c_void_p), copy
    array = (ctypes.c_char * len(view)).from_buffer(view)
    return ctypes.cast(array, ctypes.c_void_p), (view, array)


def write(target, picture, form="win"):
    """Writes `picture` (a Picture, a numpy array of uint8, or a Pillow image) as a BMP file to
    `target` (a path, or a file object opened in binary mode) in `form`: "win" (uncompressed),
    "rle" (RLE-8 or RLE-4) or "os2". A path is replaced whole or not at all. Answers the form
    written; what it could not keep is a TavrinWarning."""
    if form not in FORMS:
        raise ArgumentError("unknown form %r (win, rle or os2)" % (form,))
    picture = _as_picture(picture)
    lib, module = _state()
    c = _lib.Picture()
    c.width, c.height, c.bits = picture.width, picture.height, picture.bits
    # Checked again: a Picture's attributes may have changed since it was made.
    palette = _palette_entries(picture.palette)
    c.palette_entries = len(palette)
    flat = bytes(itertools.chain.from_iterable(palette))
    ctypes.memmove(c.palette, flat, len(flat))
    if picture.dpi:
        c.x_pixels_per_metre = int(picture.dpi[0] * _PER_INCH + 0.5)
        c.y_pixels_per_metre = int(picture.dpi[1] * _PER_INCH + 0.5)
    rows, keep = _rows_pointer(picture.rows)
    written, err = _lib.Written(), _lib.Error()
    name = _name(target)
    if _is_path(target):
        status = lib.tavrin_write_path(module, os.fsencode(target), ctypes.byref(c), rows,
                                       picture.stride, form.encode(), ctypes.byref(written),
                                       ctypes.byref(err))
    elif hasattr(target, "write"):
        fd = _descriptor_at_start(target)
        if fd is not None:
            status = lib.tavrin_write_fd(module, fd, ctypes.byref(c), rows, picture.stride,
                                         form.encode(), ctypes.byref(written), ctypes.byref(err))
            # The descriptor moved under the file object: put the object at the file's end.
            target.seek(written.bytes if status == 0 else 0)
        else:
            data, size = ctypes.c_void_p(), ctypes.c_size_t()
            status = lib.tavrin_write_memory(module, ctypes.byref(data), ctypes.byref(size),
                                             ctypes.byref(c), rows, picture.stride,
                                             form.encode(), ctypes.byref(written),
                                             ctypes.byref(err))
            if status == 0:
                try:
                    target.write(ctypes.string_at(data, size.value))
                finally:
                    lib.tavrin_free(data)
    else:
        raise ArgumentError("write takes a path or a binary file, not %s" % type(target).__name__)
    del keep
    if status != 0:
        _raise(err, name)
    if written.warning:
        warnings.warn(TavrinWarning(_text(written.warning)), stacklevel=2)
    return _text(written.form).lower()


def _descriptor_at_start(target):
    """The descriptor of a real file object at the start of a file, flushed; else None."""
    try:
        if not target.seekable() or target.tell() != 0:
            return None
        fd = target.fileno()
        target.flush()
        return fd
    except (AttributeError, OSError, ValueError):
        return None


def _program():
    named = os.environ.get("TAVRIN_PROGRAM")
    if named:
        return named
    lib_dir = os.path.dirname(os.path.abspath(_lib.library_path()))
    # Beside the library in a build folder; PREFIX/bin/ for PREFIX/lib/tavrin/.
    for candidate in (os.path.join(lib_dir, "tavrin"),
                      os.path.join(os.path.dirname(os.path.dirname(lib_dir)), "bin", "tavrin")):
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    return shutil.which("tavrin") or "tavrin"


def info(path):
    """What the headers of the BMP file at `path` say and how Tavrin reads it: the report of
    `tavrin info --json` for that file, as a dict (its "readable" and "reason" tell whether the
    module reads it and why not). A file that cannot be opened, or is no BMP file, raises Error
    with the report's "error"."""
    if not _is_path(path):
        raise ArgumentError("info takes a path, not %s" % type(path).__name__)
    _, module = _state()
    name = os.fsdecode(path)
    # "-" and names that start with it would be options or standard input to the program.
    argument = name if not name.startswith("-") else os.path.join(".", name)
    lib = _state()[0]
    command = [_program(), "--module", _text(lib.tavrin_module_path(module)), "info", "--json",
               argument]
    try:
        done = subprocess.run(command, capture_output=True)
    except OSError as error:
        raise Error("cannot run the tavrin program: %s" % error, name)
    try:
        reports = json.loads(done.stdout.decode("utf-8", "replace"))
    except ValueError:
        reports = []
    if reports and not reports[0].get("error"):
        return reports[0]
    if reports:
        raise Error(reports[0]["error"], name)
    lines = done.stderr.decode("utf-8", "replace").strip().splitlines()
    reason = lines[-1] if lines else "tavrin info failed (exit %d)" % done.returncode
    prefix = "tavrin: %s: " % argument
    raise Error(reason[len(prefix):] if reason.startswith(prefix) else reason, name)
