"""The index policies and make_index, on the files a program sees: what is
written beside the package (the same bytes as tvhmake's), what is read,
and paths given as str, bytes and os.PathLike, non-ASCII and not UTF-8."""
import os
import pathlib
import subprocess
import sys
import zipfile

import pytest

import tvhmaker
from conftest import index_path, make_zip, run, splitviews, theme_tree, write_tree, zipmodel

TVHMAKE = os.environ.get("TVHMAKE", "")
THEME = [(name[len("Theme/"):], content) for name, content in theme_tree()]


def tvhmake_index(package, tmp_path):
    """The index tvhmake writes for a copy of the package."""
    if not TVHMAKE:
        pytest.skip("TVHMAKE is not set")
    copy = tmp_path / "by-tvhmake" / "copy.zip"
    copy.parent.mkdir()
    copy.write_bytes(pathlib.Path(package).read_bytes())
    subprocess.run([TVHMAKE, str(copy)], check=True, stdout=subprocess.DEVNULL)
    return (tmp_path / "by-tvhmake" / "copy.tvh").read_bytes()


@pytest.mark.parametrize("writer", ["python", "zip"])
def test_make_index_writes_what_tvhmake_writes(tmp_path, tool, writer):
    if writer == "zip":
        write_tree(str(tmp_path), theme_tree())
        run([tool("zip"), "-r", "-q", "theme.zip", "Theme"], tmp_path)
    else:
        (tmp_path / "theme.zip").write_bytes(make_zip(THEME + [("Dir/", b""), ("dir/", b"repeated key")]))
    package = tmp_path / "theme.zip"
    records = zipmodel.expected_index(package.read_bytes())
    assert tvhmaker.make_index(str(package)) == len(records)
    index = (tmp_path / "theme.tvh").read_bytes()
    assert zipmodel.read_index(index) == records
    assert index == tvhmake_index(package, tmp_path)
    # An existing index is replaced, never trusted.
    (tmp_path / "theme.tvh").write_bytes(zipmodel.write_index([("ghost", 0, 1, 0)]))
    assert tvhmaker.make_index(package) == len(records)
    assert (tmp_path / "theme.tvh").read_bytes() == index


def test_policies(tmp_path):
    package = tmp_path / "theme.zip"
    package.write_bytes(make_zip(THEME))
    index = tmp_path / "theme.tvh"
    # "use" and "ignore" write nothing.
    for policy in ("use", "ignore"):
        with tvhmaker.open(package, index=policy) as theme:
            assert not theme.from_index
            assert theme.read("theme.ini") == THEME[0][1]
    assert sorted(os.listdir(str(tmp_path))) == ["theme.zip"]
    # "rebuild" writes the index, which "use" then reads and "ignore" does not.
    with tvhmaker.open(package, index="rebuild") as theme:
        assert not theme.from_index
        names = theme.names()
    written = index.read_bytes()
    with tvhmaker.open(package) as theme:
        assert theme.from_index and theme.names() == names
        assert [theme.read(name) for name in names] == [content for _, content in THEME]
    with tvhmaker.open(package, index="ignore") as theme:
        assert not theme.from_index
    assert index.read_bytes() == written
    # An index that does not load is passed over: the archive is walked.
    index.write_bytes(b"\xff\xff\xff\xff not an index")
    with tvhmaker.open(package) as theme:
        assert not theme.from_index and theme.names() == names
    assert index.read_bytes() == b"\xff\xff\xff\xff not an index"


def test_a_theme_changed_after_its_index(tmp_path):
    # The usual edit: an item added with zipfile's append mode. The index
    # no longer fits; rebuilt, it reads the new item.
    package = tmp_path / "theme.zip"
    package.write_bytes(make_zip(THEME))
    tvhmaker.make_index(package)
    with zipfile.ZipFile(str(package), "a") as archive:
        archive.writestr("Images/New.png", b"new image")
    with pytest.raises(tvhmaker.StaleIndex):
        tvhmaker.open(package)
    with tvhmaker.open(package, index="ignore") as theme:
        assert theme.read("images/new.png") == b"new image"
    assert tvhmaker.make_index(package) == len(THEME) + 1
    with tvhmaker.open(package) as theme:
        assert theme.from_index and theme.read("Images/New.png") == b"new image"


@pytest.mark.parametrize("edit", ["shrunk", "grown", "replaced by one of the same size"])
def test_an_item_changed_in_place_is_found_at_open(tmp_path, edit):
    # Rewritten with one item's data a few bytes shorter or longer, the
    # directory moves by as much: the open, not the first read, says the
    # index is stale. Never the old item's bytes.
    package = tmp_path / "theme.zip"
    package.write_bytes(make_zip([("a.txt", b"hello world\n"), ("images/background.png", b"bbbb\n")], zipfile.ZIP_STORED))
    tvhmaker.make_index(package)
    changed = {"shrunk": b"hello\n", "grown": b"hello world, again\n", "replaced by one of the same size": b"HELLO WORLD\n"}
    package.write_bytes(make_zip([("a.txt", changed[edit]), ("images/background.png", b"bbbb\n")], zipfile.ZIP_STORED))
    if edit == "replaced by one of the same size":
        # Every header in its place: the index still fits, and the item's
        # CRC-32 is the archive's own.
        with tvhmaker.open(package) as theme:
            assert theme.from_index and theme.read("a.txt") == changed[edit]
        return
    # Shrunk, every old offset still lies inside the directory (and with
    # verify=True the directory's chain of headers reaches none of them);
    # grown, the first one falls before it.
    with pytest.raises(tvhmaker.StaleIndex, match="no longer finds" if edit == "shrunk" else "lies outside"):
        tvhmaker.open(package)
    with pytest.raises(tvhmaker.StaleIndex, match="points at no header" if edit == "shrunk" else "lies outside"):
        tvhmaker.open(package, verify=True)
    with tvhmaker.open(package, index="rebuild") as theme:
        assert theme.read("a.txt") == changed[edit]


@pytest.mark.parametrize("change", ["a copy of the old directory in a comment", "a name length changed"])
def test_only_verify_finds_an_index_off_the_directorys_chain(tmp_path, change):
    # Changed after indexing, the index's offsets still inside the directory
    # and its first and last entries in place: the default open takes the
    # index; verify=True follows the directory's chain of headers and finds
    # it stale. Rebuilt, the reads are zipfile's.
    package = tmp_path / "theme.zip"
    package.write_bytes(splitviews.theme())
    tvhmaker.make_index(package)
    changed = {"a copy of the old directory in a comment": splitviews.forged_directory_copy,
               "a name length changed": splitviews.name_length_changed}[change](package.read_bytes())
    package.write_bytes(changed)
    with tvhmaker.open(package) as theme:
        assert theme.from_index
    with pytest.raises(tvhmaker.StaleIndex, match="points at no header of the package's central directory"):
        tvhmaker.open(package, verify=True)
    if change == "a copy of the old directory in a comment":
        with tvhmaker.open(package, index="rebuild") as theme, zipfile.ZipFile(package) as archive:
            assert theme.read("a1.txt") == archive.read("a1.txt")
        with tvhmaker.open(package, verify=True) as theme:
            assert theme.from_index


def test_a_local_name_that_differs_is_damaged(tmp_path):
    # Same length, other bytes: zipfile raises BadZipFile; every reader of
    # ours refuses the item, with or without the index.
    package = tmp_path / "theme.zip"
    package.write_bytes(splitviews.local_name_changed(splitviews.theme(), 2))
    with zipfile.ZipFile(package) as archive, pytest.raises(zipfile.BadZipFile):
        archive.read("a2.txt")
    tvhmaker.make_index(package)
    for index in ("use", "ignore"):
        with tvhmaker.open(package, index=index, verify=True) as theme:
            assert theme.read("a1.txt") == splitviews.theme_item(1)
            with pytest.raises(tvhmaker.Damaged):
                theme.read("a2.txt")


def path_kinds(tmp_path, file_name):
    """The package's path as str, bytes and pathlib.Path."""
    path = tmp_path / file_name
    return [str(path), os.fsencode(str(path)), path]


@pytest.mark.parametrize("directory, file_name", [
    ("th\u00e8mes", "blue \u00fc \u6f22.zip"),
    ("plain", "blue.dark.zip"),
])
def test_paths(tmp_path, directory, file_name):
    (tmp_path / directory).mkdir()
    package = tmp_path / directory / file_name
    package.write_bytes(make_zip(THEME))
    for given in path_kinds(tmp_path / directory, file_name):
        with tvhmaker.open(given) as theme:
            assert theme.path == os.fspath(given)
            assert theme.read("Theme.ini") == THEME[0][1]
        index = pathlib.Path(index_path(package))
        if index.exists():
            index.unlink()
        tvhmaker.make_index(given)
        assert index.exists()
        with tvhmaker.open(given) as theme:
            assert theme.from_index
        value = os.fspath(given)
        missing = value + (b".gone" if isinstance(value, bytes) else ".gone")
        with pytest.raises(FileNotFoundError) as caught:
            tvhmaker.open(missing)
        assert caught.value.filename == missing


@pytest.mark.skipif(sys.platform == "win32" or sys.platform == "darwin", reason="names are any bytes on Linux")
def test_a_path_that_is_not_utf8(tmp_path):
    directory = os.fsencode(str(tmp_path))
    package = directory + b"/\xff\xfe theme.zip"
    with open(package, "wb") as f:
        f.write(make_zip(THEME))
    tvhmaker.make_index(package)
    assert os.path.exists(directory + b"/\xff\xfe theme.tvh")
    as_text = os.fsdecode(package)  # with surrogate escapes, as os.listdir gives it
    for given in (package, as_text):
        with tvhmaker.open(given) as theme:
            assert theme.from_index and theme.read("theme.ini") == THEME[0][1]
