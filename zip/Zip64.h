// Zip64: the 64-bit values that a central or local header marks as held in
// its Zip64 extended information block (extra field ID 0x0001), and the
// Zip64 end of central directory record with its locator. Parsed here and
// nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvanelib {

// What Zip64 may widen in a central header, as 64-bit numbers.
struct WideValues {
  uint64_t uncompressedSize = 0;
  uint64_t compressedSize = 0;
  uint64_t localHeaderOffset = 0;
  uint32_t diskNumberStart = 0;

  bool operator==(const WideValues&) const = default;
};

// The 32-bit fields of a central header that Zip64 may widen, as stored.
struct StoredValues {
  uint32_t uncompressedSize = 0;
  uint32_t compressedSize = 0;
  uint32_t localHeaderOffset = 0;
  uint32_t diskNumberStart = 0;

  // Whether the header marks one of them as held in its Zip64 block
  // (0xFFFFFFFF; for the disk, 0xFFFF).
  bool MarksZip64() const;
};

// The header's values with its Zip64 block applied: each value the header
// marks is read from the block (`extra`, the header's extra field), in the
// order uncompressed size, compressed size, local header offset, disk
// number, each present only when marked. Without a block every value stays
// as stored. False when the block lacks a marked value (it is cut short):
// the entry's values are unknown, and `wide` holds those found, the rest as
// stored.
bool WidenValues(const StoredValues& stored, const unsigned char* extra, size_t extraSize, WideValues& wide);

// The Zip64 block of a local header's extra field, held against the sizes
// the item's central header gives (`central`, Zip64 applied): a local
// header's block holds both sizes, the uncompressed first; a writer that
// gives only those the header marks (`sizeMarked`, `compressedMarked`) is
// read that way too. False without such a block, or when its sizes differ.
bool LocalZip64SizesAgree(const unsigned char* extra, size_t extraSize, bool sizeMarked, bool compressedMarked,
                          uint64_t centralSize, uint64_t centralCompressedSize);

// The Zip64 end of central directory locator (20 bytes) and record (56
// bytes before any extensible data).
inline constexpr uint32_t kZip64LocatorSize = 20;
inline constexpr uint32_t kZip64RecordSize = 56;

struct Zip64Locator {
  uint32_t recordDisk = 0;
  uint64_t recordOffset = 0;  // as the archive counts offsets
  uint32_t diskCount = 0;
};

struct Zip64Record {
  uint64_t size = 0;  // of what follows the record's first 12 bytes
  uint32_t thisDisk = 0;
  uint32_t directoryDisk = 0;
  uint64_t entriesHere = 0;
  uint64_t entriesInAll = 0;
  uint64_t directorySize = 0;
  uint64_t directoryOffset = 0;
};

// False when `bytes` (kZip64LocatorSize of them) hold no locator.
bool ParseZip64Locator(const unsigned char* bytes, Zip64Locator& locator);
// False when `bytes` (kZip64RecordSize of them) hold no record.
bool ParseZip64Record(const unsigned char* bytes, Zip64Record& record);

}  // namespace morvanelib
