#!/bin/sh
# Wall time and peak memory of `tavrin convert` beside ImageMagick's convert and Pillow's
# open-and-save, on a 4000 x 3000 24-bit file and an 8-bit RLE file, all in one run.
#   bench/convert_vs_peers.sh build/native/bin/tavrin [WORK_DIR]
set -eu
tavrin=$(realpath "$1")
work=${2:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"

# A photograph-like 24-bit picture and a drawing-like 8-bit one (runs of 1 to 60 pixels, a
# third of them noise), the second stored as RLE by the module.
/usr/bin/python3 - <<'PY'
import random
from PIL import Image
random.seed(3)
W, H = 4000, 3000
Image.merge("RGB", (Image.radial_gradient("L").resize((W, H)),
                    Image.linear_gradient("L").resize((W, H)),
                    Image.effect_noise((W, H), 40))).save("rgb24.bmp")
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
PY
"$tavrin" convert pal8.bmp rle8.bmp --form rle > /dev/null

measure() {
    label=$1
    shift
    /usr/bin/time -v "$@" > /dev/null 2> time.txt
    wall=$(grep 'Elapsed (wall clock)' time.txt | awk '{print $NF}')
    rss=$(grep 'Maximum resident set size' time.txt | awk '{print $NF}')
    printf '%-40s %9s s %9s KiB\n' "$label" "$wall" "$rss"
}
for f in rgb24 rle8; do
    measure "tavrin convert $f.bmp" "$tavrin" convert $f.bmp out-tavrin.bmp
    if [ $f = rle8 ]; then
        measure "tavrin convert $f.bmp --form rle" "$tavrin" convert $f.bmp out-tavrin-rle.bmp --form rle
    fi
    measure "ImageMagick convert $f.bmp" /usr/bin/convert $f.bmp out-magick.bmp
    measure "Pillow open and save $f.bmp" /usr/bin/python3 -c \
        "from PIL import Image; Image.open('$f.bmp').save('out-pillow.bmp')"
done
