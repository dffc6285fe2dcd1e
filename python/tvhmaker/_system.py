"""The little the package needs of the operating system.

On POSIX systems from the built-in posix module: importing os costs a short
script about 3 ms (os.environ brings collections.abc), close to what opening
a package of 65,535 items takes. On Windows from os, whose environment and
paths follow that system's rules.
"""
import sys

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Optional

__all__ = ["WINDOWS", "fspath", "fsencode", "strerror", "environment", "is_file", "directory_of", "join"]

WINDOWS = sys.platform == "win32"

if sys.platform == "win32":
    import os as _os

    fspath = _os.fspath
    strerror = _os.strerror

    def environment(name: str) -> "Optional[str]":
        """The environment variable `name`, or None."""
        return _os.environ.get(name)

    def is_file(path: str) -> bool:
        """True when `path` names a file (or a link to one)."""
        return _os.path.isfile(path)

    def directory_of(path: str) -> str:
        """The absolute directory holding `path`."""
        return _os.path.dirname(_os.path.abspath(path))

    def join(directory: str, name: str) -> str:
        """The path of `name` in `directory`."""
        return _os.path.join(directory, name)
else:
    import posix as _posix

    fspath = _posix.fspath
    strerror = _posix.strerror

    def environment(name: str) -> "Optional[str]":
        value = _posix.environ.get(fsencode(name))
        return None if value is None else value.decode(sys.getfilesystemencoding(), sys.getfilesystemencodeerrors())

    def is_file(path: str) -> bool:
        try:
            return _posix.stat(path).st_mode & 0o170000 == 0o100000
        except (OSError, ValueError):
            return False

    def directory_of(path: str) -> str:
        if not path.startswith("/"):
            path = _posix.getcwd() + "/" + path
        return path.rpartition("/")[0] or "/"

    def join(directory: str, name: str) -> str:
        return directory.rstrip("/") + "/" + name


def fsencode(text: str) -> bytes:
    """`text` as the system's calls take it (os.fsencode)."""
    return text.encode(sys.getfilesystemencoding(), sys.getfilesystemencodeerrors())
