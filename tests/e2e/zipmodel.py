"""An independent model of what tvhmake writes for a ZIP archive.

Reads the central directory with plain struct unpacking (no zipfile), applies
the rules a theme index follows (local header checks, name clean-up, ASCII
lower-casing, last value wins under a repeated key) and gives the expected
index records. Also reads and writes index files.
"""
import struct

EOCD_SIG = b"PK\x05\x06"
CENTRAL_SIG = 0x02014B50
LOCAL_SIG = 0x04034B50


def find_end_record(data):
    """Position of the end record: the signature nearest to the end of the
    file that starts within its last 65,535 bytes, or None."""
    window_start = max(0, len(data) - 65535)
    pos = data.rfind(EOCD_SIG, window_start)
    return pos if pos >= 0 else None


def clean_name(name):
    """Drive prefixes, leading separators and everything up to the last ".."
    between two separators go; the tests restart after every move."""
    i = 0
    while True:
        if i < len(name) and i + 1 < len(name) and name[i + 1] == ":":
            i += 2
            continue
        if i < len(name) and name[i] in "\\/":
            i += 1
            continue
        moved = False
        for pattern in ("\\..\\", "\\../", "/../", "/..\\"):
            found = name.find(pattern, i)
            if found >= 0:
                i = found + len(pattern)
                moved = True
                break
        if not moved:
            return name[i:]


def ascii_lower(text):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)


def utf16_units(text):
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


def convert_name(raw):
    """UTF-8 bytes of a central header name to the delivered name."""
    raw = raw[:260]
    cut = raw.find(b"\0")
    if cut >= 0:
        raw = raw[:cut]
    text = raw.decode("utf-8", "replace")
    # A name of 260 bytes or more is cut to 259 UTF-16 units.
    units = text.encode("utf-16-le", "surrogatepass")[: 259 * 2]
    return units.decode("utf-16-le", "surrogatepass") if len(raw) >= 260 else text


def expected_index(data):
    """Ordered list of (name, index, uncompressed size, central offset)."""
    end = find_end_record(data)
    assert end is not None, "no end record"
    (_, disk, cd_disk, count, total, cd_size, cd_offset, _) = struct.unpack_from("<4sHHHHIIH", data, end)
    assert disk == 0 and cd_disk == 0 and count == total
    prepended = end - cd_offset - cd_size
    assert prepended >= 0
    entries = {}  # insertion-ordered: a repeated key keeps its first place
    offset = cd_offset
    for i in range(count):
        at = offset + prepended
        if at + 46 > len(data):
            break
        fields = struct.unpack_from("<IHHHHHHIIIHHHHHII", data, at)
        (sig, made_by, needed, flags, method, mtime, mdate, crc, csize, usize,
         nlen, xlen, clen, disk_start, iattr, eattr, local_offset) = fields
        if sig != CENTRAL_SIG:
            break  # the walk cannot go past a bad header
        here = offset
        offset += 46 + nlen + xlen + clen
        name = data[at + 46: at + 46 + min(nlen, 260)]
        if len(name) < min(nlen, 260):
            continue
        lpos = local_offset + prepended
        if lpos + 30 > len(data):
            continue
        (lsig, _, lflags, lmethod, _, lcrc, lcsize, lusize, lnlen, lxlen) = struct.unpack_from(
            "<IHHHIIIIHH", data, lpos)
        ok = lsig == LOCAL_SIG and lmethod == method and lmethod in (0, 8) and lnlen == nlen
        if not lflags & 8:
            ok = ok and (lcrc, lcsize, lusize) == (crc, csize, usize)
        if not ok or lpos + 30 + lnlen + lxlen > len(data):
            continue
        key = ascii_lower(clean_name(convert_name(name))).split("\0")[0]
        signed = usize - (1 << 32) if usize >= 1 << 31 else usize
        entries[key] = (i, signed, here)
    return [(k,) + v for k, v in entries.items()]


def read_index(blob):
    """Records of an index file as (name, index, size, offset)."""
    records = []
    pos = 0
    while pos + 4 <= len(blob):
        (nbytes,) = struct.unpack_from("<I", blob, pos)
        name = blob[pos + 4: pos + 4 + nbytes].decode("utf-16-le", "surrogatepass")
        index, size, offset = struct.unpack_from("<iiI", blob, pos + 4 + nbytes)
        records.append((name, index, size, offset))
        pos += 16 + nbytes
    assert pos == len(blob), "trailing bytes in index file"
    return records


def write_index(records):
    out = bytearray()
    for name, index, size, offset in records:
        encoded = name.encode("utf-16-le", "surrogatepass")
        out += struct.pack("<I", len(encoded)) + encoded + struct.pack("<iiI", index, size, offset)
    return bytes(out)
