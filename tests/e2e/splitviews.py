"""Packages on which readers could see different bytes in one file, built
byte by byte: a stored archive written here, then changed after its index
was made (a copy of the old central directory left in an entry comment, a
name length changed in the directory), or made with a local header that
disagrees with its central header (another name of the same length, an
extra field whose blocks do not fill it).
"""
import struct
import zlib

from zipmodel import find_end_record

DOS_TIME = (8 << 11) | (0 << 5)  # 08:00:00
DOS_DATE = ((2021 - 1980) << 9) | (6 << 5) | 1


def stored_zip(entries):
    """A stored archive of (name, data[, local extra[, central extra[, mode]]])
    entries; a mode is stored as a Unix host stores it."""
    out = b""
    central = b""
    for entry in entries:
        name, data = entry[0].encode("utf-8"), entry[1]
        local_extra = entry[2] if len(entry) > 2 else b""
        central_extra = entry[3] if len(entry) > 3 else b""
        mode = entry[4] if len(entry) > 4 else None
        crc = zlib.crc32(data)
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, DOS_TIME, DOS_DATE, crc, len(data), len(data),
                           len(name), len(local_extra)) + name + local_extra + data
        made_by, external = (0x0314, mode << 16) if mode is not None else (20, 0)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made_by, 20, 0, 0, DOS_TIME, DOS_DATE, crc, len(data),
                               len(data), len(name), len(central_extra), 0, 0, 0, external, offset)
        central += name + central_extra
    return out + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                                       len(out), 0)


def theme_item(i):
    """The bytes of theme()'s item a{i}.txt."""
    return ("item %d\n" % i).encode() * (i + 2)


def theme(count=8):
    """Items a0.txt ... a{count-1}.txt, each with its own bytes."""
    return stored_zip([("a%d.txt" % i, theme_item(i)) for i in range(count)])


def central_headers(data):
    """(offset, length) of each header of the directory's chain."""
    end = find_end_record(data)
    count, size, offset = struct.unpack_from("<HII", data, end + 10)
    headers = []
    for _ in range(count):
        name, extra, comment = struct.unpack_from("<HHH", data, offset + 28)
        length = 46 + name + extra + comment
        headers.append((offset, length))
        offset += length
    return headers


def forged_directory_copy(data, victim=1, forged_byte=b"F"):
    """`data` (as theme() makes it, indexed) changed so that a copy of its
    directory sits inside the first entry's comment at the old offsets, the
    copy's header of entry `victim` re-pointed at a forged local header
    (bytes as long as the item's); the directory's own chain reaches the
    real headers after the comment, which point at the real items."""
    end = find_end_record(data)
    _, directory_size, directory = struct.unpack_from("<HII", data, end + 10)
    headers = central_headers(data)
    first_offset, first_length = headers[0]
    old = bytearray(data[headers[1][0]:directory + directory_size])
    at = headers[victim][0] - headers[1][0]
    size = struct.unpack_from("<I", old, at + 24)[0]
    name_length = struct.unpack_from("<H", old, at + 28)[0]
    name = bytes(old[at + 46:at + 46 + name_length])
    forged = forged_byte * size
    forged_offset = first_offset + first_length + len(old)
    struct.pack_into("<H", old, at + 10, 0)  # stored
    struct.pack_into("<III", old, at + 16, zlib.crc32(forged), size, size)
    struct.pack_into("<I", old, at + 42, forged_offset)
    comment = bytes(old) + struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, DOS_TIME, DOS_DATE, zlib.crc32(forged),
                                       size, size, len(name), 0) + name + forged
    first = bytearray(data[first_offset:first_offset + first_length])
    struct.pack_into("<H", first, 32, len(comment))
    rest = data[headers[1][0]:directory + directory_size]
    central = bytes(first) + comment + rest
    return data[:directory] + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(headers), len(headers),
                                                    len(central), directory, 0)


def name_length_changed(data, which=3):
    """`data` with the name length of central header `which` one larger:
    the chain leaves the old offsets of every header after it."""
    out = bytearray(data)
    offset = central_headers(data)[which][0]
    struct.pack_into("<H", out, offset + 28, struct.unpack_from("<H", out, offset + 28)[0] + 1)
    return bytes(out)


def local_name_changed(data, which=2, first=b"b"):
    """`data` with the first byte of local header `which`'s name replaced:
    a name of the same length that the central header does not give."""
    out = bytearray(data)
    offset = central_headers(data)[which][0]
    local = struct.unpack_from("<I", out, offset + 42)[0]
    out[local + 30] = first[0]
    return bytes(out)


# An extra field whose second block states 9 bytes of data where 4 follow.
BAD_EXTRA = struct.pack("<HH", 0xCAFE, 2) + b"ok" + struct.pack("<HH", 0x5455, 9) + b"\x01abc"
