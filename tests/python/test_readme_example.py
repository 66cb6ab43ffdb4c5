"""The README's Python example runs as written, beside a photo.bmp."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

import tavrin
from conftest import corpus_path

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


def example():
    text = pathlib.Path(README).read_text(encoding="utf-8")
    section = text[text.index("\n## Python"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_readme_python_example(tmp_path):
    shutil.copy(corpus_path("good", "rgb24.bmp"), tmp_path / "photo.bmp")
    done = subprocess.run([sys.executable, "-c", example()], cwd=tmp_path, capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stderr
    photo = tavrin.read(tmp_path / "photo.bmp")
    assert done.stdout.splitlines() == [
        "%d %d %d %s" % (photo.width, photo.height, photo.bits, photo.dpi),
        "OS/2, 12-byte header", "2"]
    assert (tmp_path / "icon.bmp").is_file() and (tmp_path / "photo-os2.bmp").is_file()
