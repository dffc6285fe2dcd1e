"""Packages and item streams over the C interface."""
import ctypes
import datetime
import errno
import io
import operator
import os
import sys
import threading
import zipfile
from typing import IO, Any, Dict, Iterator, List, NamedTuple, NoReturn, Optional, Tuple, Union, cast

from . import _native
from ._errors import Damaged, Error, Result, make_error

__all__ = ["Package", "ItemStream", "ItemInfo", "open", "open_bytes", "make_index", "library_version"]

_lib = _native.lib

PathArgument = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
# A seekable binary file object (open(path, "rb"), io.BytesIO, a stream of
# another package's item, ...).
FileArgument = IO[bytes]
# A name, or an item's zipfile.ZipInfo (from infolist(), getinfo(), or
# zipfile's own).
NameArgument = Union[str, bytes, zipfile.ZipInfo]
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


def _stored_bytes(info: zipfile.ZipInfo) -> bytes:
    """The bytes an archive stores for the name zipfile decoded into
    `info` (UTF-8 under the UTF-8 flag, else code page 437)."""
    if not info.flag_bits & 0x800:
        try:
            return info.orig_filename.encode("cp437")
        except UnicodeEncodeError:  # a ZipInfo made for writing
            pass
    return info.orig_filename.encode("utf-8", "surrogateescape")


def _name_argument(name: NameArgument) -> bytes:
    """A name as the library takes it: UTF-8 (WTF-8 for a lone surrogate,
    as names() gives such a key), bytes as they are, or the stored bytes
    of a ZipInfo's name."""
    if isinstance(name, zipfile.ZipInfo):
        return _stored_bytes(name)
    if isinstance(name, str):
        return name.encode("utf-8", "surrogatepass")
    if isinstance(name, (bytes, bytearray)):
        return bytes(name)
    raise TypeError("an item name is str, bytes or zipfile.ZipInfo, not %s" % type(name).__name__)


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
    _infos: Optional[Tuple[zipfile.ZipInfo, ...]]
    _by_filename: Optional[Dict[str, zipfile.ZipInfo]]
    _memory: Any  # the bytes a package in memory reads, or the file source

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
        package._infos = None
        package._by_filename = None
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
        return _source_error(make_error(code, _text(code), path=self.path, name=name), self._memory)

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
        if not isinstance(name, (str, bytes, zipfile.ZipInfo)):
            return False
        try:
            self.info(name)
        except Error as error:
            if error.code == Result.NOT_FOUND:
                return False
            raise
        return True

    def _named(self, name: NameArgument, function: Any, *arguments: Any) -> int:
        """function(handle, the name's bytes, *arguments), the handle held
        for the call. A str that finds nothing is tried again as the bytes
        of the stored name that zipfile decodes to it (namelist() gives a
        name stored without the UTF-8 flag in code page 437, as zipfile
        does)."""
        encoded = _name_argument(name)
        if b"\0" in encoded:  # no key holds a NUL
            return Result.NOT_FOUND
        result = int(self._call(function, encoded, *arguments))
        if result == Result.NOT_FOUND and isinstance(name, str):
            try:
                stored = _stored_bytes(self.getinfo(name))
            except (KeyError, Error):
                return result
            if stored != encoded:
                result = int(self._call(function, stored, *arguments))
        return result

    def info(self, name: NameArgument) -> ItemInfo:
        """The item's sizes, CRC-32, method, kind and time. Raises NotFound,
        StaleIndex, Encrypted, Unsupported, Damaged or CannotRead."""
        info = _native.ItemInfo()
        result = self._named(name, _lib.tvh_stat, ctypes.byref(info))
        if result != Result.OK:
            raise self._error(result, name)
        return ItemInfo(info.size, info.compressed_size, info.crc32, info.method, bool(info.is_directory),
                        _utc(info.modified))

    def _stream(self, name: NameArgument) -> ctypes.c_void_p:
        stream = ctypes.c_void_p()
        result = self._named(name, _lib.tvh_stream_open, ctypes.byref(stream))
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

    def open(self, name: NameArgument, mode: str = "r") -> "ItemStream":
        """A binary stream of the item's data (an io.RawIOBase: read,
        readinto, readall, seek, tell). It keeps the package open: it reads
        after the package is closed. Wrap it in io.BufferedReader for
        readline, and further in io.TextIOWrapper for text. `mode` is "r"
        (as zipfile's; packages are read only). Raises as read() does; the
        data's checks come at its last byte."""
        if mode != "r":
            raise ValueError('open() requires mode "r"')
        return ItemStream(self._stream(name), name, self.path, self._memory)

    # zipfile's ways: the items as the archive stores them.

    def infolist(self) -> List[zipfile.ZipInfo]:
        """What each item's central header stores, as zipfile's infolist()
        gives it: zipfile.ZipInfo objects (filename, orig_filename,
        date_time, compress_type, comment, create_system, create_version,
        flag_bits, external_attr, header_offset, CRC, compress_size,
        file_size, is_dir()), one for each key in names()'s order. A name is
        decoded as zipfile decodes it: UTF-8 under the UTF-8 flag (a byte
        that is not UTF-8 kept as "surrogateescape" keeps it), else code
        page 437. Items that names() leaves out (another compression method;
        an earlier item under the same key) are left out here too. The
        central directory is read once, at the first call (or getinfo(),
        namelist(), testzip()), not at open. Raises StaleIndex when the
        index no longer fits the archive, CannotRead. A new list on each
        call; the ZipInfo objects are the package's."""
        infos = self._infos
        if infos is None:
            handle = self._enter()
            try:
                stored = _native.StoredInfo()
                found = []
                for i in range(_lib.tvh_count(handle)):
                    result = _lib.tvh_stored_info_at(handle, i, ctypes.byref(stored))
                    if result != Result.OK:
                        raise self._error(result)
                    found.append(_zip_info(stored))
            finally:
                self._leave()
            infos = self._infos = tuple(found)
            self._by_filename = {info.filename: info for info in infos}
        elif self._handle is None:
            raise ValueError("I/O operation on a closed package")
        return list(infos)

    def namelist(self) -> List[str]:
        """Each item's name as the archive stores it, decoded as zipfile
        decodes it (see infolist()): the names zipfile's namelist() gives.
        names() gives the keys."""
        return [info.filename for info in self.infolist()]

    def getinfo(self, name: str) -> zipfile.ZipInfo:
        """The ZipInfo of the item whose stored name is `name` exactly (as
        namelist() gives it); KeyError when there is none, as zipfile's."""
        self.infolist()
        assert self._by_filename is not None
        try:
            return self._by_filename[name]
        except KeyError:
            raise KeyError("There is no item named %r in the archive" % (name,)) from None

    def testzip(self) -> Optional[str]:
        """Reads every item of infolist() and checks its CRC-32 and sizes;
        returns the name of the first that fails them (as zipfile's
        testzip()), None when all pass. Raises what a read raises for
        anything else (Encrypted, StaleIndex, CannotRead, ...)."""
        for info in self.infolist():
            try:
                with self.open(info) as stream:
                    while stream.read(1 << 20):
                        pass
            except Damaged:
                return info.filename
        return None


def _zip_info(stored: "_native.StoredInfo") -> zipfile.ZipInfo:
    """The zipfile.ZipInfo that zipfile's reading makes of a central header."""
    raw = ctypes.string_at(stored.name, stored.name_length) if stored.name_length else b""
    if stored.flags & 0x800:
        filename = raw.decode("utf-8", "surrogateescape")
    else:
        filename = raw.decode("cp437")
    info = zipfile.ZipInfo(filename)
    info.comment = ctypes.string_at(stored.comment, stored.comment_length) if stored.comment_length else b""
    info.header_offset = stored.local_header_offset
    info.create_version = stored.version_made_by & 0xFF
    info.create_system = stored.version_made_by >> 8
    info.flag_bits = stored.flags
    info.compress_type = stored.method
    info.CRC = stored.crc32
    info.compress_size = stored.compressed_size
    info.file_size = stored.size
    info.external_attr = stored.external_attributes
    time, date = stored.dos_time, stored.dos_date
    setattr(info, "_raw_time", time)  # as zipfile's reading keeps it (a slot of ZipInfo)
    info.date_time = ((date >> 9) + 1980, (date >> 5) & 0xF, date & 0x1F, time >> 11, (time >> 5) & 0x3F,
                      (time & 0x1F) * 2)
    return info


def _source_error(error: Error, source: Any) -> Error:
    """`error`, caused by what the file source of its package raised, if
    anything."""
    if isinstance(source, _FileSource) and source.error is not None and error.code == Result.READ_FAILED:
        error.__cause__ = source.error
    return error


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

    read(n), readinto(buffer) and readall() give the item's bytes, from the
    position that seek() and tell() move and tell; the read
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
        self.name = name.filename if isinstance(name, zipfile.ZipInfo) else name
        """The item's name as given to Package.open() (a ZipInfo's filename)."""
        self.path = path
        """The package's path (None for a package in memory)."""

    def _check(self) -> ctypes.c_void_p:
        handle = self._handle
        if handle is None:
            raise ValueError("I/O operation on closed file.")
        return handle

    def _error(self, code: int) -> Error:
        return _source_error(make_error(code, _text(code), path=self.path, name=self.name), self._memory)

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

    def seekable(self) -> bool:
        self._check()
        return True

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """Moves to `offset` from the item's start (io.SEEK_SET), the
        position (io.SEEK_CUR) or the end (io.SEEK_END); returns the new
        position. A place past the end is taken as the end (as zipfile's
        seek takes it); one before the start raises ValueError. Nothing is
        read here: the next read goes to the place, in a stored item
        directly, in a deflated item by decoding forward from where the
        decoder stands or from the nearest point the stream kept on its
        way. A deflated item's bytes are always decoded from its start, so
        the check at its end covers the whole item whatever the seeks; a
        stored item's is made when the reads covered it from its start."""
        if whence not in (io.SEEK_SET, io.SEEK_CUR, io.SEEK_END):
            raise ValueError("whence must be io.SEEK_SET, io.SEEK_CUR or io.SEEK_END, not %r" % (whence,))
        offset = operator.index(offset)
        if offset < -(1 << 63) or offset >= 1 << 63:
            raise OverflowError("seek offset out of range")
        position = ctypes.c_uint64()
        with self._lock:
            result = _lib.tvh_stream_seek(self._check(), offset, whence, ctypes.byref(position))
        if result == Result.INVALID_ARGUMENT:
            raise ValueError("negative seek position %d" % (offset,))
        if result != Result.OK:
            raise self._error(result)
        return int(position.value)

    def tell(self) -> int:
        """The position of the next byte to read."""
        with self._lock:
            return int(_lib.tvh_stream_tell(self._check()))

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


class _FileSource:
    """A seekable binary file object read through tvh_open_source: each
    read seeks to its place and reads (the library makes one call at a
    time). What the file raised is kept for the exception that follows."""

    def __init__(self, file: FileArgument) -> None:
        self.file = file
        self.error: Optional[BaseException] = None
        self.read_at = _native.READ_AT(self._read_at)

    def _read_at(self, context: Any, offset: int, buffer: int, capacity: int, delivered: Any) -> int:
        try:
            self.file.seek(offset)
            data = self.file.read(capacity)
            if not isinstance(data, (bytes, bytearray)) or len(data) > capacity:
                raise TypeError("the file's read() gave %s, not up to %d bytes" % (type(data).__name__, capacity))
            ctypes.memmove(buffer, bytes(data), len(data))
            delivered[0] = len(data)
            return 0
        except BaseException as error:  # a callback must not raise into the library
            self.error = error
            return 1


def _is_file(path: Any) -> bool:
    return not isinstance(path, (str, bytes, os.PathLike)) and hasattr(path, "read") and hasattr(path, "seek")


def _open_file(file: FileArgument, flags: int) -> Package:
    if flags == _POLICIES["rebuild"]:
        raise ValueError("a package read from a file object has no index file to rebuild")
    seekable = getattr(file, "seekable", None)
    if seekable is not None and not seekable():
        raise io.UnsupportedOperation("a package's file object must be seekable")
    size = file.seek(0, io.SEEK_END)
    source = _FileSource(file)
    handle = ctypes.c_void_p()
    result = _lib.tvh_open_source(source.read_at, None, size, flags, ctypes.byref(handle))
    if result != Result.OK:
        detail = _UNSUPPORTED_AT_OPEN if result == Result.UNSUPPORTED_METHOD else ""
        if result == Result.READ_FAILED and source.error is not None:
            detail = "the file object's read failed: %s" % (source.error,)
        error = make_error(result, _text(result), detail)
        raise _source_error(error, source)
    return Package._adopt(handle, None, source)


def open(path: Union[PathArgument, FileArgument], index: str = "use", verify: bool = False) -> Package:
    """Opens the theme package at `path` (str, bytes or os.PathLike), or
    the one a seekable binary file object reads (a file opened "rb",
    io.BytesIO, another package's item stream, ...), as zipfile.ZipFile
    takes either.

    A file object is read where it is, through its seek() and read(), as
    the package's reads need its bytes (from any thread, one read at a
    time); it must stay open, and its contents unchanged, while the package
    or any of its streams is open, and its position is the package's
    meanwhile. Its size is taken at open (seek to the end). Its package is
    walked: index "use" and "ignore" are the same, "rebuild" raises
    ValueError. What the file object raises becomes CannotRead, raised
    from it.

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
    flags = _policy(index)
    if _is_file(path):
        return _open_file(cast(FileArgument, path), flags)  # walked: verify adds nothing
    flags |= _VERIFY_INDEX if verify else 0
    encoded, given = _path_argument(cast(PathArgument, path))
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
    """Opens a package held in memory: bytes, any bytes-like object, or an
    io.BytesIO (its buffer, read in place: it cannot be resized while the
    package or any of its streams is open).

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
    if isinstance(data, io.BytesIO):
        data = data.getbuffer()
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


library_version = _native.library_version
"""The shared library's version, such as "2.0.0": a str, which calling
(library_version(), as before) gives again."""
