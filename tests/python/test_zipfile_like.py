"""The package used as zipfile is used: infolist(), namelist(), getinfo(),
testzip(), open() by ZipInfo, against zipfile on archives from Info-ZIP zip,
7-Zip, bsdtar and zipfile (non-ASCII names with and without the UTF-8 flag,
comments, Unix modes); seeks to random places against zipfile's bytes; file
objects and BytesIO as packages, a package inside another, and file
objects that fail, read short or lie about their size; type hints that
resolve at run time."""
import inspect
import io
import os
import random
import subprocess
import threading
import typing
import zipfile

import pytest

import tvhmaker
from conftest import DATE, run, write_tree

# Names and Unix modes of the tree each writer packs; the UTF-8 flag is the
# writer's to set (Info-ZIP zip leaves it clear, the others set it).
TREE = [
    ("Theme/Theme.ini", b"[Theme]\nName=Blue\n", 0o644),
    ("Theme/Gr\u00fc\u00dfe/Caf\u00e9 \u00e0 la carte.txt", "Gr\u00fc\u00dfe\n".encode() * 300, 0o600),
    ("Theme/Tools/run.sh", b"#!/bin/sh\necho blue\n" * 50, 0o751),
    ("Theme/Images/Back.PNG", bytes((i * 7919) & 0xFF for i in range(30000)), 0o444),
]

WRITERS = {
    # `zip -c` asks for each item's comment on standard input, -z for the archive's.
    "zip": (["zip", "-r", "-q", "-c", "-z", "out.zip", "Theme"],
            "".join("comment %d\n" % i for i in range(20)) + "the archive\n.\n"),
    "7z": (["7z", "a", "-tzip", "out.zip", "Theme"], None),
    "bsdtar": (["bsdtar", "--format", "zip", "-cf", "out.zip", "Theme"], None),
}

# What zipfile reads of an entry's central header that the package gives.
FIELDS = ["filename", "orig_filename", "date_time", "compress_type", "comment", "create_system", "create_version",
          "flag_bits", "external_attr", "header_offset", "CRC", "compress_size", "file_size"]


def zipfile_archive(path):
    """An archive from zipfile: comments, modes, a directory, the UTF-8
    flag on a non-ASCII name."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for i, (name, data, mode) in enumerate(TREE):
            info = zipfile.ZipInfo(name, date_time=DATE)
            info.external_attr = (0o100000 | mode) << 16
            info.comment = ("comment %d \u00e9" % i).encode()
            info.compress_type = zipfile.ZIP_STORED if i % 2 else zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
        archive.writestr(zipfile.ZipInfo("Theme/Empty/", date_time=DATE), b"")
        archive.comment = b"made by zipfile"


@pytest.fixture(params=["zipfile"] + sorted(WRITERS))
def archive(request, tmp_path, tool):
    path = tmp_path / "out.zip"
    if request.param == "zipfile":
        zipfile_archive(str(path))
        return path
    command, answers = WRITERS[request.param]
    tool(command[0])
    write_tree(str(tmp_path), [(name, data) for name, data, _ in TREE])
    for name, _, mode in TREE:
        os.chmod(str(tmp_path / name), mode)
    subprocess.run(command, cwd=str(tmp_path), input=answers, text=True, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return path


def opened(path, how):
    """The package at `path` opened from its index, by a walk, from memory
    or from a file object."""
    if how == "index":
        tvhmaker.make_index(str(path))
        package = tvhmaker.open(str(path))
        assert package.from_index
        return package
    if how == "walk":
        return tvhmaker.open(str(path), index="ignore")
    data = path.read_bytes()
    return tvhmaker.open_bytes(data) if how == "memory" else tvhmaker.open(io.BytesIO(data))


@pytest.mark.parametrize("how", ["index", "walk", "memory", "file object"])
def test_infolist_is_zipfiles(archive, how):
    with zipfile.ZipFile(str(archive)) as zipped, opened(archive, how) as package:
        expected = zipped.infolist()
        infos = package.infolist()
        assert [info.filename for info in infos] == zipped.namelist()
        assert package.namelist() == zipped.namelist()
        for mine, theirs in zip(infos, expected):
            assert isinstance(mine, zipfile.ZipInfo)
            assert {field: getattr(mine, field) for field in FIELDS} == \
                {field: getattr(theirs, field) for field in FIELDS}
            assert mine.is_dir() == theirs.is_dir()
            assert package.getinfo(theirs.filename) is mine
            # Every name namelist() gives, and every ZipInfo, reads the item.
            assert package.read(theirs.filename) == zipped.read(theirs)
            assert package.read(theirs) == zipped.read(theirs)
            with package.open(mine) as stream, zipped.open(theirs) as their_stream:
                assert stream.read() == their_stream.read()
            assert theirs.filename in package
        assert package.testzip() is None
        with pytest.raises(KeyError):
            package.getinfo("Theme/none")
        # The keys stay what names() gave before.
        assert package.names() == [name.lower() for name in package.names()]


def test_the_flags_and_fields_the_archives_were_made_with(tmp_path, tool):
    """The cases the comparison is meant to cover are there: a non-ASCII
    name without the UTF-8 flag (Info-ZIP zip) and with it (zipfile),
    comments, Unix modes."""
    tool("zip")
    write_tree(str(tmp_path), [(name, data) for name, data, _ in TREE])
    os.chmod(str(tmp_path / TREE[2][0]), 0o751)
    command, answers = WRITERS["zip"]
    subprocess.run(command, cwd=str(tmp_path), input=answers, text=True, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    zipfile_archive(str(tmp_path / "zipfile.zip"))
    with tvhmaker.open(str(tmp_path / "out.zip")) as package:
        unflagged = [info for info in package.infolist() if not info.flag_bits & 0x800]
        assert "Theme/Gr\u00fc\u00dfe/Caf\u00e9 \u00e0 la carte.txt".encode().decode("cp437") in \
            [info.filename for info in unflagged]
        assert package.getinfo("Theme/Tools/run.sh").external_attr >> 16 == 0o100751
        assert package.getinfo("Theme/Tools/run.sh").comment.startswith(b"comment ")
    with tvhmaker.open(str(tmp_path / "zipfile.zip")) as package:
        flagged = package.getinfo("Theme/Gr\u00fc\u00dfe/Caf\u00e9 \u00e0 la carte.txt")
        assert flagged.flag_bits & 0x800
        assert flagged.comment == "comment 1 \u00e9".encode()
        assert flagged.date_time == DATE
        assert package.getinfo("Theme/Empty/").is_dir()


def test_testzip_names_the_first_damaged_item_as_zipfile_does(tmp_path):
    path = tmp_path / "damaged.zip"
    zipfile_archive(str(path))
    with zipfile.ZipFile(str(path)) as zipped:
        victim = zipped.getinfo(TREE[2][0])
        start = victim.header_offset + 30 + len(victim.filename.encode()) + 10
    data = bytearray(path.read_bytes())
    data[start] ^= 0xFF
    path.write_bytes(bytes(data))
    with zipfile.ZipFile(str(path)) as zipped, tvhmaker.open(str(path)) as package:
        assert package.testzip() == zipped.testzip() == TREE[2][0]


@pytest.mark.parametrize("compression", [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED])
def test_seeks_give_zipfiles_bytes(tmp_path, compression):
    noise = random.Random(3)
    data = b"".join(b"line %d " % i + noise.randbytes(noise.randrange(40)) for i in range(60000))
    path = tmp_path / "seek.zip"
    with zipfile.ZipFile(str(path), "w", compression) as archive:
        archive.writestr("Big.bin", data)
    with tvhmaker.open(str(path)) as package, zipfile.ZipFile(str(path)) as zipped, \
            package.open("Big.bin") as stream, zipped.open("Big.bin") as theirs:
        assert stream.seekable()
        places = random.Random(compression)
        for i in range(80):
            # To a random place (past the end too), from each origin in turn.
            target = places.randrange(len(data) + 10)
            whence = i % 3
            offset = target - (0, stream.tell(), len(data))[whence]
            position = min(target, len(data))
            assert stream.seek(offset, whence) == theirs.seek(offset, whence) == position
            assert stream.tell() == position
            length = places.randrange(1, 5000)
            assert stream.read(length) == theirs.read(length)
        # Read to the end from the start: the item's check passes.
        stream.seek(0)
        assert stream.read() == data
        with pytest.raises(ValueError):
            stream.seek(-1)


class Source(io.RawIOBase):
    """A file object over bytes that reads at most `piece` bytes a call,
    raises at its `fail_at`-th read, and tells a size `size_change` off."""

    def __init__(self, data, piece=1 << 30, fail_at=0, size_change=0):
        super().__init__()
        self.data, self.piece, self.fail_at, self.size_change = data, piece, fail_at, size_change
        self.position = 0
        self.reads = 0

    def seekable(self):
        return True

    def readable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        self.position = offset if whence == io.SEEK_SET else len(self.data) + self.size_change + offset
        return self.position

    def read(self, size=-1):
        self.reads += 1
        if self.reads == self.fail_at:
            raise OSError(5, "the source broke")
        out = self.data[self.position:self.position + min(size, self.piece)]
        self.position += len(out)
        return out


def read_all(package):
    return {name: package.read(name) for name in package.namelist()}


def test_file_objects_read_as_files(tmp_path):
    path = tmp_path / "theme.zip"
    zipfile_archive(str(path))
    data = path.read_bytes()
    with tvhmaker.open(str(path)) as package:
        expected = read_all(package)
    with path.open("rb") as f, tvhmaker.open(f) as package:
        assert not package.from_index
        assert read_all(package) == expected
    for piece in (1, 7, 4096):
        with tvhmaker.open(Source(data, piece)) as package:
            assert read_all(package) == expected
    with tvhmaker.open_bytes(io.BytesIO(data)) as package:
        assert read_all(package) == expected
    with pytest.raises(ValueError):
        tvhmaker.open(io.BytesIO(data), index="rebuild")


def test_a_failing_source_raises_cannot_read_from_its_error(tmp_path):
    path = tmp_path / "theme.zip"
    zipfile_archive(str(path))
    data = path.read_bytes()
    counting = Source(data, 4096)
    with tvhmaker.open(counting) as package:
        expected = read_all(package)
    for fail_at in range(1, counting.reads + 1):
        source = Source(data, 4096, fail_at=fail_at)
        with pytest.raises(tvhmaker.CannotRead) as raised:
            with tvhmaker.open(source) as package:
                assert read_all(package) == expected
        assert isinstance(raised.value.__cause__, OSError), fail_at
        assert "the source broke" in str(raised.value.__cause__)


# One byte more: a read at the end delivers nothing. One byte less cuts the
# archive comment short (which zipfile takes too); more cuts the end record.
@pytest.mark.parametrize("size_change,raises", [(1, tvhmaker.CannotRead), (1000, tvhmaker.CannotRead),
                                                (-1, None), (-30, tvhmaker.Damaged), (-300, tvhmaker.Damaged)])
def test_a_source_that_lies_about_its_size(tmp_path, size_change, raises):
    path = tmp_path / "theme.zip"
    zipfile_archive(str(path))
    source = Source(path.read_bytes(), size_change=size_change)
    if raises is None:
        with tvhmaker.open(source) as package, zipfile.ZipFile(str(path)) as zipped:
            assert read_all(package) == {name: zipped.read(name) for name in zipped.namelist()}
        return
    with pytest.raises(raises):
        tvhmaker.open(source)


def test_a_package_inside_another(tmp_path):
    inner = tmp_path / "inner.zip"
    zipfile_archive(str(inner))
    with tvhmaker.open(str(inner)) as package:
        expected = read_all(package)
    for compression in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
        outer = tmp_path / "outer.zip"
        with zipfile.ZipFile(str(outer), "w", compression) as archive:
            archive.write(str(inner), "Themes/Blue.zip")
        with tvhmaker.open(str(outer)) as package:
            stream = package.open("themes/blue.zip")
        with tvhmaker.open(stream) as package:
            assert read_all(package) == expected
        stream.close()


def test_threads_read_at_once_through_one_file_object(tmp_path):
    path = tmp_path / "theme.zip"
    zipfile_archive(str(path))
    with tvhmaker.open(str(path)) as package:
        expected = read_all(package)
    results = []
    with path.open("rb") as f, tvhmaker.open(f) as package:
        def reader():
            results.extend(read_all(package) == expected for _ in range(20))
        threads = [threading.Thread(target=reader) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert results == [True] * 80


def test_public_functions_have_type_hints_that_resolve():
    checked = 0
    for name in tvhmaker.__all__:
        thing = getattr(tvhmaker, name)
        functions = [thing]
        if inspect.isclass(thing):
            functions = [member for key, member in vars(thing).items()
                         if callable(member) and (not key.startswith("_") or key in ("__enter__", "__exit__"))]
        for function in functions:
            if callable(function):
                typing.get_type_hints(function)
                checked += 1
    assert checked > 20


def test_library_path_and_version_read_alike():
    for text in (tvhmaker.library_path, tvhmaker.library_version):
        assert isinstance(text, str)
        assert text() == text and type(text()) is str
        assert typing.get_type_hints(text) == {"return": str}
    assert tvhmaker.library_version.count(".") == 2
    assert os.path.exists(tvhmaker.library_path)
