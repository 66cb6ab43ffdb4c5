#!/bin/sh
# The fixed cost per file: `tavrin convert -j 1 -o DIR` over 200 photo-like 24-bit files of
# 1000 x 750 beside one `cp` of the same files into a folder, in interleaved rounds; prints the
# median of each and their ratio (the goal: at most 1.5).
#   bench/batch_vs_cp.sh build/native/bin/tavrin [WORK_DIR] [ROUNDS] [FILES]
set -eu
tavrin=$(realpath "$1")
work=${2:-$(mktemp -d)}
rounds=${3:-15}
files=${4:-200}
mkdir -p "$work"
cd "$work"

/usr/bin/python3 - "$files" <<'PY'
import os, sys
from PIL import Image
files = int(sys.argv[1])
os.makedirs("in", exist_ok=True)
base = Image.merge("RGB", (Image.radial_gradient("L").resize((1000, 750)),
                           Image.linear_gradient("L").resize((1000, 750)),
                           Image.effect_noise((1000, 750), 40)))
for i in range(files):
    name = "in/p%03d.bmp" % i
    if not os.path.exists(name):
        base.rotate(i * 0.7).save(name)
PY

/usr/bin/python3 - "$tavrin" "$rounds" <<'PY'
import os, shutil, statistics, sys, time
tavrin, rounds = sys.argv[1], int(sys.argv[2])
inputs = sorted("in/" + n for n in os.listdir("in"))

def timed(argv):
    shutil.rmtree("out", ignore_errors=True)
    os.mkdir("out")
    os.sync()
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    status = os.waitpid(pid, 0)[1]
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit("failed: " + " ".join(argv[:3]))
    return elapsed

commands = {"cp": ["/bin/cp"] + inputs + ["out/"],
            "tavrin convert -j 1": [tavrin, "convert", "-j", "1", "-o", "out"] + inputs}
times = {name: [] for name in commands}
for name, argv in commands.items():
    timed(argv)  # warm the page cache and the program's own pages
for _ in range(rounds):
    for name, argv in commands.items():
        times[name].append(timed(argv))
median = {name: statistics.median(t) for name, t in times.items()}
for name, value in median.items():
    print("%-22s %8.1f ms  %6.2f ms a file  (%d rounds)"
          % (name, value * 1e3, value * 1e3 / len(inputs), rounds))
print("ratio convert / cp: %.2f" % (median["tavrin convert -j 1"] / median["cp"]))
PY
