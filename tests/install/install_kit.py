#!/usr/bin/env python3
"""The installed host kit end to end.

Installs the build into a temporary prefix, checks the layout, builds the example host there
twice (CMake's find_package, and a plain compiler call with pkg-config's flags) and a C host of
libtavrin-host with its pkg-config flags, then converts corpus files with all three and compares each result with the installed tavrin's `convert`, which
finds its module in lib/tavrin/ by itself. Exit 77 (skipped) without the corpus or pkg-config.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

# (corpus file, form): every read path (stored rows, 16- and 32-bit conversion, bit fields,
# RLE-8, RLE-4, OS/2) and every written form.
CASES = [
    ("good/pal1.bmp", "win"),
    ("good/pal4rle.bmp", "rle"),
    ("good/pal8rle.bmp", "rle"),
    ("good/pal8.bmp", "os2"),
    ("good/pal8os2.bmp", "win"),
    ("good/rgb16-565.bmp", "win"),
    ("good/rgb24.bmp", "os2"),
    ("good/rgb32.bmp", "rle"),  # 24 bits delivered: the module writes Win
]

INSTALLED = [
    "bin/tavrin",
    "lib/tavrin/libtavrin.so",
    "include/tavrin/conv.h",
    "include/tavrin/exports.h",
    "include/tavrin/global_memory.h",
    "include/tavrin/host.h",
    "lib/tavrin/libtavrin-host.so",
    "share/doc/tavrin/hosting.md",
    "share/doc/tavrin/examples/minimal_host.cpp",
]


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit("failed (%d): %s\n%s%s" % (result.returncode, " ".join(command),
                                            result.stdout, result.stderr))
    return result.stdout


def find_one(prefix, name):
    """The one installed file called `name` (the library folder's name depends on the system)."""
    found = [os.path.join(root, name) for root, _, files in os.walk(prefix) if name in files]
    if len(found) != 1:
        sys.exit("expected one %s under %s, found %s" % (name, prefix, found))
    return found[0]


def main():
    parser = argparse.ArgumentParser()
    for option in ("--build", "--examples", "--corpus", "--cmake", "--generator", "--cxx", "--cc",
                   "--c-host"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    if not os.path.isdir(os.path.join(args.corpus, "good")):
        print("no corpus at %s" % args.corpus)
        return 77
    if shutil.which("pkg-config") is None:
        print("no pkg-config")
        return 77

    with tempfile.TemporaryDirectory(prefix="tavrin-install-") as temp:
        prefix = os.path.join(temp, "prefix")
        run([args.cmake, "--install", args.build, "--prefix", prefix])
        for path in INSTALLED:
            if not os.path.isfile(os.path.join(prefix, path)):
                sys.exit("not installed: " + path)
        module_dir = sorted(os.listdir(os.path.join(prefix, "lib/tavrin")))
        if module_dir != ["libtavrin-host.so", "libtavrin.so"]:
            sys.exit("lib/tavrin holds %s" % module_dir)
        config = find_one(prefix, "TavrinConfig.cmake")
        pc = find_one(prefix, "tavrin.pc")

        # find_package(Tavrin 3.3 CONFIG): Tavrin::headers and TAVRIN_MODULE.
        by_cmake = os.path.join(temp, "by-cmake")
        run([args.cmake, "-S", args.examples, "-B", by_cmake, "-G", args.generator,
             "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_CXX_COMPILER=" + args.cxx,
             "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror"])
        run([args.cmake, "--build", by_cmake])
        # A major version the kit does not offer is refused.
        newer = os.path.join(temp, "newer")
        os.makedirs(newer)
        with open(os.path.join(newer, "CMakeLists.txt"), "w") as out:
            out.write("cmake_minimum_required(VERSION 3.16)\nproject(p LANGUAGES NONE)\n"
                      "find_package(Tavrin 4 CONFIG REQUIRED)\n")
        refused = subprocess.run([args.cmake, "-S", newer, "-B", os.path.join(newer, "b"),
                                  "-DTavrin_DIR=" + os.path.dirname(config)],
                                 capture_output=True, text=True)
        if refused.returncode == 0 or "3.3.0" not in refused.stdout + refused.stderr:
            sys.exit("find_package(Tavrin 4) was not refused with the version found:\n" +
                     refused.stdout + refused.stderr)

        # pkg-config: the compiler flags, and the module's path as a variable.
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.dirname(pc))
        pkg = lambda *what: run(["pkg-config"] + list(what) + ["tavrin"], env=env).strip()
        if pkg("--modversion") != "3.3.0":
            sys.exit("pkg-config --modversion tavrin: " + pkg("--modversion"))
        module = pkg("--variable=module")
        if os.path.realpath(module) != os.path.realpath(
                os.path.join(prefix, "lib/tavrin/libtavrin.so")):
            sys.exit("pkg-config names the module " + module)
        by_pc = os.path.join(temp, "by-pkg-config", "minimal_host")
        os.makedirs(os.path.dirname(by_pc))
        run([args.cxx, "-std=c++17", "-Wall", "-Wextra", "-Werror"] + pkg("--cflags").split() +
            ['-DTAVRIN_MODULE="%s"' % module, os.path.join(args.examples, "minimal_host.cpp"),
             "-o", by_pc, "-ldl"])

        # A C host of libtavrin-host, built as C with pkg-config's flags; it finds the module
        # beside the library by itself.
        host_pkg = lambda *what: run(["pkg-config"] + list(what) + ["tavrin-host"],
                                     env=env).strip()
        by_c = os.path.join(temp, "by-c", "host_lib_convert")
        os.makedirs(os.path.dirname(by_c))
        run([args.cc, "-std=c99", "-Wall", "-Wextra", "-Werror", "-pedantic",
             "-D_POSIX_C_SOURCE=200809L"] + host_pkg("--cflags").split() +
            [args.c_host, "-o", by_c] + host_pkg("--libs").split())

        hosts = {"find_package": os.path.join(by_cmake, "minimal_host"), "pkg-config": by_pc,
                 "libtavrin-host": by_c}
        tavrin = os.path.join(prefix, "bin/tavrin")
        failures = []
        for name, form in CASES:
            source = os.path.join(args.corpus, name)
            stem = os.path.basename(name)[:-4] + "-" + form
            expected = os.path.join(temp, stem + "-tavrin.bmp")
            run([tavrin, "convert", source, expected, "--form", form])
            with open(expected, "rb") as f:
                want = f.read()
            if not want.startswith(b"BM"):
                sys.exit("tavrin convert %s wrote no BMP file" % name)
            for kind, host in hosts.items():
                got_path = os.path.join(temp, stem + "-" + kind + ".bmp")
                run([host, source, got_path, form] +
                    (["path", "path"] if kind == "libtavrin-host" else []))
                with open(got_path, "rb") as f:
                    got = f.read()
                verdict = "ok" if got == want else "DIFFERS"
                print("%-20s %-4s %-13s %6d bytes: %s" % (name, form, kind, len(got), verdict))
                if got != want:
                    failures.append("%s %s (%s)" % (name, form, kind))
        if failures:
            sys.exit("example output differs from tavrin convert: " + ", ".join(failures))

        # The installed Python package finds the library, the module and the program by itself.
        python_dir = os.path.dirname(os.path.dirname(find_one(prefix, "pillow.py")))
        source = os.path.join(args.corpus, "good/pal4rle.bmp")
        expected = os.path.join(temp, "python-tavrin.bmp")
        run([tavrin, "convert", source, expected, "--form", "os2"])
        got_path = os.path.join(temp, "python.bmp")
        code = ("import tavrin; tavrin.write(%r, tavrin.read(%r), form='os2'); "
                "print(tavrin.info(%r)['header'])" % (got_path, source, got_path))
        env = {k: v for k, v in os.environ.items() if not k.startswith("TAVRIN_")}
        env["PYTHONPATH"] = python_dir
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        said = run(["/usr/bin/python3", "-c", code], env=env, cwd=temp).strip()
        with open(got_path, "rb") as f, open(expected, "rb") as g:
            if f.read() != g.read() or said != "OS/2, 12-byte header":
                sys.exit("the installed Python package writes otherwise than tavrin convert")
        print("python package in %s: ok" % os.path.relpath(python_dir, prefix))
    return 0


if __name__ == "__main__":
    sys.exit(main())
