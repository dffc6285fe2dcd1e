"""A package past 4 GiB (a sparse file): an item of 5 GiB of zeros, stored,
and a small item whose local header lies past 4 GiB. The library streams
the big item through its C interface and reads the small one; tvhinfo tests
and extracts them with bounded memory; tvhmake refuses to index the package
(its offsets do not fit an index) and writes nothing.

Gigabytes of reading: CTest label "big", run natively only.
"""
import os
import shutil
import struct
import subprocess
import zlib

import pytest

import tvhmaker
from conftest import index_path

TVHMAKE = os.environ.get("TVHMAKE", "")
TVHINFO = os.environ.get("TVHINFO", "")
BIG = 5 << 30
SMALL = b"past four gibibytes\n"
# What a stream of the whole item may keep resident, the program included;
# and what a test of every item may (it reads in a few threads at once).
MOST_RESIDENT = 16 << 20
MOST_RESIDENT_TESTING = 64 << 20

pytestmark = pytest.mark.skipif(bool(os.environ.get("TVH_SANITIZED")), reason="gigabytes under a sanitizer")


def _gf2_times(matrix, vector):
    total = 0
    i = 0
    while vector:
        if vector & 1:
            total ^= matrix[i]
        vector >>= 1
        i += 1
    return total


def _gf2_square(matrix):
    return [_gf2_times(matrix, matrix[n]) for n in range(32)]


def crc32_combine(crc1, crc2, length2):
    """The CRC-32 of A then B from those of A and B and B's length, as
    zlib's crc32_combine computes it."""
    odd = [0xEDB88320] + [1 << n for n in range(31)]  # one zero bit
    even = _gf2_square(odd)  # two
    odd = _gf2_square(even)  # four
    while True:
        even = _gf2_square(odd)
        if length2 & 1:
            crc1 = _gf2_times(even, crc1)
        length2 >>= 1
        if not length2:
            break
        odd = _gf2_square(even)
        if length2 & 1:
            crc1 = _gf2_times(odd, crc1)
        length2 >>= 1
        if not length2:
            break
    return crc1 ^ crc2


def crc32_of_zeros(length):
    """The CRC-32 of `length` zero bytes, without reading them."""
    crc, piece = 0, zlib.crc32(bytes(1 << 20))
    whole, rest = divmod(length, 1 << 20)
    square = piece
    size = 1 << 20
    while whole:
        if whole & 1:
            crc = crc32_combine(crc, square, size)
        square = crc32_combine(square, square, size)
        size *= 2
        whole >>= 1
    return crc32_combine(crc, zlib.crc32(bytes(rest)), rest)


def local_header(name, crc, size, extra):
    return struct.pack("<IHHHIIIIHH", 0x04034B50, 45, 0, 0, 0x52C10000, crc, size, size, len(name), len(extra)) \
        + name + extra


def central_header(name, crc, size, offset, extra):
    return struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0x52C10000, crc, size, size, len(name),
                       len(extra), 0, 0, 0, 0, offset) + name + extra


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    path = tmp_path_factory.mktemp("big") / "big.zip"
    crc = crc32_of_zeros(BIG)
    sizes = struct.pack("<HHQQ", 1, 16, BIG, BIG)
    big_local = local_header(b"Video/Big.bin", crc, 0xFFFFFFFF, sizes)
    small_at = len(big_local) + BIG
    small_local = local_header(b"small.txt", zlib.crc32(SMALL), len(SMALL), b"") + SMALL
    directory_at = small_at + len(small_local)
    directory = (central_header(b"Video/Big.bin", crc, 0xFFFFFFFF, 0, sizes)
                 + central_header(b"small.txt", zlib.crc32(SMALL), len(SMALL), 0xFFFFFFFF,
                                  struct.pack("<HHQ", 1, 8, small_at)))
    records_at = directory_at + len(directory)
    end = (struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 2, 2, len(directory), directory_at)
           + struct.pack("<IIQI", 0x07064B50, 0, records_at, 1)
           + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))
    with open(str(path), "wb") as out:
        out.write(big_local)
        out.seek(small_at)
        out.write(small_local + directory + end)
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
