#!/usr/bin/env python3
"""Writes the benchmark archives, deterministically, into the given folder.

  theme300.zip   300 theme-like items (images, sounds, text), about 2.4 MB
  tiny65535.zip  65,535 tiny stored items, about 10 MB
  spread1g.zip   20,000 stored items of 50 KiB, about 1 GB: local headers far apart

Usage: make_archives.py DIR [--quick]   (--quick: the 300-item archive only)
"""
import os
import random
import sys
import zipfile

DATE = (2024, 3, 14, 9, 26, 52)


def write(path, items):
    """items: iterable of (name, data, compress)."""
    if os.path.exists(path):
        return
    tmp = path + ".part"
    with zipfile.ZipFile(tmp, "w") as archive:
        for name, data, compress in items:
            info = zipfile.ZipInfo(name, date_time=DATE)
            info.compress_type = zipfile.ZIP_DEFLATED if compress else zipfile.ZIP_STORED
            info.external_attr = 0o100644 << 16
            info.create_system = 3
            archive.writestr(info, data)
    os.replace(tmp, path)


def theme_items():
    rng = random.Random(300)
    folders = ["Images", "Images/Buttons", "Images/Backgrounds", "Sounds", "Fonts", "Text"]
    for i in range(300):
        folder = folders[i % len(folders)]
        if folder.startswith("Images"):
            # Already-compressed image data: stored, like real themes do.
            yield "%s/Picture_%03d.PNG" % (folder, i), rng.randbytes(rng.randrange(6000, 20000)), False
        elif folder == "Sounds":
            yield "%s/Effect_%03d.wav" % (folder, i), bytes(rng.randrange(0, 16) for _ in range(9000)), True
        elif folder == "Fonts":
            yield "%s/Face_%03d.ttf" % (folder, i), rng.randbytes(6000), False
        else:
            yield "%s/Readme_%03d.txt" % (folder, i), (b"Theme text line %d\r\n" % i) * 200, True


def tiny_items():
    for i in range(65535):
        yield "items/%02d/Item_%05d.dat" % (i % 100, i), b"x" * (i % 64), False


def spread_items():
    block = random.Random(20000).randbytes(50 * 1024)
    for i in range(20000):
        yield "Data/Chunk_%05d.bin" % i, block, False


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    write(os.path.join(folder, "theme300.zip"), theme_items())
    if "--quick" not in sys.argv:
        write(os.path.join(folder, "tiny65535.zip"), tiny_items())
        write(os.path.join(folder, "spread1g.zip"), spread_items())


if __name__ == "__main__":
    main()
