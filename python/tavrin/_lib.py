"""ctypes declarations of libtavrin-host (tavrin/host.h) and where the library is found."""
import ctypes
import os

# Where the library is looked for, first match wins: $TAVRIN_HOST_LIBRARY; lib/tavrin/ of any
# folder above this package (an installed tree: PREFIX/lib/python3/dist-packages/tavrin); the
# Debian package's place.
LIBRARY_NAME = "libtavrin-host.so"
ENVIRONMENT = "TAVRIN_HOST_LIBRARY"


def library_path():
    named = os.environ.get(ENVIRONMENT)
    if named:
        return named
    here = os.path.dirname(os.path.abspath(__file__))
    while True:
        candidate = os.path.join(here, "lib", "tavrin", LIBRARY_NAME)
        if os.path.isfile(candidate):
            return candidate
        up = os.path.dirname(here)
        if up == here:
            break
        here = up
    return os.path.join("/usr/lib/tavrin", LIBRARY_NAME)


class Error(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("message", ctypes.c_char * 512)]


class Picture(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_uint32),
        ("height", ctypes.c_uint32),
        ("bits", ctypes.c_uint32),
        ("stride", ctypes.c_uint32),
        ("palette_entries", ctypes.c_uint32),
        ("palette", (ctypes.c_uint8 * 3) * 256),
        ("x_pixels_per_metre", ctypes.c_uint32),
        ("y_pixels_per_metre", ctypes.c_uint32),
    ]


class Written(ctypes.Structure):
    _fields_ = [("form", ctypes.c_char * 4), ("bytes", ctypes.c_uint64),
                ("warning", ctypes.c_char * 128)]


READ = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
WRITE = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
SEEK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64)

ERR_ARGUMENT = -2
ERR_MODULE = -3


def load(path):
    lib = ctypes.CDLL(path)
    p, e = ctypes.c_void_p, ctypes.POINTER(Error)
    pic, wr = ctypes.POINTER(Picture), ctypes.POINTER(Written)
    declarations = {
        "tavrin_module_load": (p, [ctypes.c_char_p, e]),
        "tavrin_module_free": (None, [p]),
        "tavrin_module_path": (ctypes.c_char_p, [p]),
        "tavrin_row_bytes": (ctypes.c_uint32, [ctypes.c_uint32, ctypes.c_uint32]),
        "tavrin_read_path": (p, [p, ctypes.c_char_p, e]),
        "tavrin_read_fd": (p, [p, ctypes.c_int, e]),
        "tavrin_read_memory": (p, [p, ctypes.c_void_p, ctypes.c_size_t, e]),
        "tavrin_reader_picture": (pic, [p]),
        "tavrin_reader_rows": (ctypes.c_int, [p, ctypes.c_void_p, ctypes.c_size_t, e]),
        "tavrin_reader_warning": (ctypes.c_char_p, [p]),
        "tavrin_reader_close": (None, [p]),
        "tavrin_write_path": (ctypes.c_int, [p, ctypes.c_char_p, pic, ctypes.c_void_p,
                                             ctypes.c_size_t, ctypes.c_char_p, wr, e]),
        "tavrin_write_fd": (ctypes.c_int, [p, ctypes.c_int, pic, ctypes.c_void_p,
                                           ctypes.c_size_t, ctypes.c_char_p, wr, e]),
        "tavrin_write_memory": (ctypes.c_int, [p, ctypes.POINTER(ctypes.c_void_p),
                                               ctypes.POINTER(ctypes.c_size_t), pic,
                                               ctypes.c_void_p, ctypes.c_size_t,
                                               ctypes.c_char_p, wr, e]),
        "tavrin_free": (None, [p]),
    }
    for name, (restype, argtypes) in declarations.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib
