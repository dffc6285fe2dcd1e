"""Read the items of ZIP theme packages by name, through their .tvh index.

TVH Maker's library (libtvhmaker) through ctypes: opening a package loads
its index file (themes/blue.tvh beside themes/blue.zip) instead of reading
the whole central directory, so opening a theme of tens of thousands of
items and reading one takes milliseconds.

    import tvhmaker

    with tvhmaker.open("themes/blue.zip") as theme:         # str, bytes or os.PathLike
        png = theme.read("Images/Background.png")           # bytes
        with theme.open("Sounds/Click.wav") as f:           # io.RawIOBase
            header = f.read(44)
        info = theme.info("Theme.ini")                      # ItemInfo: size, crc32, modified, ...
        names = theme.names()                               # the keys: lower-case names
        if "theme.ini" in theme: ...
        for name in theme: ...

    tvhmaker.open(path, index="use")      # "use" (default), "ignore" or "rebuild"
    tvhmaker.open(file)                   # a seekable binary file object (walked)
    tvhmaker.open_bytes(data)             # a package held in memory (bytes-like, io.BytesIO)
    tvhmaker.make_index(path)             # writes themes/blue.tvh as tvhmake does

As zipfile is used: infolist(), namelist() and getinfo() give
zipfile.ZipInfo objects equal to zipfile's (stored name, date_time,
external_attr, comment, sizes, CRC); read() and open() take a name or a
ZipInfo; an item stream seeks; testzip() names the first damaged item.

Names: an item answers to its key (its name with any drive prefix, leading
separators and everything up to the last ".." step removed, ASCII A-Z
lower-cased), and to its name as the archive stores it, in any ASCII case.
'\\' and '/' are different characters.

Errors are exceptions, subclasses of tvhmaker.Error (attributes code, the
result's number, one of Result's; text, the library's words; path; name):

    NotFound      no item answers to the name (also a KeyError); items
                  compressed neither stored nor deflated are left out, and so
                  not found
    StaleIndex    the index no longer fits the archive: open with index="rebuild"
    Damaged       the data fails its CRC-32 or sizes, or the archive is cut short
    NotAPackage   no ZIP archive
    CannotRead    (a NotAPackage and an OSError, with errno where the system
                  gave one: FileNotFoundError, PermissionError, ...) the file
                  cannot be read
    Unsupported   at open, an archive with a comment over 65,513 bytes; an
                  item of another compression method that a hand-made index
                  names
    Encrypted     the item is encrypted
    WriteFailed   (an OSError) the index file cannot be written, or (from
                  make_index) cannot hold the package
    OutOfMemory   (a MemoryError)
    InternalError a fault inside the library, to be reported

A closed package or stream raises ValueError, as Python's files do.

Threads: the library releases the GIL while it reads, and one Package may
be read from any number of threads at once (read, open, info, names, in,
len, iteration; close is safe too). A stream is read by one thread at a
time (reads from several threads are taken in turn).

The shared library is looked for next to this package (where the
installation puts it), then by the system's search (libtvhmaker.so.2,
tvhmaker.dll); the environment variable TVHMAKER_LIBRARY, when set, names
the file to load instead.
"""
from ._errors import (CannotRead, Damaged, Encrypted, Error, InternalError, NotAPackage, NotFound, OutOfMemory,
                      Result, StaleIndex, Unsupported, WriteFailed)
from ._native import library_path
from ._package import ItemInfo, ItemStream, Package, library_version, make_index, open, open_bytes

__version__ = "2.0.0"

__all__ = [
    "open", "open_bytes", "make_index", "Package", "ItemStream", "ItemInfo", "library_version", "library_path",
    "Result", "Error", "NotFound", "StaleIndex", "Damaged", "NotAPackage", "CannotRead", "Unsupported",
    "Encrypted", "WriteFailed", "OutOfMemory", "InternalError",
]
