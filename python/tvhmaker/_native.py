"""The shared library (libtvhmaker.so.2, tvhmaker.dll) through ctypes.

Found in this order: the file TVHMAKER_LIBRARY names (nothing else is tried
when it is set); the library next to this package, where the installation
put it; the system's, by the dynamic loader's own search.

Every function is declared with its C prototype, so that ctypes converts and
checks arguments; ctypes releases the GIL for each call.
"""
import ctypes
import os
import sys
from typing import List, Tuple

__all__ = ["lib", "library_path", "LibraryText", "ItemInfo", "StoredInfo", "READ_AT"]

LIBRARY_VARIABLE = "TVHMAKER_LIBRARY"


def _file_names() -> List[str]:
    if sys.platform in ("win32", "cygwin"):
        return ["tvhmaker.dll"]
    if sys.platform == "darwin":
        return ["libtvhmaker.2.dylib", "libtvhmaker.dylib"]
    return ["libtvhmaker.so.2", "libtvhmaker.so"]


def _load() -> Tuple[ctypes.CDLL, str]:
    """(the loaded library, the path or name it was loaded by)."""
    chosen = os.environ.get(LIBRARY_VARIABLE)
    if chosen:
        try:
            return ctypes.CDLL(chosen), chosen
        except OSError as error:
            raise ImportError("tvhmaker: cannot load %s=%s: %s" % (LIBRARY_VARIABLE, chosen, error)) from None
    here = os.path.dirname(os.path.abspath(__file__))
    tried = []
    for name in _file_names():
        path = os.path.join(here, name)
        if os.path.isfile(path):
            try:
                return ctypes.CDLL(path), path
            except OSError as error:
                tried.append("%s (%s)" % (path, error))
    for name in _file_names():
        try:
            return ctypes.CDLL(name), name
        except OSError as error:
            tried.append("%s (%s)" % (name, error))
    raise ImportError(
        "tvhmaker: the shared library was not found next to the package (%s) nor by the system's search; "
        "install the package from the checkout (see the README's Python section) or set %s to the library's "
        "path. Tried: %s" % (here, LIBRARY_VARIABLE, "; ".join(tried)))


class LibraryText(str):
    """A text about the loaded library (tvhmaker.library_path,
    tvhmaker.library_version): a str, which calling gives again as a plain
    str, so that both read alike as attributes and as calls."""
    __slots__ = ()

    def __call__(self) -> str:
        return str(self)

    # typing.get_type_hints() on the text answers as on a function.
    __annotations__ = {"return": str}


lib, _loaded_by = _load()
library_path = LibraryText(_loaded_by)


class ItemInfo(ctypes.Structure):
    """struct tvh_item_info."""
    _fields_ = [
        ("size", ctypes.c_uint64),
        ("compressed_size", ctypes.c_uint64),
        ("crc32", ctypes.c_uint32),
        ("method", ctypes.c_uint16),
        ("is_directory", ctypes.c_int),
        ("modified", ctypes.c_int64),
    ]


class StoredInfo(ctypes.Structure):
    """struct tvh_stored_info."""
    _fields_ = [
        ("name", ctypes.c_void_p),
        ("name_length", ctypes.c_size_t),
        ("comment", ctypes.c_void_p),
        ("comment_length", ctypes.c_size_t),
        ("size", ctypes.c_uint64),
        ("compressed_size", ctypes.c_uint64),
        ("local_header_offset", ctypes.c_uint64),
        ("crc32", ctypes.c_uint32),
        ("external_attributes", ctypes.c_uint32),
        ("method", ctypes.c_uint16),
        ("flags", ctypes.c_uint16),
        ("version_made_by", ctypes.c_uint16),
        ("dos_time", ctypes.c_uint16),
        ("dos_date", ctypes.c_uint16),
    ]


# tvh_read_at: (context, offset, buffer, capacity, delivered) -> 0 on success.
READ_AT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_void_p, ctypes.c_size_t,
                           ctypes.POINTER(ctypes.c_size_t))

_handle = ctypes.c_void_p
_handle_out = ctypes.POINTER(ctypes.c_void_p)
_size_out = ctypes.POINTER(ctypes.c_size_t)


def _declare(name: str, restype: object, *argtypes: object) -> None:
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)


_declare("tvh_open_detailed", ctypes.c_int, ctypes.c_char_p, ctypes.c_uint, _handle_out,
         ctypes.POINTER(ctypes.c_int), ctypes.c_char_p, ctypes.c_size_t)
_declare("tvh_open_memory", ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint, _handle_out)
_declare("tvh_open_source", ctypes.c_int, READ_AT, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint, _handle_out)
_declare("tvh_close", None, _handle)
_declare("tvh_count", ctypes.c_size_t, _handle)
_declare("tvh_name", ctypes.c_char_p, _handle, ctypes.c_size_t)
_declare("tvh_from_index", ctypes.c_int, _handle)
_declare("tvh_stat", ctypes.c_int, _handle, ctypes.c_char_p, ctypes.POINTER(ItemInfo))
_declare("tvh_stored_info_at", ctypes.c_int, _handle, ctypes.c_size_t, ctypes.POINTER(StoredInfo))
_declare("tvh_stream_open", ctypes.c_int, _handle, ctypes.c_char_p, _handle_out)
_declare("tvh_stream_size", ctypes.c_uint64, _handle)
_declare("tvh_stream_remaining", ctypes.c_uint64, _handle)
_declare("tvh_stream_read", ctypes.c_int, _handle, ctypes.c_void_p, ctypes.c_size_t, _size_out)
_declare("tvh_stream_seek", ctypes.c_int, _handle, ctypes.c_int64, ctypes.c_int, ctypes.POINTER(ctypes.c_uint64))
_declare("tvh_stream_tell", ctypes.c_uint64, _handle)
_declare("tvh_stream_close", None, _handle)
_declare("tvh_result_text", ctypes.c_char_p, ctypes.c_int)
_declare("tvh_version", ctypes.c_char_p)

library_version = LibraryText(lib.tvh_version().decode("ascii", "replace"))
