#!/bin/sh
# `tavrin import` (BMP to PNG) beside ImageMagick's convert, Pillow's open-and-save and a
# reference tavrin (a build of an older main, whose PNG writer was libpng's defaults), all in
# one run: output sizes, wall time on 1, 2, 4 and all cores (taskset), peak memory at
# 1000 x 750, 4000 x 3000 and 16000 x 12000, the size and time of each --level on the photo,
# and the issue's goals as ratios of this run's own figures.
#   bench/png_vs_peers.sh build/native/bin/tavrin REFERENCE_TAVRIN [WORK_DIR] [ROUNDS]
# A reference build: git worktree add /tmp/tavrin-ref OLD_COMMIT, then build its tavrin there.
# Rounds are interleaved (every command once per round, in turn) and the median is taken, so
# that other load on a shared machine falls on all commands alike; the load average is printed
# with each round. PNG_BENCH_CORES=10,11 runs everything on those cores alone (the first of them
# for one core), for a machine shared with others.
set -eu
tavrin=$(realpath "$1")
reference=$(realpath "$2")
work=${3:-$(mktemp -d)}
rounds=${4:-5}
mkdir -p "$work"
cd "$work"

# The pictures: the photo of convert_vs_peers.sh (two gradients and a noisy channel), a drawing
# (flat shapes, lines and text), the photo reduced to a 256-colour palette with dithering, and
# noise; the photo also at 1000 x 750 and 16000 x 12000 for the memory.
/usr/bin/python3 - <<'PY'
import os, random
from PIL import Image, ImageDraw
random.seed(3)
W, H = 4000, 3000

def rgb(w, h):
    return Image.merge("RGB", (Image.radial_gradient("L").resize((w, h)),
                               Image.linear_gradient("L").resize((w, h)),
                               Image.effect_noise((w, h), 40)))

if not os.path.exists("palette.bmp"):
    photo = rgb(W, H)
    photo.save("photo.bmp")
    photo.quantize(256, dither=Image.Dither.FLOYDSTEINBERG).save("palette.bmp")
if not os.path.exists("noise.bmp"):
    Image.frombytes("RGB", (W, H), random.randbytes(W * H * 3)).save("noise.bmp")
if not os.path.exists("drawing.bmp"):
    d = Image.new("RGB", (W, H), (250, 250, 245))
    g = ImageDraw.Draw(d)
    for i in range(400):
        x, y, s = random.randrange(W), random.randrange(H), random.randrange(20, 400)
        c = tuple(random.randrange(256) for _ in range(3))
        k = random.randrange(3)
        if k == 0:
            g.rectangle([x, y, x + s, y + s // 2], fill=c, outline=(0, 0, 0), width=3)
        elif k == 1:
            g.ellipse([x, y, x + s, y + s], fill=c, outline=(0, 0, 0), width=2)
        else:
            g.line([x, y, random.randrange(W), random.randrange(H)], fill=c,
                   width=random.randrange(1, 8))
    for i in range(300):
        g.text((random.randrange(W), random.randrange(H)), "Tavrin drawing %d" % i,
               fill=(0, 0, 0))
    d.save("drawing.bmp")
if not os.path.exists("photo-small.bmp"):
    rgb(1000, 750).save("photo-small.bmp")
if not os.path.exists("photo-large.bmp"):
    rgb(16000, 12000).save("photo-large.bmp")
PY

/usr/bin/python3 - "$tavrin" "$reference" "$rounds" <<'PY'
import os, statistics, subprocess, sys, time
tavrin, reference, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
given = os.environ.get("PNG_BENCH_CORES")
core_list = ([int(c) for c in given.split(",")] if given
             else sorted(os.sched_getaffinity(0)))
cores = len(core_list)
core_counts = [n for n in (1, 2, 4) if n < cores] + [cores]

def pinned(n, argv):
    return ["/usr/bin/taskset", "-c", ",".join(str(c) for c in core_list[:n])] + argv

def spawn(argv):
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    if os.waitpid(pid, 0)[1] != 0:
        sys.exit("failed: " + " ".join(argv))

def load():
    return os.getloadavg()[0]

pictures = ["photo", "drawing", "palette", "noise"]
commands = {}  # label -> (argv, output)
for p in pictures:
    inp = p + ".bmp"
    for n in core_counts:
        commands[(p, "tavrin", n)] = (pinned(n, [tavrin, "import", inp, "t.png"]), "t.png")
    commands[(p, "reference", 1)] = (pinned(1, [reference, "import", inp, "r.png"]), "r.png")
    commands[(p, "magick", 1)] = (pinned(1, ["/usr/bin/convert", inp, "m.png"]), "m.png")
    commands[(p, "pillow", 1)] = (pinned(1, ["/usr/bin/python3", "-c",
        "from PIL import Image; Image.open('%s').save('p.png')" % inp]), "p.png")
for level in range(1, 10):
    for n in (1, cores):
        commands[("photo", "level%d" % level, n)] = (
            pinned(n, [tavrin, "import", "photo.bmp", "l.png", "--level", str(level)]), "l.png")

times = {key: [] for key in commands}
sizes = {}
loads = []
print("load average before: %.2f on %d cores" % (load(), cores))
for r in range(rounds):
    loads.append(load())
    for key, (argv, out) in commands.items():
        start = time.perf_counter()
        spawn(argv)
        times[key].append(time.perf_counter() - start)
        sizes[key] = os.path.getsize(out)
        os.remove(out)
    print("round %d done, load average %.2f" % (r + 1, load()), flush=True)
loads.append(load())
med = {key: statistics.median(v) for key, v in times.items()}

print("\nimport at 4000 x 3000, median wall seconds of %d interleaved rounds; bytes" % rounds)
head = "%-9s" % "picture" + "".join("%10s" % ("tavrin %d" % n) for n in core_counts)
print(head + "%11s%9s%9s%12s%12s%12s" % ("reference", "magick", "pillow", "tavrin B",
                                          "reference B", "magick B"))
for p in pictures:
    line = "%-9s" % p + "".join("%10.3f" % med[(p, "tavrin", n)] for n in core_counts)
    line += "%11.3f%9.3f%9.3f" % (med[(p, "reference", 1)], med[(p, "magick", 1)],
                                  med[(p, "pillow", 1)])
    line += "%12d%12d%12d" % (sizes[(p, "tavrin", 1)], sizes[(p, "reference", 1)],
                              sizes[(p, "magick", 1)])
    print(line)

print("\n--level on the photo: bytes, and seconds on 1 and %d cores" % cores)
print("%-6s%12s%9s%9s%9s" % ("level", "bytes", "x ref", "1 core", "%d cores" % cores))
ref_size = sizes[("photo", "reference", 1)]
for level in range(1, 10):
    key = ("photo", "level%d" % level, 1)
    print("%-6d%12d%9.4f%9.3f%9.3f" % (level, sizes[key], sizes[key] / ref_size, med[key],
                                       med[("photo", "level%d" % level, cores)]))

# Peak resident memory of one more run of each size, all cores, under GNU time.
def peak(argv):
    spawn(["/usr/bin/time", "-f", "%M", "-o", "time.txt"] + pinned(cores, argv))
    os.remove("m.png")
    return int(open("time.txt").read().split()[-1])
peaks = {}
for name, extra in (("photo-small", []), ("photo", []), ("photo-large", ["--max-pixels", "0"])):
    peaks[name] = peak([tavrin, "import", name + ".bmp", "m.png"] + extra)
print("\npeak KiB of tavrin import on %d cores: 1000 x 750 %d, 4000 x 3000 %d, "
      "16000 x 12000 %d" % (cores, peaks["photo-small"], peaks["photo"], peaks["photo-large"]))

def goal(text, value, target, smaller=True):
    ok = value <= target if smaller else value >= target
    print("%-4s %-62s %8.3f (target %s %.3f)" % ("ok" if ok else "MISS", text, value,
                                                 "<=" if smaller else ">=", target))
print("\ngoals")
four = 4 if 4 in core_counts else cores
goal("photo on 1 core / ImageMagick", med[("photo", "tavrin", 1)] / med[("photo", "magick", 1)],
     0.4)
goal("photo on %d cores / ImageMagick" % four,
     med[("photo", "tavrin", four)] / med[("photo", "magick", 1)], 0.2)
for p in ("drawing", "palette", "noise"):
    goal("%s: reference / tavrin, both on 1 core" % p,
         med[(p, "reference", 1)] / med[(p, "tavrin", 1)], 2.0, smaller=False)
for p in pictures:
    goal("%s: size / reference's size" % p, sizes[(p, "tavrin", 1)] / sizes[(p, "reference", 1)],
         1.01)
goal("peak MiB, 16000 x 12000 less 1000 x 750",
     (peaks["photo-large"] - peaks["photo-small"]) / 1024, 16)
print("load average during the rounds: %s" % " ".join("%.1f" % v for v in loads))
PY
