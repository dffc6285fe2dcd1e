"""A package past 4 GiB (a sparse file): an item of 4 GiB + 1 MiB of
zeros, stored, and a small item whose local header lies past 4 GiB. The
library streams the big item through its C interface and reads the small
one; tvhinfo tests and extracts them with bounded memory; tvhmake refuses
to index the package (its offsets do not fit an index) and writes nothing.

Gigabytes of reading: CTest label "big", run natively only.
"""
import os
import shutil
import subprocess
import sys

import pytest

import tvhmaker
from conftest import index_path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import zip64cases  # noqa: E402

TVHMAKE = os.environ.get("TVHMAKE", "")
TVHINFO = os.environ.get("TVHINFO", "")
BIG = (4 << 30) + (1 << 20)  # past 4 GiB: 32-bit counts wrap
SMALL = b"past four gibibytes\n"
# What a stream of the whole item may keep resident, the program included;
# and what a test of every item may (it reads in a few threads at once).
MOST_RESIDENT = 16 << 20
MOST_RESIDENT_TESTING = 64 << 20

pytestmark = pytest.mark.skipif(bool(os.environ.get("TVH_SANITIZED")), reason="gigabytes under a sanitizer")


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    path = tmp_path_factory.mktemp("big") / "big.zip"
    zip64cases.write_big_package(str(path), BIG, SMALL)
    if os.stat(str(path)).st_blocks * 512 > 1 << 20:
        pytest.skip("the file system keeps no holes")
    return path


def run_measured(command, tmp_path, stdout=subprocess.PIPE):
    """(exit code, stdout, peak resident bytes) of a program, as GNU time
    measures it (a child of this interpreter would count its resident
    pages from before exec)."""
    time = shutil.which("time", path="/usr/bin:/bin")
    if not time:
        pytest.skip("GNU time (Debian: time) is not installed")
    report = tmp_path / "peak"
    process = subprocess.run([time, "-f", "%M", "-o", str(report)] + command, stdout=stdout)
    return process.returncode, process.stdout, int(report.read_text().split()[-1]) * 1024


def test_the_library_streams_the_big_item_and_reads_past_it(package):
    with tvhmaker.open(str(package), index="rebuild") as opened:
        assert not opened.from_index
        assert opened.not_indexed_because.startswith("an index cannot hold this package: its item video/big.bin")
        assert opened.info("video/big.bin").size == BIG
        assert opened.read("small.txt") == SMALL
        buffer = bytearray(1 << 20)
        total = 0
        with opened.open("video/big.bin") as stream:
            while True:
                got = stream.readinto(buffer)
                if not got:
                    break
                total += got
        assert total == BIG  # the end of the stream checked the CRC-32
    assert not os.path.exists(index_path(package))


def test_tvhmake_refuses_and_writes_nothing(package):
    if not TVHMAKE:
        pytest.skip("TVHMAKE is not set")
    process = subprocess.run([TVHMAKE, str(package)], stdout=subprocess.PIPE)
    assert process.returncode == 1
    assert process.stdout.endswith(b"\n\rError opening ZIP 80004005")
    assert not os.path.exists(index_path(package))


def test_tvhinfo_tests_and_streams_with_bounded_memory(package, tmp_path):
    if not TVHINFO:
        pytest.skip("TVHINFO is not set")
    code, out, peak = run_measured([TVHINFO, "test", str(package)], tmp_path)
    assert code == 0, out
    assert peak < MOST_RESIDENT_TESTING
    with open(os.devnull, "wb") as sink:
        code, _, peak = run_measured([TVHINFO, "cat", str(package), "video/big.bin"], tmp_path, stdout=sink)
    assert code == 0
    assert peak < MOST_RESIDENT
    code, out, _ = run_measured([TVHINFO, "cat", str(package), "small.txt"], tmp_path)
    assert (code, out) == (0, SMALL)


def test_tvhinfo_extracts_with_bounded_memory(package, tmp_path):
    if not TVHINFO:
        pytest.skip("TVHINFO is not set")
    out = tmp_path / "out"
    out.mkdir()
    code, _, peak = run_measured([TVHINFO, "extract", "-q", str(package), "-d", str(out)], tmp_path)
    try:
        assert code == 0
        assert peak < MOST_RESIDENT
        assert os.path.getsize(str(out / "Video" / "Big.bin")) == BIG
        assert (out / "small.txt").read_bytes() == SMALL
    finally:
        shutil.rmtree(str(out))
