#!/bin/sh
# What a durable replacement costs: `tavrin convert` of a 4000 x 3000 24-bit file to a new name
# (not synced) beside the same convert over an existing file (the new data synced before the
# rename, the folder after), in interleaved rounds; prints the medians and their difference.
#   bench/replace_vs_new.sh build/native/bin/tavrin [WORK_DIR] [ROUNDS]
set -eu
tavrin=$(realpath "$1")
work=${2:-$(mktemp -d)}
rounds=${3:-9}
mkdir -p "$work"
cd "$work"

/usr/bin/python3 - <<'PY'
import os
from PIL import Image
if not os.path.exists("photo.bmp"):
    Image.merge("RGB", (Image.radial_gradient("L").resize((4000, 3000)),
                        Image.linear_gradient("L").resize((4000, 3000)),
                        Image.effect_noise((4000, 3000), 40))).save("photo.bmp")
PY

/usr/bin/python3 - "$tavrin" "$rounds" <<'PY'
import os, shutil, statistics, sys, time
tavrin, rounds = sys.argv[1], int(sys.argv[2])

def timed(out):
    os.sync()  # no other file's dirty pages in the sync
    start = time.perf_counter()
    pid = os.posix_spawn(tavrin, [tavrin, "convert", "photo.bmp", out], os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    status = os.waitpid(pid, 0)[1]
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit("convert failed")
    return elapsed

shutil.copy("photo.bmp", "old.bmp")
times = {"new file": [], "replacing a file": []}
for _ in range(rounds):
    if os.path.exists("new.bmp"):
        os.unlink("new.bmp")
    times["new file"].append(timed("new.bmp"))
    times["replacing a file"].append(timed("old.bmp"))
median = {name: statistics.median(t) for name, t in times.items()}
for name, value in median.items():
    print("%-18s %8.1f ms  (median of %d)" % (name, value * 1e3, rounds))
print("the syncs add %.1f ms" % ((median["replacing a file"] - median["new file"]) * 1e3))
PY
