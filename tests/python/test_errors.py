"""Each exception, from an archive made to raise it, as a Python program
catches it: by tvhmaker's class, by the built-in class it also is (KeyError,
OSError and its errno subclasses, MemoryError), with code, text and names;
through pickling (multiprocessing sends exceptions so)."""
import errno
import io
import os
import pickle
import struct
import zipfile

import pytest

import tvhmaker
from conftest import central_headers, flip, index_path, make_zip, run, zipmodel

THEME = [("Theme.ini", b"[Theme]\nName=Blue\n" * 20), ("Images/Back.png", bytes(range(256)) * 64)]


@pytest.fixture
def theme(tmp_path):
    path = tmp_path / "theme.zip"
    path.write_bytes(make_zip(THEME, zipfile.ZIP_STORED))
    return str(path)


def assert_error(error, cls, code, path=None, name=None):
    assert type(error) is cls or isinstance(error, cls)
    assert isinstance(error, tvhmaker.Error)
    assert error.code == code
    assert error.text and str(error)  # the library's words for the code; what happened
    if name is not None:
        assert repr(name) in str(error)
    assert (error.path, error.name) == (path, name)
    again = pickle.loads(pickle.dumps(error))
    assert type(again) is type(error) and str(again) == str(error) and again.code == error.code


@pytest.mark.parametrize("with_index", [False, True])
def test_not_found(theme, with_index):
    if with_index:
        tvhmaker.make_index(theme)
    with tvhmaker.open(theme) as package:
        for name in ["Missing.png", "", "Theme.ini\0.png", b"Images", "images/back.pn"]:
            with pytest.raises(KeyError) as caught:
                package.read(name)
            assert_error(caught.value, tvhmaker.NotFound, tvhmaker.Result.NOT_FOUND, theme, name)
            assert repr(name) in str(caught.value)
            for call in (package.open, package.info):
                with pytest.raises(tvhmaker.NotFound):
                    call(name)
            assert name not in package
        assert 42 not in package and None not in package
        with pytest.raises(TypeError):
            package.read(42)


def test_stale_index_at_open(tmp_path, theme):
    tvhmaker.make_index(theme)
    # An item added in front moves the central directory: the index no
    # longer fits, which the open sees.
    with open(theme, "wb") as f:
        f.write(make_zip([("First.txt", b"first")] + THEME, zipfile.ZIP_STORED))
    with pytest.raises(tvhmaker.StaleIndex) as caught:
        tvhmaker.open(theme)
    assert_error(caught.value, tvhmaker.StaleIndex, tvhmaker.Result.STALE_INDEX, theme)
    assert "rebuild" in str(caught.value) and "theme.tvh" in str(caught.value)
    with tvhmaker.open(theme, index="rebuild") as package:
        assert package.read("first.txt") == b"first"
    with tvhmaker.open(theme) as package:
        assert package.from_index and package.read("First.txt") == b"first"


def test_stale_index_at_open(theme):
    # The same items rewritten in reverse order: the directory has the same
    # place and size, and the first record finds another item's header.
    tvhmaker.make_index(theme)
    with open(theme, "wb") as f:
        f.write(make_zip([THEME[1], THEME[0]], zipfile.ZIP_STORED))
    with pytest.raises(tvhmaker.StaleIndex) as caught:
        tvhmaker.open(theme)
    assert_error(caught.value, tvhmaker.StaleIndex, tvhmaker.Result.STALE_INDEX, theme)
    with tvhmaker.open(theme, index="ignore") as package:
        assert [package.read(name) for name, _ in THEME] == [content for _, content in THEME]


def test_stale_index_at_read(theme):
    # Two items between the first and the last swapped, their names of one
    # length: the directory and its first and last headers stay in place
    # (the open's look), each of the two records points at the other's.
    middle = [("Images/Back.png", b"back" * 100), ("Images/Face.png", b"face" * 50)]
    first, last = ("Theme.ini", b"[Theme]\n"), ("Zz.txt", b"zz")
    with open(theme, "wb") as f:
        f.write(make_zip([first] + middle + [last], zipfile.ZIP_STORED))
    tvhmaker.make_index(theme)
    with open(theme, "wb") as f:
        f.write(make_zip([first] + middle[::-1] + [last], zipfile.ZIP_STORED))
    with tvhmaker.open(theme) as package:
        assert package.from_index
        assert package.read("Zz.txt") == b"zz"
        for name, content in middle:
            with pytest.raises(tvhmaker.StaleIndex) as caught:
                package.read(name)
            assert_error(caught.value, tvhmaker.StaleIndex, tvhmaker.Result.STALE_INDEX, theme, name)
            with pytest.raises(tvhmaker.StaleIndex):
                package.open(name)
            with pytest.raises(tvhmaker.StaleIndex):
                name in package
    with tvhmaker.open(theme, index="ignore") as package:
        assert [package.read(name) for name, _ in middle] == [content for _, content in middle]


def test_damaged_item_whole_and_streamed(theme):
    data = open(theme, "rb").read()
    content = THEME[1][1]
    at = data.find(content) + len(content) - 1  # the item's last byte
    flip(theme, at)
    with tvhmaker.open(theme) as package:
        with pytest.raises(tvhmaker.Damaged) as caught:
            package.read("Images/Back.png")
        assert_error(caught.value, tvhmaker.Damaged, tvhmaker.Result.DAMAGED, theme, "Images/Back.png")
        # In pieces: every piece before the one that reaches the end is the
        # item's; that one raises, and so does every read after it.
        with package.open("images/back.png") as stream:
            pieces = b""
            with pytest.raises(tvhmaker.Damaged):
                while True:
                    pieces += stream.read(1000)
            assert pieces == content[:len(pieces)] and len(pieces) == len(content) // 1000 * 1000
            with pytest.raises(tvhmaker.Damaged):
                stream.read(1)
            with pytest.raises(tvhmaker.Damaged):
                stream.read()
        assert package.read("Theme.ini") == THEME[0][1]  # the other items are unharmed


def test_damaged_archive_cut_short(tmp_path):
    data = make_zip(THEME)
    path = tmp_path / "cut.zip"
    path.write_bytes(data[: len(data) // 2])
    with pytest.raises(tvhmaker.Damaged) as caught:
        tvhmaker.open(str(path))
    assert_error(caught.value, tvhmaker.Damaged, tvhmaker.Result.DAMAGED, str(path))
    with pytest.raises(tvhmaker.Damaged):
        tvhmaker.open_bytes(data[: len(data) // 2])


@pytest.mark.parametrize("content", [b"", b"not an archive\n" * 10, b"PX\x05\x06" + bytes(30)])
def test_not_a_package(tmp_path, content):
    path = tmp_path / "text.zip"
    path.write_bytes(content)
    with pytest.raises(tvhmaker.NotAPackage) as caught:
        tvhmaker.open(str(path))
    assert_error(caught.value, tvhmaker.NotAPackage, tvhmaker.Result.NOT_A_PACKAGE, str(path))
    assert not isinstance(caught.value, OSError)
    with pytest.raises(tvhmaker.NotAPackage):
        tvhmaker.open_bytes(content)


def test_cannot_read(tmp_path):
    missing = str(tmp_path / "absent.zip")
    with pytest.raises(FileNotFoundError) as caught:
        tvhmaker.open(missing)
    error = caught.value
    assert_error(error, tvhmaker.CannotRead, tvhmaker.Result.READ_FAILED, missing)
    assert isinstance(error, tvhmaker.NotAPackage)
    assert (error.errno, error.filename) == (errno.ENOENT, missing)
    assert str(error).startswith("[Errno %d] " % errno.ENOENT) and repr(missing) in str(error)
    with pytest.raises(IsADirectoryError) as caught:
        tvhmaker.open(str(tmp_path))
    assert caught.value.errno == errno.EISDIR and isinstance(caught.value, tvhmaker.CannotRead)
    with pytest.raises(NotADirectoryError):
        tvhmaker.open(os.path.join(__file__, "x.zip"))
    with pytest.raises(FileNotFoundError):
        tvhmaker.open("")


@pytest.mark.skipif(os.name != "posix" or os.geteuid() == 0, reason="the superuser reads every file")
def test_cannot_read_without_permission(theme):
    os.chmod(theme, 0)
    with pytest.raises(PermissionError) as caught:
        tvhmaker.open(theme)
    assert caught.value.errno == errno.EACCES and isinstance(caught.value, tvhmaker.CannotRead)


def test_unsupported_method(tmp_path):
    # The walk leaves a bzip2 item out; an index that names it reaches it.
    path = tmp_path / "m.zip"
    data = make_zip([("b.txt", b"bzip2 data" * 10)], zipfile.ZIP_BZIP2)
    path.write_bytes(data)
    (_, offset, method), = central_headers(data)
    assert method == 12
    with tvhmaker.open(str(path)) as package:
        assert package.names() == []
    (tmp_path / "m.tvh").write_bytes(zipmodel.write_index([("b.txt", 0, 100, offset)]))
    with tvhmaker.open(str(path)) as package:
        for call in (package.read, package.open, package.info):
            with pytest.raises(tvhmaker.Unsupported) as caught:
                call("B.TXT")
            assert_error(caught.value, tvhmaker.Unsupported, tvhmaker.Result.UNSUPPORTED_METHOD, str(path), "B.TXT")


def long_comment(length):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr("Theme.ini", b"x")
        archive.comment = b"c" * length
    return buffer.getvalue()


LONG_COMMENT = "the archive comment is longer than this reader takes (65,513 bytes at most)"


@pytest.mark.parametrize("length", [65535, 65514])
def test_archives_whose_comment_is_longer_than_the_search_window_are_unsupported(tmp_path, length):
    detail = LONG_COMMENT
    data = long_comment(length)
    path = tmp_path / "p.zip"
    path.write_bytes(data)
    for index in ("use", "rebuild"):
        with pytest.raises(tvhmaker.Unsupported) as caught:
            tvhmaker.open(str(path), index=index)
        assert_error(caught.value, tvhmaker.Unsupported, tvhmaker.Result.UNSUPPORTED_METHOD, str(path))
        assert str(caught.value) == "%s: %r" % (detail, str(path))
    with pytest.raises(tvhmaker.Unsupported) as caught:
        tvhmaker.make_index(str(path))
    assert not (tmp_path / "p.tvh").exists()
    with pytest.raises(tvhmaker.Unsupported) as caught:
        tvhmaker.open_bytes(data)
    assert str(caught.value) == LONG_COMMENT


def test_a_comment_the_reader_takes_opens():
    with tvhmaker.open_bytes(long_comment(65513)) as package:
        assert package.read("Theme.ini") == b"x"


def encrypted_zip():
    """A stored item marked encrypted (bit 0 of its flags, local and
    central), as a ZIP password makes it."""
    data = bytearray(make_zip([("secret.txt", b"0123456789" * 5)], zipfile.ZIP_STORED))
    (_, offset, _), = central_headers(bytes(data))
    data[6] |= 1  # local header
    data[offset + 8] |= 1  # central header
    return bytes(data)


def test_encrypted(tmp_path, tool):
    path = tmp_path / "e.zip"
    path.write_bytes(encrypted_zip())
    for package in (tvhmaker.open(str(path)), tvhmaker.open_bytes(path.read_bytes())):
        with package:
            assert package.names() == ["secret.txt"]
            for call in (package.read, package.open, package.info):
                with pytest.raises(tvhmaker.Encrypted) as caught:
                    call("secret.txt")
                assert_error(caught.value, tvhmaker.Encrypted, tvhmaker.Result.ENCRYPTED, package.path, "secret.txt")
    # And as Info-ZIP encrypts.
    zip_tool = tool("zip")
    (tmp_path / "a.txt").write_bytes(b"plain text\n" * 10)
    run([zip_tool, "-q", "-P", "secret", "locked.zip", "a.txt"], tmp_path)
    with tvhmaker.open(str(tmp_path / "locked.zip")) as package:
        with pytest.raises(tvhmaker.Encrypted):
            package.read("a.txt")


def test_write_failed(tmp_path, theme):
    no_dot = tmp_path / "theme"
    os.rename(theme, str(no_dot))
    for path in (str(no_dot), str(tmp_path / "x.tvh")):
        if not os.path.exists(path):
            os.link(str(no_dot), path)
        with pytest.raises(tvhmaker.WriteFailed) as caught:
            tvhmaker.make_index(path)
        assert isinstance(caught.value, OSError)
        assert_error(caught.value, tvhmaker.WriteFailed, tvhmaker.Result.WRITE_FAILED, path)
        assert "no index path" in str(caught.value)
    # The index path is a directory: nothing is written, the package still opens.
    os.rename(str(no_dot), theme)
    os.mkdir(index_path(theme))
    with pytest.raises(tvhmaker.WriteFailed) as caught:
        tvhmaker.open(theme, index="rebuild")
    assert "theme.tvh" in str(caught.value)
    with tvhmaker.open(theme) as package:
        assert not package.from_index and package.read("Theme.ini") == THEME[0][1]


def test_closed_package_and_stream(theme):
    package = tvhmaker.open(theme)
    stream = package.open("Theme.ini")
    package.close()
    package.close()
    assert package.closed and "closed" in repr(package)
    for call in (lambda: package.read("Theme.ini"), lambda: package.open("Theme.ini"),
                 lambda: package.info("Theme.ini"), package.names, lambda: len(package), lambda: list(package),
                 lambda: "Theme.ini" in package, lambda: package.from_index, lambda: package.__enter__()):
        with pytest.raises(ValueError):
            call()
    # The stream keeps the package open.
    assert stream.read() == THEME[0][1]
    stream.close()
    stream.close()
    assert stream.closed
    for call in (stream.read, lambda: stream.read(1), lambda: stream.readinto(bytearray(4)), stream.readable,
                 stream.readall, stream.tell, lambda: stream.remaining):
        with pytest.raises(ValueError):
            call()


def test_arguments(theme):
    for index in ("USE", "", None, 1):
        with pytest.raises(ValueError):
            tvhmaker.open(theme, index=index)
    with pytest.raises(ValueError):
        tvhmaker.open(theme + "\0.zip")
    with pytest.raises(TypeError):
        tvhmaker.open(42)
    with pytest.raises(ValueError):
        tvhmaker.open_bytes(open(theme, "rb").read(), index="rebuild")
    with pytest.raises(TypeError):
        tvhmaker.open_bytes("text is not bytes")
    with pytest.raises(TypeError):
        tvhmaker.Package()


def test_copies_and_pickles_are_refused(theme):
    import copy
    with tvhmaker.open(theme) as package:
        with package.open("Theme.ini") as stream:
            for thing in (package, stream):
                with pytest.raises(TypeError):
                    copy.copy(thing)
                with pytest.raises(TypeError):
                    pickle.dumps(thing)
        assert package.read("Theme.ini") == THEME[0][1]


def test_an_archive_that_contradicts_itself_is_damaged(tmp_path):
    # The last central header's extra field runs past the directory's end:
    # the walk takes the item, the reader refuses it. Without an index that
    # is damage ("rebuild" would make the same entry again).
    data = bytearray(make_zip(THEME, zipfile.ZIP_STORED))
    offset = central_headers(bytes(data))[-1][1]
    data[offset + 30:offset + 32] = (0xC200).to_bytes(2, "little")
    path = tmp_path / "self-contradicting.zip"
    path.write_bytes(bytes(data))
    for package in (tvhmaker.open(str(path), index="ignore"), tvhmaker.open_bytes(bytes(data))):
        with package:
            assert package.names() == ["theme.ini", "images/back.png"]
            for call in (package.read, package.open, package.info):
                with pytest.raises(tvhmaker.Damaged):
                    call("Images/Back.png")
            assert package.read("Theme.ini") == THEME[0][1]
