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
ZIP64_END_SIG = 0x06064B50
ZIP64_LOCATOR_SIG = 0x07064B50
MARK32 = 0xFFFFFFFF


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


def zip64_end_record(data, end):
    """(position, disk, directory disk, count, total, directory size,
    directory offset) of the Zip64 end record that a locator right before
    the end record names; (locator position,) for a locator without one;
    or None. The record ends where the locator starts; it is looked for
    there, at the locator's offset, and by its signature in the 64 KiB
    before (extensible data behind bytes put before the archive)."""
    locator = end - 20
    if locator < 0 or struct.unpack_from("<I", data, locator)[0] != ZIP64_LOCATOR_SIG:
        return None
    (stored_offset,) = struct.unpack_from("<Q", data, locator + 8)
    candidates = [locator - 56, stored_offset] + list(range(locator - 56, max(-1, locator - 65536 - 1), -1))
    for at in candidates:
        if at < 0 or at + 56 > locator:
            continue
        sig, size, _, _, disk, cd_disk, count, total, cd_size, cd_offset = struct.unpack_from(
            "<IQHHIIQQQQ", data, at)
        if sig == ZIP64_END_SIG and size >= 44 and at + 12 + size == locator:
            return at, disk, cd_disk, count, total, cd_size, cd_offset
    return (locator,)


def zip64_block(extra):
    """The data of the first Zip64 block (ID 1) of an extra field (what the
    field holds of it), or None; another block running past the field ends
    the search."""
    at = 0
    while at + 4 <= len(extra):
        ident, length = struct.unpack_from("<HH", extra, at)
        if ident == 1:
            return extra[at + 4: at + 4 + length]
        if at + 4 + length > len(extra):
            return None
        at += 4 + length
    return None


def widen(values, disk, extra):
    """(size, compressed size, local offset) with the 64-bit values of the
    Zip64 block for each one stored as 0xFFFFFFFF, in that order (then the
    disk, 4 bytes, when stored as 0xFFFF); without a block, as stored; None
    when the block lacks one."""
    block = zip64_block(extra)
    if block is None:
        return list(values)
    out = list(values)
    used = 0
    for i, value in enumerate(values):
        if value == MARK32:
            if used + 8 > len(block):
                return None
            out[i] = struct.unpack_from("<Q", block, used)[0]
            used += 8
    if disk == 0xFFFF and used + 4 > len(block):
        return None
    return out


def local_sizes_agree(lcsize, lusize, lextra, csize, usize):
    """The local header's sizes against the central ones: equal, or those
    that differ marked and held in the local Zip64 block (both sizes, or
    only the marked ones)."""
    if (lcsize, lusize) == (csize, usize):
        return True
    if lcsize not in (MARK32, csize) or lusize not in (MARK32, usize):
        return False
    block = zip64_block(lextra)
    if block is None:
        return False
    if len(block) >= 16:
        return struct.unpack_from("<QQ", block) == (usize, csize)
    values = []
    for stored in (lusize, lcsize):
        if stored == MARK32:
            if len(block) < 8 * (len(values) + 1):
                return False
            values.append(struct.unpack_from("<Q", block, 8 * len(values))[0])
        else:
            values.append(stored)
    return tuple(values) == (usize, csize)


def expected_index(data):
    """Ordered list of (name, index, uncompressed size, central offset).
    Raises ValueError where a value does not fit the index."""
    end = find_end_record(data)
    assert end is not None, "no end record"
    (_, disk, cd_disk, count, total, cd_size, cd_offset, _) = struct.unpack_from("<4sHHHHIIH", data, end)
    records_start = end
    zip64 = zip64_end_record(data, end)
    if zip64 is not None and len(zip64) == 1:
        assert 0xFFFF not in (disk, cd_disk, count, total) and MARK32 not in (cd_size, cd_offset), "no Zip64 record"
        records_start = zip64[0]
    elif zip64 is not None:
        records_start, disk, cd_disk, count, total, cd_size, cd_offset = zip64
    assert disk == 0 and cd_disk == 0 and count == total
    prepended = records_start - cd_offset - cd_size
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
        wide = widen((usize, csize, local_offset), disk_start, data[at + 46 + nlen: at + 46 + nlen + xlen])
        if wide is None:
            continue  # damaged: a value it marks is missing
        usize, csize, local_offset = wide
        if usize > MARK32 or here > MARK32:
            raise ValueError("item %d has values past 32 bits" % i)
        lpos = local_offset + prepended
        if lpos + 30 > len(data):
            continue
        (lsig, _, lflags, lmethod, _, lcrc, lcsize, lusize, lnlen, lxlen) = struct.unpack_from(
            "<IHHHIIIIHH", data, lpos)
        ok = lsig == LOCAL_SIG and lmethod == method and lmethod in (0, 8) and lnlen == nlen
        if not lflags & 8:
            lextra = data[lpos + 30 + lnlen: lpos + 30 + lnlen + lxlen]
            ok = ok and lcrc == crc and local_sizes_agree(lcsize, lusize, lextra, csize, usize)
        if not ok or lpos + 30 + lnlen + lxlen > len(data):
            continue
        key = ascii_lower(clean_name(convert_name(name))).split("\0")[0]
        if usize >= 1 << 31:
            raise ValueError("item %d is larger than 2 GiB - 1 bytes" % i)
        entries[key] = (i, usize, here)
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
