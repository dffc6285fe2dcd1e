// The end of central directory record, with the Zip64 end record and its
// locator where the archive has them: found in the file's last bytes, read
// and checked here, for every reader of archives (the central directory
// reader of the walk and the front door alike).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/RandomAccessFile.h"
#include "zip/ReadResult.h"
#include "zip/Zip64.h"

namespace morvanelib {

// The archive's directory as its end records give it, with the number of
// bytes that precede the archive proper in its file.
struct EndRecord {
  uint64_t entryCount = 0;
  uint64_t directorySize = 0;
  uint64_t directoryOffset = 0;  // as the archive counts offsets
  uint32_t commentSize = 0;
  uint64_t prependedBytes = 0;
  uint64_t position = 0;  // of the end of central directory record, in its file
  bool zip64 = false;     // the values came from a Zip64 end record

  // Whether a central header at `offset` (as the archive counts) of
  // `length` bytes lies wholly inside the directory.
  bool DirectoryHolds(uint64_t offset, uint64_t length) const {
    return offset >= directoryOffset && length <= directorySize && offset - directoryOffset <= directorySize - length;
  }
};

// How far back from the end of the file the signature may start.
inline constexpr uint32_t kEndRecordSearchWindow = 0xFFFF;

// The position of the end record signature nearest to the end of `file`
// that starts in its last kEndRecordSearchWindow bytes, or -1. Blocks of
// 1,028 bytes are read from the end backwards, each overlapping the one
// before by 4 bytes: an archive without a comment costs one read. -1 too
// for a file of 4 bytes or fewer, and a read that fails or comes short.
int64_t FindEndRecord(const platform::RandomAccessFile& file);

// Checks and decodes the end record whose signature lies at file position
// `position`; `available` bytes of it (at most 22 are looked at) are in
// `bytes`: fewer mean the file ends inside it. `zip64`, when given, is the
// Zip64 end record that a locator right before the record names, found at
// file position `recordsStart`: its values then stand for the record's
// (a value the record holds as 0xFFFF or 0xFFFFFFFF needs it). The
// archive's records start at `recordsStart` when given (the Zip64 record,
// or a locator without one), else at `position`: what lies between the
// directory's end and there belongs to no entry. Damaged (cut short,
// several disks, counts that differ, a directory that would end after the
// records); `record` is written only on Ok.
ReadProblem ParseEndRecord(const unsigned char* bytes, size_t available, uint64_t position, EndRecord& record,
                           const Zip64Record* zip64 = nullptr, std::optional<uint64_t> recordsStart = std::nullopt);

// Finds, reads and checks the end records of the archive in `file`, whose
// position 0 is file position `base` (bytes before it belong to no one):
// the one way every reader opens an archive. ReadFailed; NotAZip (no end
// record); Damaged where the file starts as a ZIP archive but has no end
// record (cut short), where a Zip64 locator names no Zip64 end record that
// the end record needs, and as ParseEndRecord says; Unsupported for an end
// record whose comment runs to the end of the file from just before the
// search window. `found`, when given, receives the file position of the
// signature it found (for a message).
ReadProblem LocateEndRecord(const platform::RandomAccessFile& file, EndRecord& record, uint64_t base = 0,
                            uint64_t* found = nullptr);

}  // namespace morvanelib
