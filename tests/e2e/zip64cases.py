"""Zip64 archives for the tests: written by zipfile as real themes look
(more than 65,535 items, forced Zip64), and changed by hand at the edges.

Each edge case says what every reader of the package answers: the library
(result, the start of its detail, the items it finds) and tvhmake (whether
it writes an index).
"""
import io
import struct
import zipfile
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
