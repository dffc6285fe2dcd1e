#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/: a handful of tiny
archives, item-table packages, index files and table records, each a few
hundred bytes at most. Run it again after changing it; the output is
deterministic.
"""
import os
import shutil
import struct
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
from e2e_support import make_zip  # noqa: E402
from zipmodel import write_index  # noqa: E402


def with_ut_block(data):
    """The first local header gets a "UT" extra block (flags 7, three times)."""
    local = data.find(b"PK\x03\x04")
    name_length, extra_length = struct.unpack_from("<HH", data, local + 26)
    assert extra_length == 0
    block = b"UT" + struct.pack("<HB3i", 13, 7, 0, -1, 1600000000)
    at = local + 30 + name_length
    data = data[:at] + block + data[at:]
    data = data[:local + 28] + struct.pack("<H", len(block)) + data[local + 30:]
    # Every later offset moves by the block's length.
    shift = len(block)
    central = data.find(b"PK\x01\x02")
    while central >= 0:
        (offset,) = struct.unpack_from("<I", data, central + 42)
        if offset > local:
            data = data[:central + 42] + struct.pack("<I", offset + shift) + data[central + 46:]
        central = data.find(b"PK\x01\x02", central + 4)
    end = data.rfind(b"PK\x05\x06")
    (directory_offset,) = struct.unpack_from("<I", data, end + 16)
    return data[:end + 16] + struct.pack("<I", directory_offset + shift) + data[end + 20:]


def item_table(records, offset_pad=b"\0"):
    head = b"DATA" * 4
    table = b"|".join(records) + b"\0"
    return head + table + (b"tbl;%d" % len(head)).ljust(30, offset_pad)


ARCHIVES = {
    "three_items": make_zip([("Images/Back.PNG", b"x" * 10), ("sounds/", b""), ("Readme.txt", b"hi")]),
    "empty": make_zip([]),
    "deflated": make_zip([("a.txt", b"abc" * 20), ("B", b"")], zipfile.ZIP_DEFLATED),
    "case_twins": make_zip([("Dir/A.txt", b"1"), ("dir/a.txt", b"22")]),
    "names": make_zip([("C:\\t\\a", b""), ("/abs/x", b""), ("a/b/../../c", b""), ("é.png", b"")]),
    "comment": make_zip([("a", b"1")], comment=b"PK\x05\x06 in a comment"),
    "stub": b"MZ" + b"\0" * 30 + make_zip([("a", b"1"), ("b", b"2")]),
    "ut_block": with_ut_block(make_zip([("t", b"1"), ("u", b"2")])),
}

TABLES = {
    "table": item_table([b"a;1;2", b"b;-3;+4", b"A;7b"]),
    "table_spaces": item_table([b" a ;1;2", b";;;", b"x;;5"], offset_pad=b" "),
}

INDEXES = {
    "index_two": write_index([("images/back.png", 0, 10, 98), ("readme.txt", 2, 2, 160)]),
    "index_case": write_index([("Z", 5, 6, 7), ("z", 8, 9, 10), ("", 1, 1, 1)]),
    "index_cut_value": write_index([("a", 1, 2, 3), ("b", 4, 5, 6)])[:-5],
    "index_odd_length": struct.pack("<I", 3) + b"a\0b" + struct.pack("<iiI", 1, 2, 3),
    "index_nul_in_name": write_index([("a\0b", 1, 2, 3)]),
    "index_huge_length": write_index([("q", 1, 1, 1)]) + b"\xff\xff\xff\xff",
    "index_empty": b"",
}

def bomb(declared):
    """One deflated item of zeros whose headers claim `declared` bytes."""
    data = bytearray(make_zip([("bomb.bin", bytes(20000))], zipfile.ZIP_DEFLATED))
    for signature, at in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
        header = data.find(signature)
        data[header + at:header + at + 4] = struct.pack("<I", declared)
    return bytes(data)


def central_offsets(data):
    """The central header offsets of an archive without prepended bytes."""
    out = []
    at = data.find(b"PK\x01\x02")
    while at >= 0:
        out.append(at)
        at = data.find(b"PK\x01\x02", at + 4)
    return out


# Packages to read items of, with or without an index file beside them.
THEME = make_zip([("Theme.ini", b"[theme]\r\nname=x\n"), ("Images/A.png", bytes(range(256)) * 4),
                  ("empty", b"")], zipfile.ZIP_DEFLATED)
ITEM_PACKAGES = {
    "theme": (None, THEME),
    "stored": (None, ARCHIVES["three_items"]),
    "stub": (None, ARCHIVES["stub"]),
    "bomb_size": (None, bomb(0x7FFFFFFF)),
    "bomb_small": (None, bomb(1000)),
    "indexed": (write_index([("theme.ini", 0, 17, central_offsets(THEME)[0]),
                             ("images/a.png", 1, 1024, central_offsets(THEME)[1])]), THEME),
    # Every key at the other one's offset, one past the end of the file.
    "stale_index": (write_index([("theme.ini", 0, 17, central_offsets(THEME)[1]),
                                 ("images/a.png", 1, 1024, central_offsets(THEME)[0]),
                                 ("empty", 2, 0, 0xFFFFFF00)]), THEME),
}

RECORDS = {
    "plain": b"a;1;2", "name_only": b"a", "bad_number": b"a;x;2", "empty_fields": b"a;;1;2",
    "signs": b"a;-3;+4", "spaces": b" a ;\t7;  -0", "overflow": b"n;99999999999;-99999999999",
    "separators": b";;;", "line_break": b"\r\nb;3;4", "high_bytes": b"\x80\x81\xff;1;2",
}


def write(target, name, data):
    directory = os.path.join(CORPUS, target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    shutil.rmtree(CORPUS, ignore_errors=True)
    packages = dict(ARCHIVES, **TABLES)
    for name, data in packages.items():
        write("fuzz_package", name, b"\0" + data)  # byte 0: no index file
    # With an index file next to the package: flag, 16-bit length, index, package.
    for name, (index, package) in {"trusted_index": ("index_two", "three_items"),
                                   "unreadable_index": ("index_huge_length", "three_items"),
                                   "empty_index": ("index_empty", "case_twins")}.items():
        blob = INDEXES[index]
        write("fuzz_package", name, b"\1" + struct.pack("<H", len(blob)) + blob + ARCHIVES[package])
    for name, (index, package) in ITEM_PACKAGES.items():
        prefix = b"\0" if index is None else b"\1" + struct.pack("<H", len(index)) + index
        write("fuzz_items", name, prefix + package)
    for name, data in INDEXES.items():
        write("fuzz_index", name, data)
    for name, data in RECORDS.items():
        write("fuzz_libitem", name, data)
    # Requests: summary, 0, 1, 2, repeat (cache), back to 0, edges.
    requests = bytes([0, 1, 2, 3, 3, 1, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 2])
    for name, data in ARCHIVES.items():
        write("fuzz_ziparchive", name, bytes([len(requests)]) + requests + data)


if __name__ == "__main__":
    main()
