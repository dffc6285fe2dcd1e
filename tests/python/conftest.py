"""What the Python package's tests share: themes made by real writers and by
zipfile, the keys the library gives their items (from the end-to-end tests'
independent model, tests/e2e/zipmodel.py), and helpers to change bytes.

Run by CTest (tests/python/CMakeLists.txt) against the just-built shared
library: TVHMAKER_LIBRARY names it, PYTHONPATH holds python/, TVHMAKE the
tvhmake program (the index it writes is compared with make_index's).
"""
import datetime
import io
import os
import shutil
import struct
import subprocess
import sys
import zipfile

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import splitviews  # noqa: E402,F401 (packages that readers could see otherwise, for the tests)
import zipmodel  # noqa: E402

# Every file and directory of a theme tree gets this time (even seconds, as
# DOS times hold them).
MTIME = 1622534400  # 2021-06-01 08:00:00 UTC
MODIFIED = datetime.datetime(2021, 6, 1, 8, 0, 0, tzinfo=datetime.timezone.utc)
DATE = (2021, 6, 1, 8, 0, 0)


def theme_tree():
    """(path, bytes) of a theme: line ends text mode would change, data that
    deflates well and badly, an empty file, a non-ASCII name."""
    noise = bytes((i * 7919 + (i >> 5)) & 0xFF for i in range(40000))
    return [
        ("Theme/Theme.ini", b"[Theme]\r\nName=Blue\nLines=\r\r\n\n"),
        ("Theme/Images/Back.PNG", b"\x89PNG\r\n\x1a\n" + noise),
        ("Theme/Sounds/Click.WAV", b"RIFF" + bytes(range(256)) * 300),
        ("Theme/Fonts/Title.ttf", noise[:7] * 3000),
        ("Theme/empty.dat", b""),
        ("Theme/Text/Th\u00e8me \u00dcnicode.txt", "Gr\u00fc\u00dfe\n".encode() * 50),
    ]


def write_tree(directory, files):
    for name, data in files:
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
    for root, dirs, names in os.walk(directory):
        for name in dirs + names:
            os.utime(os.path.join(root, name), (MTIME, MTIME))


def make_zip(entries, compression=zipfile.ZIP_DEFLATED):
    """ZIP bytes from (name, bytes) pairs, written by zipfile with DATE."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as archive:
        for name, data in entries:
            archive.writestr(zipfile.ZipInfo(name, date_time=DATE), data, compress_type=compression)
    return buffer.getvalue()


def raw_name(info):
    """The bytes an archive stores for a name, as zipfile decoded them."""
    return info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")


def key_of(raw):
    """The key the library gives an item stored under `raw`."""
    return zipmodel.ascii_lower(zipmodel.clean_name(zipmodel.convert_name(raw))).split("\0")[0]


def index_path(package):
    return os.path.splitext(str(package))[0] + ".tvh"


def flip(path, offset, mask=0x01):
    """Changes one byte of a file in place."""
    with open(path, "r+b") as f:
        f.seek(offset)
        byte = f.read(1)[0]
        f.seek(offset)
        f.write(bytes([byte ^ mask]))


@pytest.fixture
def tool():
    """tool(name): the path of a program, or the test is skipped."""
    def find(name):
        path = shutil.which(name)
        if not path:
            pytest.skip(name + " is not installed")
        return path
    return find


def run(command, cwd):
    subprocess.run(command, cwd=str(cwd), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def central_headers(data):
    """(name, central header offset, method) of every item."""
    end = zipmodel.find_end_record(data)
    (_, _, _, count, _, cd_size, cd_offset, _) = struct.unpack_from("<4sHHHHIIH", data, end)
    out = []
    offset = cd_offset
    for _ in range(count):
        method = struct.unpack_from("<H", data, offset + 10)[0]
        nlen, xlen, clen = struct.unpack_from("<HHH", data, offset + 28)
        out.append((data[offset + 46: offset + 46 + nlen], offset, method))
        offset += 46 + nlen + xlen + clen
    return out
