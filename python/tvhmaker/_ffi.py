"""The C types the package passes to the library, and loading it.

On CPython for POSIX systems the types come straight from ctypes' core
module, _ctypes, declared here for the few this package uses: importing
ctypes' Python front builds some thirty types and brings struct, types and
ctypes._endian with it, about 5 ms before the first call, more than opening
a package of 65,535 items and reading one. The core is what ctypes itself is
built on, and calls through it are ctypes calls (arguments converted and
checked by their declared types, the GIL released for each call).

Elsewhere (Windows, whose loader ctypes drives with its own search flags;
another Python; a core that is not as expected) the same names come from
ctypes itself. TVHMAKER_FFI=ctypes asks for that route anywhere.
"""
import sys

from . import _system

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

__all__ = [
    "ROUTE", "c_char", "c_char_p", "c_int", "c_int64", "c_size_t", "c_ssize_t", "c_uint", "c_uint16",
    "c_uint32", "c_uint64", "c_void_p", "py_object", "POINTER", "Structure", "byref",
    "create_string_buffer", "load_library", "python_function",
]


def _core_route_wanted() -> bool:
    if sys.implementation.name != "cpython" or sys.platform in ("win32", "cygwin"):
        return False
    return _system.environment("TVHMAKER_FFI") != "ctypes"


def _core() -> "Any":
    """The route through _ctypes: the names below, or an exception where
    the core is not as expected."""
    core: "Any" = __import__("_ctypes")  # typed loosely: typeshed knows it only as ctypes' innards

    def simple(name: str, code: str) -> "Any":
        # A C type as ctypes declares it: the struct-module code picks its
        # conversions in the core.
        return type(name, (core._SimpleCData,), {"_type_": code, "__module__": __name__})

    c_char, c_char_p, c_void_p, py_object = simple("c_char", "c"), simple("c_char_p", "z"), \
        simple("c_void_p", "P"), simple("py_object", "O")
    c_int, c_uint, c_uint16 = simple("c_int", "i"), simple("c_uint", "I"), simple("c_uint16", "H")
    c_int64, c_uint64 = simple("c_int64", "q"), simple("c_uint64", "Q")
    c_long, c_ulong = simple("c_long", "l"), simple("c_ulong", "L")
    sizeof = core.sizeof
    # size_t and ssize_t are as wide as a pointer, and so is long on every
    # POSIX system we build for (LP64, ILP32); other sizes take ctypes' route.
    if (sizeof(c_long) != sizeof(c_void_p) or sizeof(c_int) != 4 or sizeof(c_uint16) != 2 or
            sizeof(c_int64) != 8 or sizeof(c_char) != 1):
        raise ImportError("C type sizes this route does not declare")

    function_type = type("_Function", (core.CFuncPtr,), {"_flags_": core.FUNCFLAG_CDECL, "_restype_": c_int})
    # Holds the GIL through the call, and raises the exception it sets.
    python_function_type = type("_PythonFunction", (core.CFuncPtr,),
                                {"_flags_": core.FUNCFLAG_CDECL | core.FUNCFLAG_PYTHONAPI, "_restype_": c_int})

    class Library:
        """A loaded shared library; its functions are attributes, looked up
        once (as a ctypes.CDLL's are)."""

        def __init__(self, name: "Any") -> None:
            self._name = name
            # CFuncPtr((symbol, library)) looks the symbol up in _handle.
            self._handle = core.dlopen(name, core.RTLD_LOCAL)

        def __getattr__(self, symbol: str) -> "Any":
            if symbol.startswith("__") and symbol.endswith("__"):
                raise AttributeError(symbol)
            function = function_type((symbol, self))
            setattr(self, symbol, function)
            return function

        def __repr__(self) -> str:
            return "<tvhmaker library %r>" % (self._name,)

    def python_function(symbol: str) -> "Any":
        interpreter = Library(None)  # the program's own symbols
        return python_function_type((symbol, interpreter))

    def create_string_buffer(size: int) -> "Any":
        return (c_char * size)()

    return dict(
        ROUTE="_ctypes", c_char=c_char, c_char_p=c_char_p, c_int=c_int, c_int64=c_int64, c_uint=c_uint,
        c_uint16=c_uint16, c_uint32=c_uint, c_uint64=c_uint64, c_size_t=c_ulong, c_ssize_t=c_long,
        c_void_p=c_void_p, py_object=py_object, POINTER=core.POINTER, Structure=core.Structure,
        byref=core.byref, create_string_buffer=create_string_buffer, load_library=Library,
        python_function=python_function)


def _ctypes_itself() -> "Any":
    import ctypes

    def python_function(symbol: str) -> "Any":
        return getattr(ctypes.pythonapi, symbol)

    return dict(
        ROUTE="ctypes", c_char=ctypes.c_char, c_char_p=ctypes.c_char_p, c_int=ctypes.c_int, c_int64=ctypes.c_int64,
        c_uint=ctypes.c_uint, c_uint16=ctypes.c_uint16, c_uint32=ctypes.c_uint32, c_uint64=ctypes.c_uint64,
        c_size_t=ctypes.c_size_t, c_ssize_t=ctypes.c_ssize_t, c_void_p=ctypes.c_void_p, py_object=ctypes.py_object,
        POINTER=ctypes.POINTER, Structure=ctypes.Structure, byref=ctypes.byref,
        create_string_buffer=ctypes.create_string_buffer, load_library=ctypes.CDLL, python_function=python_function)


def _names() -> "Any":
    if _core_route_wanted():
        try:
            return _core()
        except (ImportError, AttributeError, TypeError):
            pass
    return _ctypes_itself()


globals().update(_names())
del _names

if TYPE_CHECKING:
    from ctypes import (POINTER, Structure, byref, c_char, c_char_p, c_int, c_int64, c_size_t, c_ssize_t, c_uint,
                        c_uint16, c_uint32, c_uint64, c_void_p, create_string_buffer, py_object)
    ROUTE: str

    def load_library(name: "Any") -> "Any": ...

    def python_function(symbol: str) -> "Any": ...
