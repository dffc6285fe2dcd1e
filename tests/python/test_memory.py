"""Packages opened from memory: the buffers Python programs hold (bytes,
bytearray, memoryview, mmap, io.BytesIO), read in place and kept alive as
long as the package or a stream of it is open."""
import array
import gc
import io
import mmap
import zipfile

import pytest

import tvhmaker
from conftest import make_zip, theme_tree

THEME = theme_tree()


def assert_reads(package):
    assert package.path is None and not package.from_index
    assert [package.read(name) for name, _ in THEME] == [content for _, content in THEME]


@pytest.mark.parametrize("kind", ["bytes", "bytearray", "memoryview", "readonly-memoryview", "array", "bytesio"])
def test_buffers(kind):
    data = make_zip(THEME)
    buffer = {
        "bytes": lambda: data,
        "bytearray": lambda: bytearray(data),
        "memoryview": lambda: memoryview(bytearray(data)),
        "readonly-memoryview": lambda: memoryview(data)[0:],
        "array": lambda: array.array("B", data),
        "bytesio": lambda: io.BytesIO(data).getbuffer(),
    }[kind]()
    with tvhmaker.open_bytes(buffer) as package:
        assert_reads(package)


def test_the_bytes_stay_alive():
    # Neither the package nor its streams need the caller's reference.
    package = tvhmaker.open_bytes(bytearray(make_zip(THEME)))
    stream = package.open(THEME[1][0])
    gc.collect()
    assert_reads(package)
    package.close()
    gc.collect()
    assert stream.read() == THEME[1][1]
    stream.close()


def test_a_bytearray_read_in_place_cannot_be_resized():
    data = bytearray(make_zip(THEME))
    package = tvhmaker.open_bytes(data)
    with pytest.raises(BufferError):
        data.extend(b"moves the buffer")
    stream = package.open(THEME[0][0])
    package.close()
    with pytest.raises(BufferError):
        data.clear()
    assert stream.read() == THEME[0][1]
    stream.close()
    del package, stream
    gc.collect()
    data.clear()  # free again


def test_an_mmap_of_the_file(tmp_path):
    path = tmp_path / "theme.zip"
    path.write_bytes(make_zip(THEME, zipfile.ZIP_STORED))
    with open(str(path), "r+b") as f:
        mapped = mmap.mmap(f.fileno(), 0)
        package = tvhmaker.open_bytes(mapped)
        assert_reads(package)
        with pytest.raises(BufferError):
            mapped.close()  # still read
        package.close()
        del package
        gc.collect()
        mapped.close()


def test_no_package_in_the_bytes():
    for data in (b"", bytearray(), b"PK\x03\x04 cut short", memoryview(b"plain text")):
        with pytest.raises((tvhmaker.NotAPackage, tvhmaker.Damaged)):
            tvhmaker.open_bytes(data)
