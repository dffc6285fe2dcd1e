"""Zip64 archives for the tests: written by zipfile as real themes look
(more than 65,535 items, forced Zip64), and changed by hand at the edges.

Each edge case says what every reader of the package answers: the library
(result, the start of its detail, the items it finds) and tvhmake (whether
it writes an index).
"""
import io
import struct
import zipfile
import zlib
from collections import namedtuple

ZIP64_END = 0x06064B50
ZIP64_LOCATOR = 0x07064B50
END = b"PK\x05\x06"

# Result names as the Python package spells them.
Expect = namedtuple("Expect", "result detail count indexed")


def realistic_entries(count):
    """(ZipInfo, bytes) of `count` items as a large icon or mod package has
    them: folders, long and non-ASCII names, each its own time stamp, data
    that deflates and data that does not, a few empty items."""
    entries = []
    for i in range(count):
        folder = "icons/%s/%02x" % (("actions", "apps", "places", "status")[i % 4], (i * 7) % 256)
        name = "%s/Ic\u00f4ne-%05d-%s.png" % (folder, i, "x" * (i % 40))
        year, month, day = 2015 + i % 10, 1 + i % 12, 1 + i % 28
        info = zipfile.ZipInfo(name, date_time=(year, month, day, i % 24, i % 60, (i % 30) * 2))
        if i % 5 == 0:
            data = b""
        elif i % 3 == 0:
            data = bytes((i * 31 + k * 17) & 0xFF for k in range(64 + i % 200))
        else:
            data = (b"<svg id='%d'/>" % i) * (1 + i % 20)
        info.compress_type = zipfile.ZIP_DEFLATED if data and i % 3 else zipfile.ZIP_STORED
        entries.append((info, data))
    return entries


def zipfile_many(count=70000):
    """zipfile's archive of `count` realistic items: more than 65,535 take a
    Zip64 end record, the end record's counts 0xFFFF."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for info, data in realistic_entries(count):
            archive.writestr(info, data)
    return buffer.getvalue()


def zipfile_stored(entries):
    """zipfile's archive of (name, bytes), stored, without Zip64."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data in entries:
            archive.writestr(zipfile.ZipInfo(name, date_time=(2021, 6, 1, 8, 0, 0)), data)
    return buffer.getvalue()


def zipfile_forced(entries):
    """zipfile's archive of (name, bytes) written with force_zip64: each
    local header holds 0xFFFFFFFF sizes and a Zip64 block."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            with archive.open(zipfile.ZipInfo(name, date_time=(2021, 6, 1, 8, 0, 0)), "w", force_zip64=True) as out:
                out.write(data)
    return buffer.getvalue()


def _end(data):
    end = data.rfind(END)
    count, size, offset = struct.unpack_from("<HII", data, end + 10)
    return end, count, size, offset


def zip64_records(count, size, offset, record_offset, extensible=b"", disk=0):
    """A Zip64 end record (with extensible data) and its locator."""
    record = struct.pack("<IQHHIIQQQQ", ZIP64_END, 44 + len(extensible), 45, 45, disk, 0, count, count, size,
                         offset) + extensible
    return record + struct.pack("<IIQI", ZIP64_LOCATOR, 0, record_offset, 1)


def marked(data, records, stub=b"", counts=True, offset=True):
    """`data` (a small archive without Zip64) with `records` put between its
    directory and end record and `stub` before it; the end record's counts
    and directory offset then 0xFFFF and 0xFFFFFFFF where asked."""
    end, count, size, directory = _end(data)
    record = bytearray(data[end:])
    if counts:
        record[8:12] = b"\xff" * 4
    if offset:
        record[16:20] = b"\xff" * 4
    return stub + data[:end] + records + bytes(record)


def edge_cases(small):
    """name -> (bytes, Expect) for Zip64 records and fields at the edges,
    made from `small`, a zipfile archive of a few stored items without a
    comment."""
    end, count, size, offset = _end(small)
    records = zip64_records(count, size, offset, end)
    missing = "the Zip64 end of central directory record that the end record needs is missing"
    cases = {
        # The usual place: right before the locator, which names it.
        "forced": (marked(small, records), Expect("OK", "", count, True)),
        # A locator without its record: read without one where the end
        # record needs none.
        "locator-alone": (marked(small, records[-20:], counts=False, offset=False), Expect("OK", "", count, True)),
        "locator-alone-marked": (marked(small, records[-20:]), Expect("DAMAGED", missing, None, False)),
        # The Zip64 record holds where the two disagree, as zipfile and
        # Info-ZIP read them.
        "record-disagrees": (marked(small, zip64_records(count - 1, size, offset, end), counts=False, offset=False),
                             Expect("OK", "", count - 1, True)),
        # Extensible data, and a stub before the archive that the locator's
        # offset leaves out: the record is found by its signature.
        "extensible-after-stub": (marked(small, zip64_records(count, size, offset, end, b"\x01\x00\x04\x00data"),
                                         stub=b"MZ" * 50),
                                  Expect("OK", "", count, True)),
        "other-disk": (marked(small, zip64_records(count, size, offset, end, disk=1)),
                       Expect("DAMAGED", "the archive spans several disks", None, False)),
        "directory-past-record": (marked(small, zip64_records(count, size + 1, offset, end)),
                                  Expect("DAMAGED", "the central directory would end after the end record", None,
                                         False)),
    }
    cases["field-cut-short"] = (cut_zip64_field(small), Expect("OK", "", count - 1, True))
    return cases


def cut_zip64_field(small):
    """`small` with its first item's central header marking its local header
    offset as held in a Zip64 block that holds nothing: that item is
    damaged, the others read."""
    end, count, size, offset = _end(small)
    header = small[offset:]
    name_length, extra_length = struct.unpack_from("<HH", header, 28)
    assert extra_length == 0
    block = struct.pack("<HH", 1, 0)
    changed = bytearray(header[:46])
    changed[30:32] = struct.pack("<H", len(block))
    changed[42:46] = b"\xff" * 4
    directory = bytes(changed) + header[46:46 + name_length] + block + small[offset + 46 + name_length:end]
    record = bytearray(small[end:])
    record[12:16] = struct.pack("<I", len(directory))
    return small[:offset] + directory + bytes(record)


def over_2_gib(small_entries):
    """A stored archive of (name, bytes) whose last item's headers say
    3 GiB, in Zip64 blocks that agree: the walk keeps it (its data is not
    read), an index cannot hold its size."""
    data = zipfile_stored(small_entries)
    end, count, size, offset = _end(data)
    big = 3 << 30
    block = struct.pack("<HHQQ", 1, 16, big, big)
    last = offset
    for _ in range(count - 1):
        n, x, c = struct.unpack_from("<HHH", data, last + 28)
        last += 46 + n + x + c
    n, x, c = struct.unpack_from("<HHH", data, last + 28)
    (local,) = struct.unpack_from("<I", data, last + 42)
    local_name, local_extra = struct.unpack_from("<HH", data, local + 26)
    # The last local header, then its name, the block, its extra field and
    # data: everything before it stays where it was.
    header = bytearray(data[local:local + 30])
    header[18:26] = b"\xff" * 8
    header[28:30] = struct.pack("<H", local_extra + len(block))
    at = local + 30 + local_name
    body = data[:local] + bytes(header) + data[local + 30:at] + block + data[at:offset]
    central = bytearray(data[last:last + 46])
    central[20:28] = b"\xff" * 8
    central[30:32] = struct.pack("<H", x + len(block))
    at = last + 46 + n
    directory = data[offset:last] + bytes(central) + data[last + 46:at] + block + data[at:at + x + c]
    record = bytearray(data[end:])
    record[12:20] = struct.pack("<II", len(directory), len(body))
    return body + directory + bytes(record)


# ---------------------------------------------------------------------------
# A package past 4 GiB without gigabytes on disk: a sparse file.

def _gf2_times(matrix, vector):
    total = 0
    i = 0
    while vector:
        if vector & 1:
            total ^= matrix[i]
        vector >>= 1
        i += 1
    return total


def _gf2_square(matrix):
    return [_gf2_times(matrix, matrix[n]) for n in range(32)]


def crc32_combine(crc1, crc2, length2):
    """The CRC-32 of A then B from those of A and B and B's length, as
    zlib's crc32_combine computes it."""
    odd = [0xEDB88320] + [1 << n for n in range(31)]  # one zero bit
    even = _gf2_square(odd)  # two
    odd = _gf2_square(even)  # four
    while True:
        even = _gf2_square(odd)
        if length2 & 1:
            crc1 = _gf2_times(even, crc1)
        length2 >>= 1
        if not length2:
            break
        odd = _gf2_square(even)
        if length2 & 1:
            crc1 = _gf2_times(odd, crc1)
        length2 >>= 1
        if not length2:
            break
    return crc1 ^ crc2


def crc32_of_zeros(length):
    """The CRC-32 of `length` zero bytes, without reading them."""
    crc, piece = 0, zlib.crc32(bytes(1 << 20))
    whole, rest = divmod(length, 1 << 20)
    square = piece
    size = 1 << 20
    while whole:
        if whole & 1:
            crc = crc32_combine(crc, square, size)
        square = crc32_combine(square, square, size)
        size *= 2
        whole >>= 1
    return crc32_combine(crc, zlib.crc32(bytes(rest)), rest)


def local_header(name, crc, size, extra):
    return struct.pack("<IHHHIIIIHH", 0x04034B50, 45, 0, 0, 0x52C10000, crc, size, size, len(name), len(extra)) \
        + name + extra


def central_header(name, crc, size, offset, extra):
    return struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0x52C10000, crc, size, size, len(name),
                       len(extra), 0, 0, 0, 0, offset) + name + extra


def write_big_package(path, size, small):
    """A sparse package at `path`: "Video/Big.bin", `size` zero bytes
    stored (a hole), then "small.txt" holding `small`, whose local header
    lies past the big item; Zip64 blocks and end records where the values
    need them, the end record's marked."""
    crc = crc32_of_zeros(size)
    sizes = struct.pack("<HHQQ", 1, 16, size, size)
    big_local = local_header(b"Video/Big.bin", crc, 0xFFFFFFFF, sizes)
    small_at = len(big_local) + size
    small_local = local_header(b"small.txt", zlib.crc32(small), len(small), b"") + small
    directory_at = small_at + len(small_local)
    directory = (central_header(b"Video/Big.bin", crc, 0xFFFFFFFF, 0, sizes)
                 + central_header(b"small.txt", zlib.crc32(small), len(small), 0xFFFFFFFF,
                                  struct.pack("<HHQ", 1, 8, small_at)))
    records = zip64_records(2, len(directory), directory_at, directory_at + len(directory))
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    with open(path, "wb") as out:
        out.write(big_local)
        out.seek(small_at)
        out.write(small_local + directory + records + end)
