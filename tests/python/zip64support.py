"""What the Zip64 tests share: running tvhmake, and reading every item of an
archive through the library against zipfile."""
import os
import subprocess
import sys
import zipfile
import zlib

import pytest

import tvhmaker
from conftest import index_path, key_of, raw_name, zipmodel

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import zip64cases  # noqa: E402,F401 (for the tests)

TVHMAKE = os.environ.get("TVHMAKE", "")
SMALL = [("Theme.ini", b"[theme]\nname=blue\n"), ("Images/Back.png", b"\x89PNG" + bytes(range(256)) * 8),
         ("Sounds/Click.wav", b"RIFF" * 300), ("Empty.txt", b"")]


def tvhmake(package):
    """(exit code, whether stdout ends as on success) of tvhmake on `package`."""
    if not TVHMAKE:
        pytest.skip("TVHMAKE is not set")
    process = subprocess.run([TVHMAKE, str(package)], stdout=subprocess.PIPE, check=False)
    return process.returncode, process.stdout.endswith(b"TVH created OK !")


def assert_reads_as_zipfile(path):
    """Every item that zipfile lists, read by name through the library
    (opened with the index when there is one, and by walking), gives
    zipfile's bytes: in large archives its size and CRC-32 as zipfile
    gives them, every 97th item's bytes as zipfile reads them. Keys as the
    model gives them."""
    with zipfile.ZipFile(str(path)) as archive:
        infos = {}
        for info in archive.infolist():
            infos[key_of(raw_name(info))] = info  # a later item under the same key wins
        large = len(infos) > 1000
        for index in ("use", "ignore"):
            with tvhmaker.open(str(path), index=index) as package:
                assert sorted(package.names()) == sorted(infos)
                for n, (key, info) in enumerate(infos.items()):
                    whole = not large or n % 97 == 0
                    if index == "ignore" and not whole:
                        continue
                    data = package.read(key)
                    if whole:
                        assert data == archive.read(info), key
                    else:
                        assert (len(data), zlib.crc32(data)) == (info.file_size, info.CRC), key
    return len(infos)


def check_indexed(path):
    """tvhmake writes the model's index, and a later open uses it."""
    data = path.read_bytes()
    assert tvhmake(path) == (0, True)
    records = zipmodel.read_index(open(index_path(path), "rb").read())
    assert records == zipmodel.expected_index(data)
    with tvhmaker.open(str(path)) as package:
        assert package.from_index
    return records
