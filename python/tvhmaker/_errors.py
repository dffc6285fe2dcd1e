"""The exceptions, one class for each of the library's results."""
from typing import Any, Dict, Optional, Tuple, Type

__all__ = [
    "Result", "Error", "NotFound", "StaleIndex", "Damaged", "Encrypted", "Unsupported", "NotAPackage",
    "CannotRead", "OutOfMemory", "WriteFailed", "InternalError",
]


class Result:
    """The library's results (tvhmaker.h's TVH_ codes), the values of
    `Error.code`."""
    OK = 0
    NOT_FOUND = 1
    STALE_INDEX = 2
    DAMAGED = 3
    ENCRYPTED = 4
    UNSUPPORTED_METHOD = 5
    READ_FAILED = 6
    OUT_OF_MEMORY = 7
    NOT_A_PACKAGE = 8
    INVALID_ARGUMENT = 9
    BUFFER_TOO_SMALL = 10
    WRITE_FAILED = 11
    INTERNAL_ERROR = 12


class Error(Exception):
    """A failure the library reported.

    code: the library's result (an int, one of Result's).
    text: the library's short English text for it.
    path: the package's path as given (None for a package in memory).
    name: the item's name as given, for failures of one item (else None).
    """
    code: int = Result.INVALID_ARGUMENT
    text: str = ""
    path: Any = None
    name: Any = None

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else self.text


class NotFound(Error, KeyError):
    """No item answers to the name (also a KeyError, as a missing key of a
    mapping is). Items compressed neither stored nor deflated are left out
    of the index and the walk, and so are not found."""
    code = Result.NOT_FOUND


class StaleIndex(Error):
    """The index file beside the package no longer describes it (the theme
    was changed after the index was made): open again with
    index="rebuild", or delete the index. Never another item's bytes."""
    code = Result.STALE_INDEX


class Damaged(Error):
    """The item's data fails its CRC-32 or sizes, or the archive is cut
    short. A stream raises it from the read that reaches the item's end:
    what that read would have given is not the item's."""
    code = Result.DAMAGED


class Encrypted(Error):
    """The item is encrypted."""
    code = Result.ENCRYPTED


class Unsupported(Error):
    """At open, the archive is one this reader does not read: its comment is
    longer than 65,513 bytes. Or the item, named by an index made by hand,
    is compressed neither stored nor deflated (the index and the walk leave
    such items out: asked for by name, they are not found)."""
    code = Result.UNSUPPORTED_METHOD


class NotAPackage(Error):
    """The file is no ZIP archive (no end of central directory record), or
    (as `CannotRead`) cannot be read at all."""
    code = Result.NOT_A_PACKAGE


class CannotRead(NotAPackage, OSError):
    """The package's file cannot be read: missing, no permission, a
    directory, an I/O error. Also an OSError with `errno` (None where the
    system gave no reason), `strerror` and `filename`; a missing file is
    also a FileNotFoundError, one without permission a PermissionError, a
    directory an IsADirectoryError."""
    code = Result.READ_FAILED

    def __str__(self) -> str:
        if self.errno is None and self.strerror is not None:
            return self.strerror if self.filename is None else "%s: %r" % (self.strerror, self.filename)
        return OSError.__str__(self)

    def __reduce__(self) -> Tuple[Any, ...]:
        # Rebuilt by errno, as the class is chosen; errno, strerror and
        # filename are no instance attributes that pickling would keep.
        return _remake_cannot_read, (self.errno, self.strerror, self.filename, self.__dict__)


# The same, also the built-in OSError subclass of its errno, as open()
# raises them. Shown as CannotRead.
class _CannotReadMissing(CannotRead, FileNotFoundError):
    __doc__ = CannotRead.__doc__


class _CannotReadForbidden(CannotRead, PermissionError):
    __doc__ = CannotRead.__doc__


class _CannotReadDirectory(CannotRead, IsADirectoryError):
    __doc__ = CannotRead.__doc__


class _CannotReadNotADirectory(CannotRead, NotADirectoryError):
    __doc__ = CannotRead.__doc__


def _cannot_read_class(number: Optional[int]) -> Type[CannotRead]:
    if number is None:
        return CannotRead
    return _BY_OS_CLASS.get(type(OSError(number, "")), CannotRead)


def _remake_cannot_read(number: Optional[int], strerror: str, filename: Any, state: Dict[str, Any]) -> CannotRead:
    cls = _cannot_read_class(number)
    if number is not None:
        error = cls(number, strerror)  # sets errno and strerror
    else:
        error = cls(strerror)  # errno stays None
        error.strerror = strerror
    error.filename = filename
    error.__dict__.update(state)
    return error


class OutOfMemory(Error, MemoryError):
    """The library ran out of memory (also a MemoryError)."""
    code = Result.OUT_OF_MEMORY


class WriteFailed(Error, OSError):
    """The index file cannot be written (index="rebuild", make_index): the
    package has no index path (no dot in its file name, or it is named
    *.tvh), or the file cannot be created or replaced; or (make_index) an
    index cannot hold the package (an item larger than 2 GiB - 1 bytes, a
    central header past 4 GiB). Also an OSError."""
    code = Result.WRITE_FAILED

    def __str__(self) -> str:
        return Error.__str__(self)


class InternalError(Error):
    """A failure inside the library that no other result names: a fault of
    the library, to be reported."""
    code = Result.INTERNAL_ERROR


_CLASSES: Dict[int, Type[Error]] = {
    cls.code: cls for cls in (NotFound, StaleIndex, Damaged, Encrypted, Unsupported, NotAPackage, CannotRead,
                              OutOfMemory, WriteFailed, InternalError)}

# An errno value -> the built-in OSError subclass Python raises for it.
_BY_OS_CLASS: Dict[Type[OSError], Type[CannotRead]] = {
    FileNotFoundError: _CannotReadMissing,
    PermissionError: _CannotReadForbidden,
    IsADirectoryError: _CannotReadDirectory,
    NotADirectoryError: _CannotReadNotADirectory,
}

for _cls in list(_CLASSES.values()) + [Error]:
    _cls.__module__ = "tvhmaker"
for _os_cls in _BY_OS_CLASS.values():
    _os_cls.__module__, _os_cls.__name__, _os_cls.__qualname__ = "tvhmaker", "CannotRead", "CannotRead"


def make_error(code: int, text: str, detail: str = "", path: Any = None, name: Any = None,
               system_error: int = 0) -> Error:
    """The exception for a result. `detail` says more than `text` (an
    open's reason); `system_error` is the errno value where there is one."""
    cls = _CLASSES.get(code, Error)
    what = detail or text
    error: Error
    if cls is CannotRead:
        error = _remake_cannot_read(system_error or None, what, path, {})
    elif cls is WriteFailed:
        failed = WriteFailed(what)
        failed.strerror = what  # the detail names the index file
        error = failed
    else:
        if name is not None:
            message = "%s: %r" % (what, name)
        elif path is not None:
            message = "%s: %r" % (what, path)
        else:
            message = what
        if cls is StaleIndex:
            message += " (open the package again with index=\"rebuild\")"
        error = cls(message)
    error.code = code
    error.text = text
    error.path = path
    error.name = name
    return error
