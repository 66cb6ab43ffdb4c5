#!/bin/sh
# Wall time and peak memory of `tavrin convert` beside `cp` of the same file, ImageMagick's
# convert and Pillow's open-and-save, all in one run: a 4000 x 3000 24-bit file (and a
# 16000 x 12000 one, for the flat memory), 16- and 32-bit files, a drawing-like 8-bit RLE file,
# and a photo-like 8-bit picture stored as RLE by ImageMagick and by Tavrin.
#   bench/convert_vs_peers.sh build/native/bin/tavrin [WORK_DIR] [REPEATS]
set -eu
tavrin=$(realpath "$1")
work=${2:-$(mktemp -d)}
repeats=${3:-5}
mkdir -p "$work"
cd "$work"

/usr/bin/python3 - <<'PY'
import random, struct
from PIL import Image, ImageChops
random.seed(3)
W, H = 4000, 3000

def rgb(w, h):
    return Image.merge("RGB", (Image.radial_gradient("L").resize((w, h)),
                               Image.linear_gradient("L").resize((w, h)),
                               Image.effect_noise((w, h), 40)))

def bitfields16(im, name):
    # 5-6-5 with its bit fields, bottom-up, each pixel's low byte first.
    r, g, b = im.transpose(Image.Transpose.FLIP_TOP_BOTTOM).split()
    low = ImageChops.add(g.point(lambda v: ((v >> 2) & 7) << 5), b.point(lambda v: v >> 3))
    high = ImageChops.add(r.point(lambda v: (v >> 3) << 3), g.point(lambda v: v >> 5))
    pixels = Image.merge("LA", (low, high)).tobytes()
    w, h = im.size
    offset = 14 + 40 + 12
    with open(name, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset))
        f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 16, 3, len(pixels), 2835, 2835, 0, 0))
        f.write(struct.pack("<III", 0xF800, 0x07E0, 0x001F))
        f.write(pixels)

picture = rgb(W, H)
picture.save("rgb24.bmp")
picture.putalpha(255)
picture.save("rgb32.bmp")  # blue, green, red, alpha: the standard 32-bit layout
bitfields16(picture.convert("RGB"), "rgb16.bmp")
rgb(16000, 12000).save("rgb24-large.bmp")

# A drawing-like 8-bit picture: runs of 1 to 60 pixels, a third of them noise.
data = bytearray()
while len(data) < W * H:
    n = random.randint(1, 60)
    if random.random() < 0.3:
        data += bytes(random.randrange(256) for _ in range(n))
    else:
        data += bytes([random.randrange(256)]) * n
im = Image.frombytes("P", (W, H), bytes(data[:W * H]))
im.putpalette([c for i in range(256) for c in (i, (i * 7) % 256, 255 - i)])
im.save("pal8.bmp")

# A photo-like 8-bit one: the RGB picture reduced to 256 colours with dithering.
picture.convert("RGB").quantize(256, dither=Image.Dither.FLOYDSTEINBERG).save("photo8.bmp")
PY
"$tavrin" convert pal8.bmp rle8.bmp --form rle > /dev/null
"$tavrin" convert photo8.bmp photo-rle8-tavrin.bmp --form rle > /dev/null
/usr/bin/convert photo8.bmp -compress RLE BMP3:photo-rle8-magick.bmp

# Each command `repeats` times on a fresh output: the fastest wall time, the largest peak
# resident set, and the time over that of `cp` of the same input.
/usr/bin/python3 - "$tavrin" "$repeats" <<'PY'
import os, sys, time
tavrin, repeats = sys.argv[1], int(sys.argv[2])

def spawn(argv):
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    if os.waitpid(pid, 0)[1] != 0:
        sys.exit(f"failed: {' '.join(argv)}")

# Wall time from the command alone; the peak from one more run under GNU time, which starts the
# command from its own small image (a child of this Python would count Python's pages too).
def run(argv, out):
    best = None
    for _ in range(repeats):
        if os.path.exists(out):
            os.remove(out)
        start = time.perf_counter()
        spawn(argv)
        wall = time.perf_counter() - start
        best = wall if best is None else min(best, wall)
    os.remove(out)
    spawn(["/usr/bin/time", "-f", "%M", "-o", "time.txt"] + argv)
    os.remove(out)
    return best, int(open("time.txt").read().split()[-1])

cases = [("rgb24", True), ("rgb24-large", False), ("rgb16", True), ("rgb32", True),
         ("rle8", True), ("photo-rle8-magick", True), ("photo-rle8-tavrin", True)]
print(f"{'':48} {'wall s':>9} {'peak KiB':>10} {'x cp':>6}")
for name, peers in cases:
    f = f"{name}.bmp"
    cp, _ = run(["/usr/bin/cp", f, "out-cp.bmp"], "out-cp.bmp")
    # The large picture is past tavrin's default pixel limit: no limit for it.
    limit = ["--max-pixels", "0"] if name == "rgb24-large" else []
    rows = [(f"cp {f}", ["/usr/bin/cp", f, "out-cp.bmp"], "out-cp.bmp"),
            (f"tavrin convert {f}", [tavrin, "convert", f, "out-tavrin.bmp"] + limit,
             "out-tavrin.bmp")]
    if name.startswith("rle8") or name.startswith("photo"):
        rows.append((f"tavrin convert {f} --form rle",
                     [tavrin, "convert", f, "out-tavrin-rle.bmp", "--form", "rle"],
                     "out-tavrin-rle.bmp"))
    if peers:
        rows.append((f"ImageMagick convert {f}", ["/usr/bin/convert", f, "out-magick.bmp"],
                     "out-magick.bmp"))
        rows.append((f"Pillow open and save {f}",
                     ["/usr/bin/python3", "-c",
                      f"from PIL import Image; Image.open('{f}').save('out-pillow.bmp')"],
                     "out-pillow.bmp"))
    for label, argv, out in rows:
        wall, peak = run(argv, out)
        print(f"{label:48} {wall:9.3f} {peak:10d} {wall / cp:6.2f}")
PY
