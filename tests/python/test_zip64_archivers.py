"""Zip64 archives from real archivers: Info-ZIP zip and 7-Zip with more than
65,535 items, and writers that mark Zip64 where nothing needs it (zip -fz,
zip from standard input, bsdtar's zip64 option). tvhmake indexes them and
every item reads through the library with zipfile's bytes."""
import os
import subprocess

import pytest

from conftest import run
from zip64support import SMALL, assert_reads_as_zipfile, check_indexed


@pytest.fixture(scope="module")
def tree_of_70000(tmp_path_factory):
    """A directory of 70,000 small files for the archivers to pack."""
    root = tmp_path_factory.mktemp("tree")
    for d in range(70):
        folder = root / "icons" / ("set%02d" % d)
        folder.mkdir(parents=True)
        for i in range(1000):
            (folder / ("Ic\u00f4ne %04d.svg" % i)).write_bytes(b"<svg/>" * (i % 30))
    return root


@pytest.mark.parametrize("writer", ["zip", "7z"])
def test_more_than_65535_items(tree_of_70000, tmp_path, tool, writer):
    path = tmp_path / "many.zip"
    if writer == "zip":
        run([tool("zip"), "-q", "-r", "-0", str(path), "icons"], tree_of_70000)
    else:
        run([tool("7z"), "a", "-tzip", "-mx=0", str(path), "icons"], tree_of_70000)
    assert b"PK\x06\x06" in path.read_bytes()[-200:]
    assert len(check_indexed(path)) == 70000 + 71  # files, and folders as items
    assert assert_reads_as_zipfile(path) == 70071


@pytest.mark.parametrize("writer", ["zip -fz", "zip from standard input", "bsdtar zip64"])
def test_writers_that_mark_zip64(tmp_path, tool, writer):
    for name, data in SMALL:
        os.makedirs(os.path.dirname(str(tmp_path / "Theme" / name)), exist_ok=True)
        (tmp_path / "Theme" / name).write_bytes(data)
    path = tmp_path / "theme.zip"
    if writer == "zip -fz":
        run([tool("zip"), "-q", "-r", "-fz", str(path), "Theme"], tmp_path)
    elif writer == "zip from standard input":
        with open(str(tmp_path / "Theme" / "Sounds" / "Click.wav"), "rb") as source:
            subprocess.run([tool("zip"), "-q", str(path), "-"], stdin=source, check=True, cwd=str(tmp_path))
    else:
        run([tool("bsdtar"), "--format", "zip", "--options", "zip:zip64", "-cf", str(path), "Theme"], tmp_path)
    assert b"PK\x06\x06" in path.read_bytes()[-200:]
    check_indexed(path)
    assert assert_reads_as_zipfile(path) >= 1
