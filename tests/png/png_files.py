"""PNG files of every kind, written here byte by byte so that the tests know every field.

Each case is a row of KINDS; make(kind) gives the file's bytes and the picture that a reader
must see: size, the bits per pixel it gets, its palette, and each pixel as red, green, blue.
"""
import random
import struct
import zlib

# colour types
GREY, RGB, PALETTE, GREY_ALPHA, RGBA = 0, 2, 3, 4, 6
CHANNELS = {GREY: 1, RGB: 3, PALETTE: 1, GREY_ALPHA: 2, RGBA: 4}

# Adam7: (first x, first y, step x, step y) of each pass.
ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2))


class Kind:
    def __init__(self, name, colour, depth, interlace=False, trns=False, phys=None,
                 size=(37, 11), colours=None, extra=(), bad_phys_crc=False, trailing=b""):
        self.name = name
        self.colour = colour
        self.depth = depth
        self.interlace = interlace
        self.trns = trns
        self.phys = phys  # (x, y, unit)
        self.size = size
        self.colours = colours or (1 << depth if colour == PALETTE else 0)
        self.extra = extra  # (type, data) chunks before the pixels, which change nothing
        self.bad_phys_crc = bad_phys_crc  # a pHYs chunk with a wrong CRC is ignored
        self.trailing = trailing  # bytes after IEND


KINDS = [
    Kind("palette1", PALETTE, 1, phys=(2835, 2835, 1)),
    Kind("palette2", PALETTE, 2),
    Kind("palette2-interlaced", PALETTE, 2, interlace=True),
    Kind("palette4", PALETTE, 4, colours=11),
    Kind("palette8", PALETTE, 8, colours=200, phys=(3780, 1890, 1)),
    Kind("palette8-trns", PALETTE, 8, trns=True),
    Kind("grey1", GREY, 1),
    Kind("grey2", GREY, 2),
    Kind("grey4", GREY, 4, phys=(1000, 1000, 0)),
    Kind("grey4-interlaced", GREY, 4, interlace=True),
    Kind("grey8", GREY, 8),
    Kind("grey1-trns", GREY, 1, trns=True),
    Kind("grey2-trns", GREY, 2, trns=True),
    Kind("grey4-trns", GREY, 4, trns=True),
    Kind("grey8-trns", GREY, 8, trns=True),
    Kind("grey16-trns", GREY, 16, trns=True),
    Kind("grey16", GREY, 16),
    Kind("grey-alpha8", GREY_ALPHA, 8),
    Kind("grey-alpha16", GREY_ALPHA, 16),
    Kind("rgb8", RGB, 8, phys=(11811, 11811, 1)),
    Kind("rgb8-trns", RGB, 8, trns=True),
    Kind("rgb16", RGB, 16),
    Kind("rgb16-trns", RGB, 16, trns=True),
    Kind("rgb16-interlaced", RGB, 16, interlace=True),
    Kind("rgba8", RGBA, 8),
    Kind("rgba8-interlaced", RGBA, 8, interlace=True),
    Kind("rgba16", RGBA, 16),
    Kind("rgb8-one-pixel", RGB, 8, size=(1, 1)),
    Kind("palette1-wide", PALETTE, 1, size=(203, 3)),
    Kind("rgb8-gamma-text", RGB, 8, extra=((b"gAMA", struct.pack(">I", 22727)),
                                           (b"sRGB", b"\0"), (b"tEXt", b"Title\0grey")),
         trailing=b"after the end"),
    Kind("palette4-bad-phys-crc", PALETTE, 4, phys=(5000, 5000, 1), bad_phys_crc=True),
]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def pack_row(samples, depth):
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out = bytearray()
    per_byte = 8 // depth
    for i in range(0, len(samples), per_byte):
        byte = 0
        group = samples[i:i + per_byte]
        for j, s in enumerate(group):
            byte |= s << (8 - depth * (j + 1))
        out.append(byte)
    return bytes(out)


def scanlines(rows, width, height, depth, channels, interlace):
    """Filter type 0 before every row; Adam7 passes one after the other."""
    def line(y, xs):
        samples = [s for x in xs for s in rows[y][x * channels:(x + 1) * channels]]
        return b"\0" + pack_row(samples, depth)
    if not interlace:
        return b"".join(line(y, range(width)) for y in range(height))
    out = b""
    for x0, y0, dx, dy in ADAM7:
        xs = range(x0, width, dx)
        if len(xs) == 0:
            continue
        out += b"".join(line(y, xs) for y in range(y0, height, dy))
    return out


def make(kind):
    """(PNG bytes, expected) where expected has width, height, bits, palette, rgb, ppm."""
    rng = random.Random(kind.name)
    width, height = kind.size
    channels = CHANNELS[kind.colour]
    top = (1 << kind.depth) - 1
    limit = kind.colours - 1 if kind.colour == PALETTE else top
    rows = [[rng.randint(0, limit) for _ in range(width * channels)] for _ in range(height)]
    palette = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(kind.colours)]

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, kind.depth, kind.colour, 0, 0,
                                      1 if kind.interlace else 0))
    if kind.colour == PALETTE:
        png += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if kind.trns:
        if kind.colour == PALETTE:
            png += chunk(b"tRNS", bytes([0, 128]))
        elif kind.colour == GREY:
            png += chunk(b"tRNS", struct.pack(">H", rows[0][0]))
        else:
            png += chunk(b"tRNS", struct.pack(">HHH", *rows[0][:3]))
    for kind_of_chunk, data in kind.extra:
        png += chunk(kind_of_chunk, data)
    if kind.phys:
        phys = chunk(b"pHYs", struct.pack(">IIB", *kind.phys))
        png += phys[:-4] + bytes(b ^ 0xFF for b in phys[-4:]) if kind.bad_phys_crc else phys
    data = scanlines(rows, width, height, kind.depth, channels, kind.interlace)
    # Two IDAT chunks, as encoders that stream write them.
    packed = zlib.compress(data, 9)
    half = len(packed) // 2
    png += chunk(b"IDAT", packed[:half]) + chunk(b"IDAT", packed[half:])
    png += chunk(b"IEND", b"") + kind.trailing

    def eight(v):
        return v >> 8 if kind.depth == 16 else v

    rgb = bytearray()
    for row in rows:
        for x in range(width):
            s = row[x * channels:(x + 1) * channels]
            if kind.colour == PALETTE:
                rgb += bytes(palette[s[0]])
            elif kind.colour in (GREY, GREY_ALPHA):
                g = eight(s[0]) if kind.depth >= 8 else s[0] * 255 // top
                rgb += bytes([g, g, g])
            else:
                rgb += bytes(eight(v) for v in s[:3])
    if kind.colour == PALETTE:
        bits = 4 if kind.depth == 2 else kind.depth
        table = palette + [(0, 0, 0)] * ((1 << bits) - len(palette))
    elif kind.colour == GREY:
        bits = {1: 1, 2: 4, 4: 4}.get(kind.depth, 8)
        levels = 1 << min(kind.depth, 8)
        greys = [(i * 255 // (levels - 1),) * 3 for i in range(levels)]
        table = greys + [(0, 0, 0)] * ((1 << bits) - levels)
    elif kind.colour == GREY_ALPHA:
        bits = 8
        table = [(i, i, i) for i in range(256)]
    else:
        bits, table = 24, []
    ppm = kind.phys[:2] if kind.phys and kind.phys[2] == 1 and not kind.bad_phys_crc else None
    return png, {
        "width": width, "height": height, "bits": bits, "palette": table, "rgb": bytes(rgb),
        "ppm": ppm, "alpha": kind.trns or kind.colour in (GREY_ALPHA, RGBA),
        "cut": kind.depth == 16,
    }
