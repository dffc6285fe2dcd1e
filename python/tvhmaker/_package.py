"""Packages and item streams over the C interface."""
import ctypes
import datetime
import errno
import io
import os
import sys
import threading
from typing import Any, Iterator, List, NamedTuple, NoReturn, Optional, Tuple, Union

from . import _native
from ._errors import Error, Result, make_error

__all__ = ["Package", "ItemStream", "ItemInfo", "open", "open_bytes", "make_index", "library_version"]

_lib = _native.lib

PathArgument = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
NameArgument = Union[str, bytes]
# Any object with the buffer protocol (collections.abc.Buffer from Python 3.12).
BytesLike = Any

_POLICIES = {"use": 0, "ignore": 1, "rebuild": 2}
_VERIFY_INDEX = 4  # TVH_OPEN_VERIFY_INDEX
_DETAIL_CAPACITY = 1024

_UNSUPPORTED_AT_OPEN = "the archive comment is longer than this reader takes (65,513 bytes at most)"


def _text(code: int) -> str:
    return str(_lib.tvh_result_text(code).decode("utf-8", "replace"))


def _policy(index: str) -> int:
    try:
        return _POLICIES[index]
    except (KeyError, TypeError):
        raise ValueError("index must be \"use\", \"ignore\" or \"rebuild\", not %r" % (index,)) from None


def _path_argument(path: PathArgument) -> Tuple[bytes, Union[str, bytes]]:
    """The path as the library takes it (any bytes on POSIX, as the system
    does; UTF-8 on Windows), and as given."""
    given = os.fspath(path)
    if isinstance(given, str):
        encoded = given.encode("utf-8", "surrogatepass") if sys.platform == "win32" else os.fsencode(given)
    else:
        encoded = bytes(given)
    if b"\0" in encoded:
        raise ValueError("embedded null byte")
    return encoded, given


def _name_argument(name: NameArgument) -> bytes:
    """A name as the library takes it: UTF-8 (WTF-8 for a lone surrogate,
    as names() gives such a key), or bytes as they are."""
    if isinstance(name, str):
        return name.encode("utf-8", "surrogatepass")
    if isinstance(name, (bytes, bytearray)):
        return bytes(name)
    raise TypeError("an item name is str or bytes, not %s" % type(name).__name__)


def _utc(seconds: int) -> datetime.datetime:
    utc = datetime.timezone.utc
    try:
        return datetime.datetime(1970, 1, 1, tzinfo=utc) + datetime.timedelta(seconds=seconds)
    except OverflowError:  # beyond datetime's years 1 to 9999
        return (datetime.datetime.max if seconds > 0 else datetime.datetime.min).replace(tzinfo=utc)


def _no_copies(self: Any, *args: Any) -> NoReturn:
    # Two Python objects over one handle would close it twice.
    raise TypeError("cannot pickle or copy a %s" % type(self).__name__)


class ItemInfo(NamedTuple):
    """What the item's central header says, checked as a read checks it
    (so a stale index or an encrypted item raises here as it would on a
    read); nothing of the data is read.

    size: uncompressed size in bytes. compressed_size: size of the stored
    or deflated data in the archive. crc32: CRC-32 of the uncompressed data,
    as zlib.crc32 gives it. method: 0 stored, 8 deflated. is_directory: a
    directory item (a name ending in / or \\, or directory attributes).
    modified: modification time, timezone-aware in UTC, from the item's
    extended timestamp where it has one, else its DOS time taken as local
    time.
    """
    size: int
    compressed_size: int
    crc32: int
    method: int
    is_directory: bool
    modified: datetime.datetime


class Package:
    """A theme package (a ZIP archive) opened for reading its items by name.

    Made by tvhmaker.open() or tvhmaker.open_bytes(); a context manager that
    closes it. Names are str (UTF-8) or bytes; an item answers to its key
    (as names() gives it), to its name as the archive stores it, and to
    either in any ASCII case.

    Threads: every method may be called from any number of threads at once
    (the library reads each item with its own file position and decoder,
    and releases the GIL while it works); close() from one thread while
    others read is safe too (the package is released when the last read
    ends, and later calls raise ValueError). Streams from open() are not
    shared this way: see ItemStream.
    """

    path: Optional[Union[str, bytes]]
    """The path as given to tvhmaker.open() (None for a package in memory)."""
    not_indexed_because: Optional[str]
    """Why open(index="rebuild") wrote no index: an index cannot hold the
    package (an item larger than 2 GiB - 1 bytes, a central header past
    4 GiB). None otherwise."""
    _lock: threading.Lock
    _handle: Optional[ctypes.c_void_p]
    _busy: int  # calls under way
    _closing: Optional[ctypes.c_void_p]  # the handle to close when the last call ends
    _names: Optional[Tuple[str, ...]]
    _memory: Any  # the bytes a package in memory reads

    def __init__(self) -> None:
        raise TypeError("packages are opened with tvhmaker.open() or tvhmaker.open_bytes()")

    @classmethod
    def _adopt(cls, handle: ctypes.c_void_p, path: Optional[Union[str, bytes]], memory: Any) -> "Package":
        package = cls.__new__(cls)
        package._lock = threading.Lock()
        package._handle = handle
        package._busy = 0
        package._closing = None
        package._names = None
        package._memory = memory
        package.path = path
        package.not_indexed_because = None
        return package

    # The handle, held by each call so that close() never frees it under one.

    def _enter(self) -> ctypes.c_void_p:
        with self._lock:
            handle = self._handle
            if handle is None:
                raise ValueError("I/O operation on a closed package")
            self._busy += 1
            return handle

    def _leave(self) -> None:
        with self._lock:
            self._busy -= 1
            if self._busy == 0 and self._closing is not None:
                handle, self._closing = self._closing, None
                _lib.tvh_close(handle)

    def _call(self, function: Any, *arguments: Any) -> Any:
        """function(handle, *arguments), the handle held for the call."""
        handle = self._enter()
        try:
            return function(handle, *arguments)
        finally:
            self._leave()

    def close(self) -> None:
        """Closes the package; streams opened from it still read. Calling
        it again does nothing."""
        with self._lock:
            handle, self._handle = getattr(self, "_handle", None), None
            if handle is None:
                return
            if self._busy:
                self._closing = handle
                return
        _lib.tvh_close(handle)

    @property
    def closed(self) -> bool:
        """True once close() was called."""
        return self._handle is None

    def __enter__(self) -> "Package":
        if self._handle is None:
            raise ValueError("I/O operation on a closed package")
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # interpreter shutdown
            pass

    __reduce_ex__ = _no_copies

    def __repr__(self) -> str:
        where = "in memory" if self.path is None else "path=%r" % (self.path,)
        return "<tvhmaker.Package %s%s>" % (where, " closed" if self._handle is None else "")

    def _error(self, code: int, name: Any = None) -> Error:
        return make_error(code, _text(code), path=self.path, name=name)

    @property
    def from_index(self) -> bool:
        """True when the items came from the index file beside the package,
        False when the archive was walked."""
        return bool(self._call(_lib.tvh_from_index))

    def names(self) -> List[str]:
        """Every item's key, in the index's order (the central directory's
        for a walk): the name with any drive prefix, leading separators and
        everything up to the last ".." step removed, ASCII A-Z lower-cased.
        Each reads. A new list on each call."""
        names = self._names
        if names is None:
            handle = self._enter()
            try:
                count = _lib.tvh_count(handle)
                raw = [_lib.tvh_name(handle, i) for i in range(count)]
            finally:
                self._leave()
            names = self._names = tuple(key.decode("utf-8", "surrogatepass") for key in raw if key is not None)
        elif self._handle is None:
            raise ValueError("I/O operation on a closed package")
        return list(names)

    def __len__(self) -> int:
        return int(self._call(_lib.tvh_count))

    def __iter__(self) -> Iterator[str]:
        """The keys, as names() gives them."""
        return iter(self.names())

    def __contains__(self, name: object) -> bool:
        """True when some item answers to `name` (a str or bytes), checked
        as info() checks it: a stale index raises StaleIndex."""
        if not isinstance(name, (str, bytes)):
            return False
        try:
            self.info(name)
        except Error as error:
            if error.code == Result.NOT_FOUND:
                return False
            raise
        return True

    def _encoded(self, name: NameArgument) -> bytes:
        encoded = _name_argument(name)
        if b"\0" in encoded:  # no key holds a NUL
            raise self._error(Result.NOT_FOUND, name)
        return encoded

    def info(self, name: NameArgument) -> ItemInfo:
        """The item's sizes, CRC-32, method, kind and time. Raises NotFound,
        StaleIndex, Encrypted, Unsupported, Damaged or CannotRead."""
        encoded = self._encoded(name)
        info = _native.ItemInfo()
        result = self._call(_lib.tvh_stat, encoded, ctypes.byref(info))
        if result != Result.OK:
            raise self._error(result, name)
        return ItemInfo(info.size, info.compressed_size, info.crc32, info.method, bool(info.is_directory),
                        _utc(info.modified))

    def _stream(self, name: NameArgument) -> ctypes.c_void_p:
        encoded = self._encoded(name)
        stream = ctypes.c_void_p()
        result = self._call(_lib.tvh_stream_open, encoded, ctypes.byref(stream))
        if result != Result.OK:
            raise self._error(result, name)
        return stream

    def read(self, name: NameArgument) -> bytes:
        """The whole item, checked against its size and CRC-32 (decoded in
        one go, the fastest way). Raises NotFound, StaleIndex, Damaged,
        Encrypted, Unsupported, CannotRead or OutOfMemory; never returns
        bytes that failed a check."""
        stream = self._stream(name)
        try:
            data, result = _read_rest(stream)
        finally:
            _lib.tvh_stream_close(stream)
        if result != Result.OK:
            raise self._error(result, name)
        return data

    def open(self, name: NameArgument) -> "ItemStream":
        """A binary stream of the item's data (an io.RawIOBase: read,
        readinto, readall, readable). It keeps the package open: it reads
        after the package is closed. Wrap it in io.BufferedReader for
        readline, and further in io.TextIOWrapper for text. Raises as read()
        does; the data's checks come at its last byte."""
        return ItemStream(self._stream(name), name, self.path, self._memory)


def _read_rest(stream: ctypes.c_void_p) -> Tuple[bytes, int]:
    """The rest of an item in one call of the library, and its result."""
    remaining = _lib.tvh_stream_remaining(stream)
    delivered = ctypes.c_size_t()
    if remaining == 0:
        # Still one call: an empty item's CRC-32 is checked by its first read.
        return b"", _lib.tvh_stream_read(stream, None, 0, ctypes.byref(delivered))
    if remaining > sys.maxsize:
        return b"", Result.OUT_OF_MEMORY
    try:
        buffer = bytearray(remaining)
    except MemoryError:
        return b"", Result.OUT_OF_MEMORY
    # The buffer's first byte, whose address the library fills from (an
    # array type of the item's size would be a new type for every size).
    first = ctypes.c_char.from_buffer(buffer)
    result = _lib.tvh_stream_read(stream, ctypes.addressof(first), remaining, ctypes.byref(delivered))
    del first  # lets go of the buffer
    if result != Result.OK:
        return b"", result
    if delivered.value != remaining:  # the library delivers all it was asked for
        return b"", Result.DAMAGED
    return bytes(buffer), Result.OK


class ItemStream(io.RawIOBase):
    """One item's data, read in pieces: made by Package.open().

    read(n), readinto(buffer) and readall() give the item's bytes; the read
    that reaches the item's end checks its size and CRC-32 and raises
    Damaged instead of returning bytes that are not the item's. After an
    exception every later read raises the same. The stream keeps its
    package open (and the bytes of a package in memory alive) until it is
    closed.

    Threads: reads of one stream from several threads are taken one at a
    time (each gets the next bytes); give each thread its own stream to
    read in parallel.
    """

    mode = "rb"
    _handle: Optional[ctypes.c_void_p] = None

    def __init__(self, handle: ctypes.c_void_p, name: NameArgument, path: Optional[Union[str, bytes]],
                 memory: Any) -> None:
        """Made by Package.open(); takes over `handle`."""
        super().__init__()
        self._lock = threading.Lock()
        self._handle = handle
        self._memory = memory
        self._size = int(_lib.tvh_stream_size(handle))
        self.name = name
        """The item's name as given to Package.open()."""
        self.path = path
        """The package's path (None for a package in memory)."""

    def _check(self) -> ctypes.c_void_p:
        handle = self._handle
        if handle is None:
            raise ValueError("I/O operation on closed file.")
        return handle

    def _error(self, code: int) -> Error:
        return make_error(code, _text(code), path=self.path, name=self.name)

    def readable(self) -> bool:
        self._check()
        return True

    @property
    def size(self) -> int:
        """The item's uncompressed size."""
        return self._size

    @property
    def remaining(self) -> int:
        """How many of the item's bytes are still to come."""
        with self._lock:
            return int(_lib.tvh_stream_remaining(self._check()))

    def tell(self) -> int:
        """How many bytes were read."""
        return self._size - self.remaining

    def readinto(self, buffer: BytesLike) -> int:
        """Fills the start of a writable buffer (bytearray, memoryview,
        array, ...) with the next bytes; returns their count, 0 at the end
        of the item."""
        # The views hold the buffer (a bytearray cannot be resized, moved,
        # while they live) until the library has filled it.
        outer = memoryview(buffer)
        view = outer
        try:
            if outer.format != "B" or outer.ndim != 1:
                view = outer.cast("B")
            size = view.nbytes
            address = ctypes.addressof(ctypes.c_char.from_buffer(view)) if size else None
            delivered = ctypes.c_size_t()
            with self._lock:
                result = _lib.tvh_stream_read(self._check(), address, size, ctypes.byref(delivered))
        finally:
            if view is not outer:
                view.release()
            outer.release()
        if result != Result.OK:
            raise self._error(result)
        return int(delivered.value)

    def read(self, size: Optional[int] = -1) -> bytes:
        """Up to `size` next bytes (fewer only at the item's end; b"" there),
        or with no size the rest of the item."""
        if size is None or size < 0:
            return self.readall()
        buffer = bytearray(size)
        del buffer[self.readinto(buffer):]
        return bytes(buffer)

    def readall(self) -> bytes:
        """The rest of the item, checked, in one call of the library."""
        with self._lock:
            data, result = _read_rest(self._check())
        if result != Result.OK:
            raise self._error(result)
        return data

    def close(self) -> None:
        """Releases the stream (and the package, when nothing else holds
        it). Calling it again does nothing."""
        lock = self.__dict__.get("_lock")
        if lock is not None:
            with lock:  # after a read under way in another thread
                handle, self._handle = self._handle, None
            if handle is not None:
                _lib.tvh_stream_close(handle)
            self._memory = None
        super().close()

    __reduce_ex__ = _no_copies

    def __repr__(self) -> str:
        state = " closed" if self._handle is None else " size=%d" % self._size
        return "<tvhmaker.ItemStream name=%r%s>" % (self.name, state)


def open(path: PathArgument, index: str = "use", verify: bool = False) -> Package:
    """Opens the theme package at `path` (str, bytes or os.PathLike).

    index: "use" (the default) takes the index file beside the package
    (themes/blue.tvh for themes/blue.zip) when it loads and still fits the
    archive, and otherwise walks the archive's central directory in memory;
    nothing is written. "ignore" always walks. "rebuild" walks and writes
    the index as tvhmake writes it (WriteFailed when it cannot). An archive
    whose values an index cannot hold (an item larger than 2 GiB - 1 bytes,
    a central header past 4 GiB) opens by walking under "rebuild" too; no
    index is written, and the package's not_indexed_because says why (None
    otherwise).

    verify: with index="use", every entry of the index is also checked
    against the central directory's own chain of headers (from its start,
    each header's length to the next, as zipfile and unzip follow it): an
    index that points at headers off that chain (a copy of an old directory
    left in a comment, a directory damaged since) is StaleIndex. It reads
    the whole central directory once more: about a third more time to open
    a package of 65,535 items and read one. Without it the open checks that
    each entry lies inside the directory, and that the first and last are
    in place.

    Raises CannotRead (an OSError: FileNotFoundError, PermissionError, ...)
    when the file cannot be read, NotAPackage when it is no ZIP archive,
    Damaged when the archive is cut short, Unsupported when its comment is
    longer than 65,513 bytes, StaleIndex when the index no longer fits the
    archive (open again with index="rebuild").
    """
    flags = _policy(index) | (_VERIFY_INDEX if verify else 0)
    encoded, given = _path_argument(path)
    if not encoded:
        raise make_error(Result.READ_FAILED, _text(Result.READ_FAILED), os.strerror(errno.ENOENT), given,
                         system_error=errno.ENOENT)
    handle = ctypes.c_void_p()
    system_error = ctypes.c_int()
    detail = ctypes.create_string_buffer(_DETAIL_CAPACITY)
    result = _lib.tvh_open_detailed(encoded, flags, ctypes.byref(handle), ctypes.byref(system_error), detail,
                                    _DETAIL_CAPACITY)
    if result != Result.OK:
        raise make_error(result, _text(result), detail.value.decode("utf-8", "replace"), given,
                         system_error=system_error.value)
    package = Package._adopt(handle, given, None)
    package.not_indexed_because = detail.value.decode("utf-8", "replace") or None
    return package


def _memory_argument(data: BytesLike) -> Tuple[Any, Any, int]:
    """(what to keep alive, the address as a ctypes argument, size)."""
    if isinstance(data, bytes):
        return data, data, len(data)  # c_void_p takes a bytes object as its contents' address
    view = memoryview(data)
    if view.readonly or not view.c_contiguous:
        copy = view.tobytes()
        return copy, copy, len(copy)
    if view.format != "B" or view.ndim != 1:
        view = view.cast("B")
    if view.nbytes == 0:
        return view, None, 0
    # Holding the buffer also keeps a bytearray from being resized (moved).
    array = (ctypes.c_char * view.nbytes).from_buffer(view)
    return (view, array), array, view.nbytes


def open_bytes(data: BytesLike, index: str = "use") -> Package:
    """Opens a package held in memory: bytes, or any bytes-like object.

    bytes and writable buffers (bytearray, a memoryview of one, a writable
    mmap, io.BytesIO.getbuffer()) are read in place and kept alive while
    the package or any of its streams is open (a bytearray cannot be
    resized meanwhile; its contents must not change); other read-only
    buffers are copied first. The archive is always walked: index "use" and
    "ignore" are the same, "rebuild" raises ValueError. Raises NotAPackage,
    Damaged or Unsupported as open() does.
    """
    flags = _policy(index)
    if flags == _POLICIES["rebuild"]:
        raise ValueError("a package in memory has no index file to rebuild")
    memory, address, size = _memory_argument(data)
    handle = ctypes.c_void_p()
    result = _lib.tvh_open_memory(address, size, flags, ctypes.byref(handle))
    if result != Result.OK:
        # The library gives no reason for an open in memory; at open, an
        # unsupported archive is this one (no item's method yet).
        detail = _UNSUPPORTED_AT_OPEN if result == Result.UNSUPPORTED_METHOD else ""
        raise make_error(result, _text(result), detail)
    return Package._adopt(handle, None, memory)


def make_index(path: PathArgument) -> int:
    """Walks the package at `path` and writes its index file beside it, as
    tvhmake writes it (the same bytes; an existing index is replaced, never
    trusted). Returns the number of items indexed. Raises as open() does,
    and WriteFailed when the index cannot be written or cannot hold the
    package (then the old index, if any, is left as it was)."""
    with open(path, index="rebuild") as package:
        if package.not_indexed_because is not None:
            raise make_error(Result.WRITE_FAILED, _text(Result.WRITE_FAILED), package.not_indexed_because,
                             package.path)
        return len(package)


def library_version() -> str:
    """The shared library's version, such as "2.0.0"."""
    return str(_lib.tvh_version().decode("ascii", "replace"))
