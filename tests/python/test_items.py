"""Every item of archives from real writers (Info-ZIP zip, 7-Zip, bsdtar) and
from zipfile, stored and deflated, read every way a Python program reads
them, against what zipfile reads; with the index, without it, rebuilt, and
from memory."""
import array
import io
import os
import zipfile

import pytest

import tvhmaker
from conftest import (DATE, MODIFIED, central_headers, key_of, make_zip, raw_name, run, theme_tree, write_tree,
                      zipmodel)

# How each writer packs the tree under Theme/ into out.zip.
WRITERS = {
    "zip": ["zip", "-r", "-q", "out.zip", "Theme"],
    "zip-stored": ["zip", "-r", "-q", "-0", "out.zip", "Theme"],
    "7z": ["7z", "a", "-tzip", "out.zip", "Theme"],
    "7z-stored": ["7z", "a", "-tzip", "-mx0", "out.zip", "Theme"],
    "bsdtar": ["bsdtar", "--format", "zip", "-cf", "out.zip", "Theme"],
    "bsdtar-stored": ["bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf", "out.zip", "Theme"],
}
# How the package is opened: the index written first or not, and the policy.
OPENINGS = ["walk", "index", "rebuild", "memory"]
# Read sizes that meet no boundary of the library's pieces.
ODD_SIZES = [1, 7, 4093, 65537]


def open_as(path, opening):
    if opening == "memory":
        with open(path, "rb") as f:
            return tvhmaker.open_bytes(f.read())
    if opening == "index":
        tvhmaker.make_index(path)
        package = tvhmaker.open(path)
        assert package.from_index
        return package
    return tvhmaker.open(path, index={"walk": "ignore", "rebuild": "rebuild"}[opening])


def read_in_pieces(stream, size):
    """The stream's bytes through readinto, `size` bytes at a time, into a
    reused buffer."""
    buffer = bytearray(size)
    out = bytearray()
    while True:
        n = stream.readinto(buffer)
        if n == 0:
            return bytes(out)
        assert 0 < n <= size
        out += buffer[:n]


def assert_reads_as_zipfile(path, modified):
    """Every item of the archive at `path` by every name it answers to."""
    with open(path, "rb") as f:
        data = f.read()
    expected_keys = [record[0] for record in zipmodel.expected_index(data)]
    with zipfile.ZipFile(path) as archive:
        items = [(info, archive.read(info)) for info in archive.infolist()]
    assert items
    for opening in OPENINGS:
        with open_as(path, opening) as theme:
            assert theme.names() == expected_keys
            assert list(theme) == expected_keys
            assert len(theme) == len(expected_keys)
            for info, content in items:
                raw = raw_name(info)
                key = key_of(raw)
                names = [key, raw, raw.upper()]
                if info.flag_bits & 0x800 or raw.isascii():
                    names.append(info.filename)
                for name in names:
                    assert name in theme, (opening, name)
                    assert theme.read(name) == content, (opening, name)
                got = theme.info(key)
                assert got == (info.file_size, info.compress_size, info.CRC, info.compress_type, info.is_dir(),
                               modified), (opening, key)
                # As many calls as a program makes: at most a few thousand.
                for size in [size for size in ODD_SIZES if len(content) // size < 3000]:
                    with theme.open(raw) as stream:
                        assert stream.size == len(content)
                        assert read_in_pieces(stream, size) == content, (opening, key, size)
                        assert stream.read() == b""
                with theme.open(key) as stream:
                    assert stream.read() == content


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_real_writers(writer, tool, tmp_path):
    command = WRITERS[writer]
    command = [tool(command[0])] + command[1:]
    write_tree(str(tmp_path), theme_tree())
    run(command, tmp_path)
    assert_reads_as_zipfile(str(tmp_path / "out.zip"), MODIFIED)


@pytest.mark.parametrize("compression", [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED])
def test_python_zipfile(compression, tmp_path):
    # Python's writer, with a directory item, a name zipfile marks as UTF-8
    # and one a program stub in front leaves readable.
    path = tmp_path / "theme.zip"
    with zipfile.ZipFile(str(path), "w", compression) as archive:
        for name, content in theme_tree():
            archive.writestr(zipfile.ZipInfo(name, date_time=DATE), content, compress_type=compression)
        archive.writestr(zipfile.ZipInfo("Theme/Dir/", date_time=DATE), b"")
    local = MODIFIED.replace(tzinfo=None).astimezone(MODIFIED.tzinfo)  # the DOS time is local time
    assert_reads_as_zipfile(str(path), local)
    stub = tmp_path / "stub.zip"
    stub.write_bytes(b"MZ" + b"\x90" * 3000 + path.read_bytes())
    assert_reads_as_zipfile(str(stub), local)


def test_large_items_whole_and_in_pieces(tmp_path):
    big = bytes(range(251)) * 80000  # 20 MB: decoded in pieces by zlib when streamed
    noise = os.urandom(3 << 20)
    path = tmp_path / "big.zip"
    path.write_bytes(make_zip([("Big/pattern.bin", big), ("Big/noise.bin", noise), ("Big/zeros.bin", bytes(9 << 20))]))
    with tvhmaker.open(str(path)) as theme:
        assert theme.read("big/pattern.bin") == big
        assert theme.read("Big/noise.bin") == noise
        with theme.open("big/zeros.bin") as stream:
            assert read_in_pieces(stream, 1 << 20) == bytes(9 << 20)
        with theme.open("big/pattern.bin") as stream:
            head = stream.read(1000)
            assert stream.tell() == 1000
            assert head + stream.read() == big


def test_buffers_python_programs_read_into(tmp_path):
    content = bytes(range(256)) * 40
    path = tmp_path / "t.zip"
    path.write_bytes(make_zip([("a.bin", content)]))
    with tvhmaker.open(str(path)) as theme:
        with theme.open("a.bin") as stream:
            words = array.array("I", bytes(400))  # 100 items of 4 bytes: cast to bytes
            assert stream.readinto(words) == 400
            assert words.tobytes() == content[:400]
            window = bytearray(1000)
            assert stream.readinto(memoryview(window)[10:20]) == 10
            assert window[10:20] == content[400:410] and window[:10] == bytes(10)
            assert stream.readinto(bytearray()) == 0
            assert stream.read(0) == b""
            with pytest.raises(TypeError):
                stream.readinto(b"read-only")
            with pytest.raises(TypeError):
                stream.readinto(memoryview(bytearray(8))[::2])  # not contiguous
            assert stream.read(5) == content[410:415]
            assert stream.remaining == len(content) - 415
        # The usual wrappers: buffered lines and text.
        text = "Gr\u00fc\u00dfe\r\nzwei\nDrei"
        path.write_bytes(make_zip([("t.txt", text.encode("utf-8"))]))
    with tvhmaker.open(str(path)) as theme:
        with io.BufferedReader(theme.open("t.txt")) as buffered:
            assert buffered.readline() == "Gr\u00fc\u00dfe\r\n".encode()
            assert buffered.read() == b"zwei\nDrei"
        with io.TextIOWrapper(io.BufferedReader(theme.open("T.TXT")), encoding="utf-8", newline=None) as lines:
            assert lines.readlines() == ["Gr\u00fc\u00dfe\n", "zwei\n", "Drei"]


def test_names_that_are_not_as_stored(tmp_path):
    # Keys drop drive prefixes, leading separators and what precedes the
    # last "..": each item reads by its key and by its name as stored.
    stored = ["C:\\Theme\\A.txt", "/abs/B.txt", "x/../y/../C.txt", "../G.txt", "./D.txt", "E\\F.txt"]
    path = tmp_path / "n.zip"
    path.write_bytes(make_zip([(name, name.encode()) for name in stored]))
    with tvhmaker.open(str(path)) as theme:
        assert theme.names() == ["theme\\a.txt", "abs/b.txt", "c.txt", "../g.txt", "./d.txt", "e\\f.txt"]
        for name, key in zip(stored, theme.names()):
            assert theme.read(key) == theme.read(name) == name.encode()
        assert "e/f.txt" not in theme  # '/' and '\' differ


@pytest.mark.parametrize("opening", OPENINGS)
def test_a_long_name_never_reads_another_item(opening, tmp_path):
    # The two names share their first 260 bytes, and so a key, which the
    # later item keeps: the earlier name finds nothing, by any route.
    shared = "theme/" + "x" * 270
    first, second = shared + "_first.png", shared + "_second.png"
    path = tmp_path / "long.zip"
    path.write_bytes(make_zip([(first, b"FIRST ITEM\n"), (second, b"SECOND ITEM\n")]))
    with open_as(str(path), opening) as theme:
        for name in (first, first.encode(), first.upper()):
            with pytest.raises(tvhmaker.NotFound):
                theme.read(name)
            with pytest.raises(tvhmaker.NotFound):
                theme.info(name)
            with pytest.raises(tvhmaker.NotFound):
                theme.open(name)
            assert name not in theme
        for name in (second, second.upper(), shared[:259]):
            assert theme.read(name) == b"SECOND ITEM\n"
            assert theme.info(name).size == len(b"SECOND ITEM\n")
            assert name in theme


def test_a_key_with_a_lone_surrogate_reads_back(tmp_path):
    # Only a hand-made index holds one: names() gives it, and it reads.
    content = b"item data"
    path = tmp_path / "s.zip"
    path.write_bytes(make_zip([("a.txt", content), ("b.txt", content)], zipfile.ZIP_STORED))
    a, b = [offset for _, offset, _ in central_headers(path.read_bytes())]
    key = "a\udc80.txt"
    # Between the records of the first and last items, which the open checks.
    records = [("a.txt", 0, len(content), a), (key, 0, len(content), a), ("b.txt", 1, len(content), b)]
    (tmp_path / "s.tvh").write_bytes(zipmodel.write_index(records))
    with tvhmaker.open(str(path)) as theme:
        assert theme.names() == ["a.txt", key, "b.txt"]
        with pytest.raises(tvhmaker.StaleIndex):
            theme.read(key)  # the central header there is a.txt's

