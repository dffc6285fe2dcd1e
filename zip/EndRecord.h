// The end of central directory record: found in the file's last bytes and
// checked, in one place for the walk (through a ZipSource) and for the item
// reader (through a positional file).
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvanelib {

// The record's fields, with the number of bytes that precede the archive
// proper in its file.
struct EndRecord {
  uint32_t entryCount = 0;
  uint32_t directorySize = 0;
  uint32_t directoryOffset = 0;  // as the archive counts offsets
  uint32_t commentSize = 0;
  uint32_t prependedBytes = 0;

  // Whether a central header at `offset` (as the archive counts) of
  // `length` bytes lies wholly inside the directory.
  bool DirectoryHolds(uint64_t offset, uint64_t length) const {
    return offset >= directoryOffset && offset + length <= uint64_t{directoryOffset} + directorySize;
  }
};

// Why an end record does not open an archive.
enum class EndRecordProblem {
  None,
  Missing,           // no signature in the last 65,535 bytes
  Cut,               // the file ends inside the record
  MultiDisk,         // a disk number other than 0
  CountsDisagree,    // entries on this disk and in all differ
  DirectoryPastEnd,  // the directory would end after the record
  NeedsZip64,        // Zip64 end records say more than this record can
};

// How far back from the end of the file the signature may start.
inline constexpr uint32_t kEndRecordSearchWindow = 0xFFFF;

// The offset in `tail` of the end record signature nearest to its end, or
// -1. The signature must lie wholly inside `tail`.
int64_t FindEndRecordSignature(const unsigned char* tail, size_t size);

// Writers that use Zip64 for an item (Info-ZIP's `zip` packing standard
// input) put a Zip64 end record and its locator between the central
// directory and the end record even when the end record's own fields need
// no Zip64. How many bytes of such records end right where the end record
// starts: `before` holds the `available` bytes before it (at most
// kZip64EndRecordsSize are looked at). 0 when there are none.
inline constexpr uint32_t kZip64EndRecordsSize = 56 + 20;  // the record without extensible data, the locator
uint32_t Zip64EndRecordsBefore(const unsigned char* before, size_t available);

// Whether the archive needs Zip64 to be read whole: a Zip64 locator ends
// right where the end record `bytes` starts, and either the Zip64 end
// record before it (where Zip64EndRecordsBefore finds one) gives another
// entry count, directory size or directory offset, or, without that
// record, one of the end record's fields holds its escape value (0xFFFF,
// 0xFFFFFFFF). Writers that put Zip64 records with the same values there
// (Info-ZIP's zip packing standard input) need no Zip64. `before` holds
// the `available` bytes before the record; `bytes` holds the whole record.
bool EndRecordNeedsZip64(const unsigned char* bytes, const unsigned char* before, size_t available);

// Checks and decodes the record whose signature lies at file position
// `position`; `available` bytes of it (at most kEndRecordSize are looked
// at) are in `bytes`: fewer than the record's size mean the file ends
// inside it. `before` holds the `beforeSize` bytes of the file right before
// the record (at most kZip64EndRecordsSize are looked at; fewer when the
// file has fewer): Zip64 records there are no prepended bytes, and tell
// whether the archive needs Zip64. `record` is written only when the result
// is None.
EndRecordProblem ParseEndRecord(const unsigned char* bytes, size_t available, uint32_t position, EndRecord& record,
                                const unsigned char* before = nullptr, size_t beforeSize = 0);

// A short English text for a problem (None: "").
const char* EndRecordProblemText(EndRecordProblem problem);

}  // namespace morvanelib
