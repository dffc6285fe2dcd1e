"""Threads: one package read by many threads at once, closed while they
read, and one stream shared by several threads. Each thread's bytes are
checked; no test measures time."""
import struct
import threading
import zipfile

import pytest

import tvhmaker
from conftest import make_zip

THREADS = 8
# Items that keep a read busy for a while: every thread reads each many times.
ITEMS = [("item%02d.bin" % i, bytes([i]) * 1000 + bytes(range(256)) * (40 * (i + 1))) for i in range(16)]


@pytest.fixture(params=["file", "memory"])
def package(request, tmp_path):
    data = make_zip(ITEMS, zipfile.ZIP_DEFLATED)
    if request.param == "memory":
        return tvhmaker.open_bytes(data)
    path = tmp_path / "t.zip"
    path.write_bytes(data)
    tvhmaker.make_index(str(path))
    return tvhmaker.open(str(path))


def run_threads(target, count=THREADS):
    """Runs target(i) in `count` threads; re-raises the first exception."""
    errors = []

    def body(i):
        try:
            target(i)
        except BaseException as error:  # noqa: B902 - handed to the main thread
            errors.append(error)

    threads = [threading.Thread(target=body, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]


def test_many_threads_read_one_package(package):
    expected = dict(ITEMS)
    start = threading.Barrier(THREADS)

    def reader(i):
        start.wait()
        for round in range(10):
            for name, content in ITEMS[i % 3::2]:
                if (round + i) % 2:
                    assert package.read(name) == content
                else:
                    with package.open(name.upper()) as stream:
                        got = b""
                        while True:
                            piece = stream.read(1000 + i)
                            if not piece:
                                break
                            got += piece
                        assert got == content
                assert package.info(name).size == len(content)
            assert package.names() == [name for name, _ in ITEMS]
            assert len(package) == len(ITEMS) and ITEMS[i][0] in package

    run_threads(reader)
    assert [package.read(name) for name in expected] == list(expected.values())
    package.close()


def test_closing_while_threads_read(package):
    # Every read gives the item or ValueError (closed), never a crash; a
    # stream opened before the close reads to its end.
    first_reads = threading.Barrier(THREADS + 1)
    streams = [None] * THREADS
    outcomes = [[] for _ in range(THREADS)]

    def reader(i):
        name, content = ITEMS[i]
        streams[i] = package.open(name)
        assert package.read(name) == content
        first_reads.wait()
        while True:
            try:
                data = package.read(name)
            except ValueError:
                outcomes[i].append("closed")
                return
            assert data == content
            outcomes[i].append("read")

    threads = [threading.Thread(target=reader, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    first_reads.wait()
    package.close()
    for thread in threads:
        thread.join()
    assert all(outcome and outcome[-1] == "closed" for outcome in outcomes)
    for (name, content), stream in zip(ITEMS, streams):
        with stream:
            assert stream.read() == content


def test_one_stream_shared_by_threads(tmp_path):
    # Each read takes the next bytes as a whole: pieces of 4,000 bytes of
    # numbered words, each found at its place, none twice, none missing.
    piece = 4000
    content = b"".join(struct.pack("<I", n) for n in range(250000))  # 1,000,000 bytes
    package = tvhmaker.open_bytes(make_zip([("words.bin", content)]))
    stream = package.open("words.bin")
    got = [[] for _ in range(THREADS)]

    def reader(i):
        while True:
            data = stream.read(piece)
            if not data:
                return
            got[i].append(data)

    run_threads(reader)
    pieces = [data for per_thread in got for data in per_thread]
    offsets = sorted(struct.unpack_from("<I", data)[0] * 4 for data in pieces)
    assert offsets == list(range(0, len(content), piece))
    for data in pieces:
        offset = struct.unpack_from("<I", data)[0] * 4
        assert data == content[offset:offset + piece]
    stream.close()
    package.close()
