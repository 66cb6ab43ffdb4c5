#!/bin/sh
# tavrin export of photo-like PNG files beside another build of tavrin (today's main, kept as
# the reference): wall time of the 4000 x 3000 photo in interleaved rounds (median and best of
# each), and peak memory at 1000 x 1000, 4000 x 3000 and 16000 x 12000.
#
#   bench/export_speed.sh NEW_TAVRIN REFERENCE_TAVRIN [ROUNDS] [DIR]
#
# The photos are made with Pillow (a smooth field with noise in each channel) and written as PNG
# by the reference build's import, so that both builds read the same files. DIR keeps them
# between runs (default: a new temporary folder, removed at the end).
set -eu
new=$1
old=$2
rounds=${3:-9}
dir=${4:-}
keep=yes
if [ -z "$dir" ]; then
    dir=$(mktemp -d)
    keep=no
fi
mkdir -p "$dir"
cd "$dir"
for size in 1000x1000 4000x3000 16000x12000; do
    [ -f "photo$size.png" ] && continue
    /usr/bin/python3 - "$size" <<'PY'
import sys
from PIL import Image, ImageChops
w, h = map(int, sys.argv[1].split("x"))
g = Image.linear_gradient("L").resize((w, h))
r = Image.radial_gradient("L").resize((w, h))
bands = [ImageChops.add(base, Image.effect_noise((w, h), 12 + 4 * i), scale=2.0)
         for i, base in enumerate((g, r, g.transpose(Image.Transpose.ROTATE_180)))]
Image.merge("RGB", bands).save("photo%s.bmp" % sys.argv[1])
PY
    "$old" import --max-pixels 0 "photo$size.bmp" "photo$size.png" > /dev/null
    rm "photo$size.bmp"
done

/usr/bin/python3 - "$new" "$old" "$rounds" <<'PY'
import os, statistics, subprocess, sys, time
new, old, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
builds = {"new": new, "reference": old}
times = {name: [] for name in builds}
for _ in range(rounds):
    for name, program in builds.items():
        start = time.perf_counter()
        subprocess.run([program, "export", "photo4000x3000.png", "out.bmp"], check=True,
                       stdout=subprocess.DEVNULL)
        times[name].append(time.perf_counter() - start)
os.remove("out.bmp")
print("export of the 4000 x 3000 photo (%s bytes), %d interleaved rounds:"
      % (format(os.path.getsize("photo4000x3000.png"), ","), rounds))
for name in builds:
    print("  %-9s median %.3f s, best %.3f s" % (name, statistics.median(times[name]),
                                                  min(times[name])))
print("  new / reference: %.3f" % (statistics.median(times["new"]) /
                                   statistics.median(times["reference"])))
print("peak memory of export (maximum resident set, /usr/bin/time -v):")
for size in ("1000x1000", "4000x3000", "16000x12000"):
    line = "  %-12s" % size
    for name, program in builds.items():
        run = subprocess.run(["/usr/bin/time", "-v", program, "export", "--max-pixels", "0",
                              "photo%s.png" % size, "out.bmp"], check=True, capture_output=True,
                             text=True)
        kb = next(int(l.split(":")[1]) for l in run.stderr.splitlines()
                  if "Maximum resident set size" in l)
        line += "  %s %8s KB" % (name, format(kb, ","))
    print(line)
os.remove("out.bmp")
PY
cd /
if [ "$keep" = no ]; then rm -rf "$dir"; fi
