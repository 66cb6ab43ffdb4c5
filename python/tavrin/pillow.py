"""Tavrin's BMP forms in Pillow.

After `import tavrin.pillow`:

- `image.save("a.bmp", form="rle")` writes RLE-8 for an 8-bit P or L image and RLE-4 for a P
  image of at most 16 colours; `form="os2"` the OS/2 form, `form="win"` the plain Windows form.
  A P image of at most 16 colours is a 4-bit file in every form. Other modes are converted as
  `tavrin export` converts PNG files, with its warnings as tavrin.TavrinWarning. Without `form`
  Pillow's own BMP writer runs, untouched.
- `Image.open` reads RLE-8 and RLE-4 files through Tavrin (deltas, early ends and odd RLE-4
  runs come out right); every other BMP file stays with Pillow's reader.
- The resolution goes both ways as `dpi`.
"""
import ctypes
import io
import sys
import warnings

from PIL import BmpImagePlugin, Image, ImageFile, ImagePalette

from . import ArgumentError, Error, Picture, TavrinWarning, _Reader, _row_bytes
from . import write as _write

_RLE8, _RLE4 = 1, 2
_pillow_save = BmpImagePlugin._save
_pillow_open = BmpImagePlugin.BmpImageFile


def _warn(text):
    warnings.warn(TavrinWarning(text), stacklevel=4)


def _rows(image, rawmode, bits):
    return image.tobytes("raw", (rawmode, _row_bytes(image.width, bits), 1))


def _own_rows(image):
    """The rows of an 8-bit P or L image where Pillow keeps them, when they lie as the library
    takes them: top-down, one after another, each a whole number of words long; else None. A copy
    of 12 MB costs more than the encoding of it, and tobytes() makes two."""
    if image.width % 4 or not image.height:
        return None
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            pointers = dict(image.im.unsafe_ptrs).get("image8")
    except (AttributeError, TypeError, ValueError):
        return None
    if not pointers:
        return None
    starts = memoryview((ctypes.c_size_t * image.height).from_address(pointers)).cast("B")
    starts = starts.cast("N")
    # Pillow keeps a large image in blocks; the rows must be one stretch.
    first, stride = starts[0], image.width
    numpy = sys.modules.get("numpy")  # when the caller has it: the check in C
    if numpy is not None:
        steps = numpy.diff(numpy.frombuffer(starts, dtype=numpy.uintp))
        if not (steps == stride).all():
            return None
    elif starts.tolist() != list(range(first, first + stride * image.height, stride)):
        return None
    rows = (ctypes.c_char * (stride * image.height)).from_address(first)
    # The core owns the memory: held here, the rows stay valid even if the image is given a new
    # core (by another thread) while the library reads them.
    rows.core = image.im
    return rows


def picture_of(image):
    """The Picture that `image` is written as, converting the modes a BMP file cannot hold as
    `tavrin export` converts PNG files, with its warnings."""
    dpi = image.encoderinfo.get("dpi") if hasattr(image, "encoderinfo") else None
    dpi = dpi or image.info.get("dpi")
    mode = image.mode
    if mode in ("RGBA", "LA", "PA", "RGBa", "La") or (
            mode in ("P", "L", "RGB", "1") and "transparency" in image.info):
        _warn("transparency dropped, a BMP file has no alpha")
        image = image.convert({"LA": "L", "La": "L", "PA": "P"}.get(mode, "RGB")
                              if mode not in ("P", "L", "RGB", "1") else mode)
        mode = image.mode
    if mode in ("I;16", "I;16B", "I;16L", "I;16N", "I"):
        # Pillow opens 16-bit grey as I: the high byte of each value is kept.
        _warn("16-bit channels cut to 8 bits")
        high = image.tobytes("raw", "I;16B")[0::2]
        image = Image.frombytes("L", image.size, high)
        mode = "L"
    if mode == "1":
        rows = _rows(image, "1", 1)
        return Picture(image.width, image.height, 1, rows, None, [(0, 0, 0), (255, 255, 255)],
                       dpi)
    if mode == "L":
        return Picture(image.width, image.height, 8, _own_rows(image) or _rows(image, "L", 8), None,
                       [(g, g, g) for g in range(256)], dpi)
    if mode == "P":
        # The image's own palette says how many entries it has; getpalette() gives the 256 of
        # the image core.
        own = image.palette
        entries = (len(own.palette) // len(own.mode)) if own is not None and own.mode in (
            "RGB", "RGBA") else 256
        raw = (image.getpalette("RGB") or [])[:3 * min(entries, 256)]
        palette = list(zip(raw[0::3], raw[1::3], raw[2::3]))
        # Indices past the palette would not fit in 4 bits; only a small palette needs the scan,
        # and Pillow counts the indices in half the time it takes to find the largest.
        bits = 4 if len(palette) <= 16 and (
            not (image.width and image.height) or not any(image.histogram()[16:])) else 8
        palette += [(0, 0, 0)] * ((1 << bits) - len(palette))
        rows = _rows(image, "P;4", 4) if bits == 4 else _own_rows(image) or _rows(image, "P", 8)
        return Picture(image.width, image.height, bits, rows, None, palette[:1 << bits], dpi)
    if mode != "RGB":
        image = image.convert("RGB")
    return Picture(image.width, image.height, 24, _rows(image, "BGR", 24), None, [], dpi)


def _save(image, fp, filename):
    form = image.encoderinfo.get("form")
    if form is None:
        return _pillow_save(image, fp, filename)
    if form not in ("win", "rle", "os2"):
        raise ArgumentError("unknown form %r (win, rle or os2)" % (form,))
    picture = picture_of(image)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", TavrinWarning)
        _write(fp, picture, form)
    for warning in caught:
        _warn(str(warning.message))


class TavrinRleImageFile(ImageFile.ImageFile):
    """An RLE-8 or RLE-4 BMP file, decoded by Tavrin when it is loaded."""

    format = "BMP"
    format_description = "Windows Bitmap"

    def _open(self):
        self._reader = _Reader(self.fp)
        reader = self._reader
        self._size = (reader.width, reader.height)
        grey = reader.bits == 8 and reader.palette == [(g, g, g) for g in range(256)]
        # As Pillow's reader: a palette of all the greys in order is an L image.
        self.mode = "L" if grey else "P"
        if not grey:
            self.palette = ImagePalette.raw(
                "RGB", b"".join(bytes(entry) for entry in reader.palette))
        self._rawmode = "L" if grey else ("P;4" if reader.bits == 4 else "P")
        self.info["compression"] = _RLE4 if reader.bits == 4 else _RLE8
        if reader.dpi:
            self.info["dpi"] = reader.dpi
        self.tile = []

    def load(self):
        reader = getattr(self, "_reader", None)
        if reader is not None:
            self._reader = None
            rows = reader.rows()
            self.im = Image.core.new(self.mode, self.size)
            self.frombytes(bytes(rows), "raw", (self._rawmode, reader.stride, 1))
            if self._exclusive_fp and self.fp is not None:
                self.fp.close()
            self.fp = None
        return Image.Image.load(self)


def _compression(prefix):
    """The compression of a Windows header, or None for an OS/2 file or a short prefix."""
    if len(prefix) < 34 or int.from_bytes(prefix[14:18], "little") < 40:
        return None
    return int.from_bytes(prefix[30:34], "little")


def _open(fp, filename=None):
    start = fp.tell()
    prefix = fp.read(34)
    fp.seek(start)
    if _compression(prefix) in (_RLE8, _RLE4):
        try:
            return TavrinRleImageFile(fp, filename)
        except Error:
            # What the module refuses (a top-down RLE file, say) is Pillow's to judge.
            fp.seek(start)
    return _pillow_open(fp, filename)


Image.register_open(BmpImagePlugin.BmpImageFile.format, _open, BmpImagePlugin._accept)
Image.register_save(BmpImagePlugin.BmpImageFile.format, _save)
