"""The shared library (libtvhmaker.so.1, tvhmaker.dll), through ctypes' core
(see _ffi).

Found in this order: the file TVHMAKER_LIBRARY names (nothing else is tried
when it is set); the library next to this package, where the installation
put it; the system's, by the dynamic loader's own search.

Every function is declared with its C prototype, so that ctypes converts and
checks arguments; the GIL is released for each call.
"""
import sys

from . import _ffi, _system

TYPE_CHECKING = False  # no typing at run time (see _package)
if TYPE_CHECKING:
    from typing import Any, Callable, List, Tuple

__all__ = ["lib", "library_path", "ItemInfo", "make_bytes", "BYTES_IN_PLACE"]

LIBRARY_VARIABLE = "TVHMAKER_LIBRARY"


def _file_names() -> "List[str]":
    if sys.platform == "win32" or sys.platform == "cygwin":
        return ["tvhmaker.dll"]
    if sys.platform == "darwin":
        return ["libtvhmaker.1.dylib", "libtvhmaker.dylib"]
    return ["libtvhmaker.so.1", "libtvhmaker.so"]


def _load() -> "Tuple[Any, str]":
    """(the loaded library, the path or name it was loaded by)."""
    chosen = _system.environment(LIBRARY_VARIABLE)
    if chosen:
        try:
            return _ffi.load_library(chosen), chosen
        except OSError as error:
            raise ImportError("tvhmaker: cannot load %s=%s: %s" % (LIBRARY_VARIABLE, chosen, error)) from None
    here = _system.directory_of(__file__)
    tried = []
    for name in _file_names():
        path = _system.join(here, name)
        if _system.is_file(path):
            try:
                return _ffi.load_library(path), path
            except OSError as error:
                tried.append("%s (%s)" % (path, error))
    for name in _file_names():
        try:
            return _ffi.load_library(name), name
        except OSError as error:
            tried.append("%s (%s)" % (name, error))
    raise ImportError(
        "tvhmaker: the shared library was not found next to the package (%s) nor by the system's search; "
        "install the package from the checkout (see the README's Python section) or set %s to the library's "
        "path. Tried: %s" % (here, LIBRARY_VARIABLE, "; ".join(tried)))


lib, library_path = _load()


class ItemInfo(_ffi.Structure):
    """struct tvh_item_info."""
    _fields_ = [
        ("size", _ffi.c_uint64),
        ("compressed_size", _ffi.c_uint64),
        ("crc32", _ffi.c_uint32),
        ("method", _ffi.c_uint16),
        ("is_directory", _ffi.c_int),
        ("modified", _ffi.c_int64),
    ]


_handle = _ffi.c_void_p
_handle_out = _ffi.POINTER(_ffi.c_void_p)
_size_out = _ffi.POINTER(_ffi.c_size_t)


def _declare(name: str, restype: "Any", *argtypes: "Any") -> None:
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)


_declare("tvh_open_detailed", _ffi.c_int, _ffi.c_char_p, _ffi.c_uint, _handle_out,
         _ffi.POINTER(_ffi.c_int), _ffi.c_char_p, _ffi.c_size_t)
_declare("tvh_open_memory", _ffi.c_int, _ffi.c_void_p, _ffi.c_size_t, _ffi.c_uint, _handle_out)
_declare("tvh_close", None, _handle)
_declare("tvh_count", _ffi.c_size_t, _handle)
_declare("tvh_name", _ffi.c_char_p, _handle, _ffi.c_size_t)
_declare("tvh_from_index", _ffi.c_int, _handle)
_declare("tvh_stat", _ffi.c_int, _handle, _ffi.c_char_p, _ffi.POINTER(ItemInfo))
_declare("tvh_stream_open", _ffi.c_int, _handle, _ffi.c_char_p, _handle_out)
_declare("tvh_stream_size", _ffi.c_uint64, _handle)
_declare("tvh_stream_remaining", _ffi.c_uint64, _handle)
_declare("tvh_stream_read", _ffi.c_int, _handle, _ffi.c_void_p, _ffi.c_size_t, _size_out)
_declare("tvh_stream_close", None, _handle)
_declare("tvh_result_text", _ffi.c_char_p, _ffi.c_int)
_declare("tvh_version", _ffi.c_char_p)


def _bytes_maker() -> "Tuple[Callable[[int], Any], bool]":
    """(a function giving n new bytes the library may fill, whether they are
    filled in place): on CPython a bytes object made by
    PyBytes_FromStringAndSize with no source (nobody else holds it yet),
    which spares a copy of every item read whole; elsewhere a bytearray, to
    be copied into bytes once filled."""
    if sys.implementation.name == "cpython":
        make = _ffi.python_function("PyBytes_FromStringAndSize")
        make.restype = _ffi.py_object
        make.argtypes = [_ffi.c_void_p, _ffi.c_ssize_t]
        return (lambda n: make(None, n)), True
    return bytearray, False


make_bytes, BYTES_IN_PLACE = _bytes_maker()
