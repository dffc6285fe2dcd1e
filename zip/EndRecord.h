// The end of central directory record: found in the file's last bytes,
// read and checked here, for every reader of archives (the central
// directory reader of the walk and the front door alike).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/RandomAccessFile.h"
#include "zip/ReadResult.h"

namespace morvanelib {

// The record's fields, with the number of bytes that precede the archive
// proper in its file.
struct EndRecord {
  uint32_t entryCount = 0;
  uint32_t directorySize = 0;
  uint32_t directoryOffset = 0;  // as the archive counts offsets
  uint32_t commentSize = 0;
  uint32_t prependedBytes = 0;
  uint32_t position = 0;  // where the record starts in its file (bytes before the reader's view included)

  // Whether a central header at `offset` (as the archive counts) of
  // `length` bytes lies wholly inside the directory.
  bool DirectoryHolds(uint64_t offset, uint64_t length) const {
    return offset >= directoryOffset && offset + length <= uint64_t{directoryOffset} + directorySize;
  }
};

// How far back from the end of the file the signature may start.
inline constexpr uint32_t kEndRecordSearchWindow = 0xFFFF;

// The largest file whose positions this reader takes (they are signed
// 32-bit values on their way up).
inline constexpr uint64_t kLargestArchiveFile = 0x7FFFFFFF;

// The position of the end record signature nearest to the end of `file`
// that starts in its last kEndRecordSearchWindow bytes, or -1. Blocks of
// 1,028 bytes are read from the end backwards, each overlapping the one
// before by 4 bytes: an archive without a comment costs one read. -1 too
// for a file of 4 bytes or fewer, one larger than kLargestArchiveFile, and
// a read that fails or comes short.
int64_t FindEndRecord(const platform::RandomAccessFile& file);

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
// `position`; `available` bytes of it (at most 22 are looked at) are in
// `bytes`: fewer mean the file ends inside it. `before` holds the
// `beforeSize` bytes of the file right before the record (at most
// kZip64EndRecordsSize are looked at; fewer when the file has fewer):
// Zip64 records there are no prepended bytes, and tell whether the archive
// needs Zip64. Damaged (cut short, several disks, counts that differ, a
// directory that would end after the record) or Unsupported (Zip64);
// `record` is written only on Ok.
ReadProblem ParseEndRecord(const unsigned char* bytes, size_t available, uint32_t position, EndRecord& record,
                           const unsigned char* before = nullptr, size_t beforeSize = 0);

// Finds, reads and checks the end record of the archive in `file`, whose
// position 0 is file position `base` (bytes before it belong to no one):
// the one way every reader opens an archive. ReadFailed; NotAZip (no end
// record, or a file too large); Damaged where the file starts as a ZIP
// archive but has no end record (cut short), and as ParseEndRecord says;
// Unsupported for Zip64 and for an end record whose comment runs to the end
// of the file from just before the search window. `found`, when given,
// receives the file position of the signature it found (for a message).
ReadProblem LocateEndRecord(const platform::RandomAccessFile& file, EndRecord& record, uint64_t base = 0,
                            uint64_t* found = nullptr);

}  // namespace morvanelib
