#!/usr/bin/env python3
"""Writes the benchmark archives, deterministically, into the given folder.

Uniform archives (every item has the same time stamp, no extra fields, short
ASCII names; kind to the walk):
  theme300.zip          300 theme-like items (images, sounds, text), about 2.4 MB
  tiny65535.zip         65,535 tiny stored items, about 10 MB
  spread1g.zip          20,000 stored items of 50 KiB, about 1 GB: local headers far apart

Realistic archives, laid out as Info-ZIP's zip lays them out: a time stamp
per item (DOS time, and "UT" extra fields with modification and access time
in the local header, modification time only in the central header, then the
"ux" owner block), names of 20 to 80 bytes of which about 1 in 50 is
non-ASCII (UTF-8 flag set), stored and deflated items:
  theme300-real.zip     300 theme items, about 4 MB
  items65535-real.zip   65,535 small items, about 54 MB
  sparse4000-real.zip   4,000 items of 40 to 160 KiB before compression, about 270 MB:
                        local headers far apart

Made by real writers over one generated tree of 1,500 theme files with
varied time stamps (folders included as items):
  tree-zip.zip          Info-ZIP zip
  tree-7z.zip           7-Zip (7z a -tzip)
  tree-bsdtar.zip       libarchive's bsdtar --format zip (it stores each file's change
                        time, so this one differs from one generation to the next)

An archive that already exists is kept. Names are clean (no drive, no
leading separator, no "..") and unique in any ASCII case, so that a
program that writes one record per item gives tvhmake's index.

Usage: make_archives.py DIR [--quick] [--only NAME,NAME...]
  --quick: the two 300-item archives only; --only: these archives (file
  names without .zip).
"""
import calendar
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

DATE = (2024, 3, 14, 9, 26, 52)


def write(path, items):
    """A uniform archive. items: iterable of (name, data, compress)."""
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


# ---------------------------------------------------------------------------
# Realistic archives

FOLDERS = [
    "Images", "Images/Buttons", "Images/Buttons/Hover", "Images/Backgrounds", "Images/Backgrounds/Night",
    "Images/Icons/Large", "Images/Icons/Small", "Sounds", "Sounds/Effects", "Sounds/Music", "Fonts",
    "Text", "Text/Localisation/de-DE", "Text/Localisation/fr-FR", "Layouts/Dialogs", "Scripts",
]
WORDS = [
    "Button", "Hover", "Pressed", "Disabled", "Background", "Window", "Frame", "Title", "Icon", "Shadow",
    "Large", "Small", "Left", "Right", "Corner", "Border", "Menu", "Toolbar", "Scroll", "Thumb", "Track",
    "Glow", "Active", "Inactive", "Header", "Footer", "Panel", "Tab", "Selected", "Focus", "Dark", "Light",
]
# Non-ASCII words: two-, three- and four-byte UTF-8 sequences.
WORDS_UNICODE = ["Größe", "Überschrift", "Café", "Ñandú", "Ørsted", "日本語", "Тема", "Εικόνα", "\U0001F3A8Farbe"]
KINDS = {
    # extension: (folders, stored?)
    ".png": (["Images", "Images/Buttons", "Images/Buttons/Hover", "Images/Backgrounds",
              "Images/Backgrounds/Night", "Images/Icons/Large", "Images/Icons/Small"], True),
    ".jpg": (["Images/Backgrounds", "Images/Backgrounds/Night"], True),
    ".ogg": (["Sounds", "Sounds/Music"], True),
    ".wav": (["Sounds", "Sounds/Effects"], False),
    ".ttf": (["Fonts"], False),
    ".txt": (["Text", "Text/Localisation/de-DE", "Text/Localisation/fr-FR"], False),
    ".xml": (["Layouts/Dialogs", "Text"], False),
    ".ini": (["Scripts", "Text"], False),
}
EXTENSIONS = [".png"] * 8 + [".jpg", ".ogg", ".wav", ".wav", ".ttf", ".txt", ".txt", ".xml", ".xml", ".ini"]


def unique_name(rng, i, unicode_word, top=""):
    """(name, stored): a path of 20 to 80 UTF-8 bytes, unique by its number `i`."""
    ext = rng.choice(EXTENSIONS)
    folders, stored = KINDS[ext]
    target = rng.randint(20, 80)
    while True:
        folder = top + rng.choice(folders)
        tail = "_%05d%s" % (i, ext)
        words = [rng.choice(WORDS)]
        if unicode_word:
            words.insert(rng.randrange(2), rng.choice(WORDS_UNICODE))
        name = "%s/%s%s" % (folder, "_".join(words), tail)
        while len(name.encode()) < target:
            words.append(rng.choice(WORDS))
            name = "%s/%s%s" % (folder, "_".join(words), tail)
        if len(name.encode()) > 80 and len(words) > 1 + unicode_word:
            words.pop()
            name = "%s/%s%s" % (folder, "_".join(words), tail)
        if 20 <= len(name.encode()) <= 80:
            return name, stored
        target = rng.randint(20, 80)


def text_pool(seed, size):
    rng = random.Random(seed)
    lines = []
    total = 0
    while total < size:
        line = "%s = %s %d\r\n" % (rng.choice(WORDS), " ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 8))),
                                  rng.randrange(100000))
        lines.append(line)
        total += len(line)
    return "".join(lines).encode()[:size]


class Pools:
    """Cheap item contents: slices of one random block and one text block."""

    def __init__(self, seed, size):
        rng = random.Random(seed)
        self.random = rng.randbytes(size)
        self.text = text_pool(seed + 1, size)

    def data(self, rng, size, stored):
        pool = self.random if stored else self.text
        size = min(size, len(pool))
        start = rng.randrange(len(pool) - size + 1)
        return pool[start:start + size]


def dos_time(unix_time):
    """Info-ZIP's DOS stamp: the time of day in 2-second steps, odd seconds rounded up."""
    year, month, day, hour, minute, second = time.gmtime(unix_time + (unix_time & 1))[:6]
    return (hour << 11) | (minute << 5) | (second // 2), ((year - 1980) << 9) | (month << 5) | day


UX_BLOCK = struct.pack("<HHBBIBI", 0x7875, 11, 1, 4, 1000, 4, 1000)


def write_realistic(path, items):
    """items: iterable of (name, data, stored, mtime, atime); written as Info-ZIP does."""
    tmp = path + ".part"
    central = []
    with open(tmp, "wb") as f:
        for name, data, stored, mtime, atime in items:
            name_bytes = name.encode("utf-8")
            flags = 0x800 if len(name_bytes) != len(name) else 0
            crc = zlib.crc32(data)
            method, body = 0, data
            if not stored:
                compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
                packed = compressor.compress(data) + compressor.flush()
                if len(packed) < len(data):
                    method, body = 8, packed
            needed = 20 if method == 8 else 10
            time_field, date_field = dos_time(mtime)
            local_extra = struct.pack("<HHBII", 0x5455, 9, 3, mtime, atime) + UX_BLOCK
            central_extra = struct.pack("<HHBI", 0x5455, 5, 3, mtime) + UX_BLOCK
            offset = f.tell()
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, needed, flags, method, time_field, date_field, crc,
                                len(body), len(data), len(name_bytes), len(local_extra)))
            f.write(name_bytes + local_extra)
            f.write(body)
            central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, needed, flags, method, time_field,
                                       date_field, crc, len(body), len(data), len(name_bytes), len(central_extra),
                                       0, 0, 0, 0o100644 << 16, offset) + name_bytes + central_extra)
        directory_offset = f.tell()
        directory = b"".join(central)
        f.write(directory)
        count = len(central)
        if count > 0xFFFF:
            # As Info-ZIP writes more than 65,535 entries: a Zip64 end record
            # and its locator, the end record's counts 0xFFFF.
            record_offset = f.tell()
            f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 0x031E, 45, 0, 0, count, count, len(directory),
                                directory_offset))
            f.write(struct.pack("<IIQI", 0x07064B50, 0, record_offset, 1))
            count = 0xFFFF
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(directory), directory_offset, 0))
    os.replace(tmp, path)


def stamps(rng):
    """Modification time within five years, access time up to a month later."""
    mtime = calendar.timegm((2019, 1, 1, 0, 0, 0)) + rng.randrange(5 * 365 * 86400)
    return mtime, mtime + rng.randrange(30 * 86400)


def realistic_items(seed, count, sizes, pools):
    rng = random.Random(seed)
    for i in range(count):
        name, stored = unique_name(rng, i, rng.randrange(50) == 0)
        size = sizes(rng, stored)
        mtime, atime = stamps(rng)
        yield name, pools.data(rng, size, stored), stored, mtime, atime


def theme_real(path):
    pools = Pools(301, 64 * 1024)
    write_realistic(path, realistic_items(301, 300, lambda rng, stored: rng.randrange(2000, 40000) if stored
                                          else rng.randrange(500, 20000), pools))


def items65535_real(path):
    pools = Pools(65535, 64 * 1024)
    write_realistic(path, realistic_items(65535, 65535, lambda rng, stored: rng.randrange(100, 1500) if stored
                                          else rng.randrange(50, 1200), pools))


def items200000_zip64_real(path):
    """More than 65,535 items take Zip64 end records."""
    pools = Pools(200000, 64 * 1024)
    write_realistic(path, realistic_items(200000, 200000, lambda rng, stored: rng.randrange(100, 1500) if stored
                                          else rng.randrange(50, 1200), pools))


def sparse_real(path):
    pools = Pools(4000, 1024 * 1024)
    write_realistic(path, realistic_items(4000, 4000, lambda rng, stored: rng.randrange(40, 160) * 1024, pools))


# ---------------------------------------------------------------------------
# Real writers over one generated tree

TREE_FILES = 1500


def make_tree(root):
    """A theme folder of TREE_FILES files; returns every path (folders first), sorted."""
    rng = random.Random(1500)
    pools = Pools(1500, 256 * 1024)
    top = "Aurora Theme"
    files = []
    for i in range(TREE_FILES):
        # Names count from the theme's top folder, as the archive holds them.
        name, stored = unique_name(rng, i, rng.randrange(50) == 0, top + "/")
        size = rng.randrange(2000, 40000) if stored else rng.randrange(500, 20000)
        data = pools.data(rng, size, stored)
        full = os.path.join(root, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        files.append((name, stamps(rng)))
    folders = sorted({os.path.dirname(name) for name, _ in files} | {top})
    # Every ancestor folder too.
    for folder in list(folders):
        while "/" in folder:
            folder = folder.rsplit("/", 1)[0]
            if folder not in folders:
                folders.append(folder)
    for name, (mtime, atime) in files:
        os.utime(os.path.join(root, name), (atime, mtime))
    base = calendar.timegm((2024, 2, 1, 12, 0, 0))
    for k, folder in enumerate(sorted(folders, key=lambda f: -f.count("/"))):
        os.utime(os.path.join(root, folder), (base + k * 61, base + k * 61))
    return sorted(folders) + sorted(name for name, _ in files)


def tree_archives(folder, wanted):
    env = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")
    with tempfile.TemporaryDirectory(dir=folder) as root:
        paths = make_tree(root)
        listing = "\n".join(paths) + "\n"
        commands = {
            "tree-zip.zip": lambda out: subprocess.run(["zip", "-q", out, "-@"], input=listing.encode(), cwd=root,
                                                       env=env, check=True),
            "tree-7z.zip": lambda out: subprocess.run(["7z", "a", "-tzip", "-bd", out, "Aurora Theme"], cwd=root,
                                                      env=env, check=True, stdout=subprocess.DEVNULL),
            "tree-bsdtar.zip": lambda out: subprocess.run(["bsdtar", "--format", "zip", "-n", "-cf", out, "-T", "-"],
                                                          input=listing.encode(), cwd=root, env=env, check=True),
        }
        for name in wanted:
            out = os.path.join(folder, name)
            tmp = out + ".part.zip"
            if os.path.exists(tmp):
                os.remove(tmp)
            commands[name](tmp)
            os.replace(tmp, out)


UNIFORM = {
    "theme300": theme_items,
    "tiny65535": tiny_items,
    "spread1g": spread_items,
}
REALISTIC = {
    "theme300-real": theme_real,
    "items65535-real": items65535_real,
    "sparse4000-real": sparse_real,
    "items200000-zip64-real": items200000_zip64_real,
}
TREE = {"tree-zip": "zip", "tree-7z": "7z", "tree-bsdtar": "bsdtar"}
ALL = list(UNIFORM) + list(REALISTIC) + list(TREE)
QUICK = ["theme300", "theme300-real"]


def main():
    folder = os.path.abspath(sys.argv[1])
    os.makedirs(folder, exist_ok=True)
    names = ALL
    if "--quick" in sys.argv:
        names = QUICK
    if "--only" in sys.argv:
        names = sys.argv[sys.argv.index("--only") + 1].split(",")
    unknown = [n for n in names if n not in ALL]
    if unknown:
        sys.exit("unknown archive: " + ", ".join(unknown))
    tree_wanted = []
    for name in names:
        path = os.path.join(folder, name + ".zip")
        if os.path.exists(path):
            continue
        if name in UNIFORM:
            write(path, UNIFORM[name]())
        elif name in REALISTIC:
            REALISTIC[name](path)
        elif shutil.which(TREE[name]):
            tree_wanted.append(name + ".zip")
    if tree_wanted:
        tree_archives(folder, tree_wanted)


if __name__ == "__main__":
    main()
