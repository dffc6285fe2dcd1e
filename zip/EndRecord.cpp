#include "zip/EndRecord.h"

#include "platform/LittleEndian.h"
#include "zip/ZipFormat.h"

namespace morvanelib {

using platform::LoadLE;
using platform::LoadU16LE;
using platform::LoadU32LE;

int64_t FindEndRecordSignature(const unsigned char* tail, size_t size) {
  // From the end, so that the signature nearest to the end of the file wins
  // (one inside the archive comment is passed over).
  for (size_t k = 0; k + 4 <= size; ++k) {
    const size_t i = size - 4 - k;
    if (LoadU32LE(tail + i) == zipformat::kEndRecordSignature) return static_cast<int64_t>(i);
  }
  return -1;
}

uint32_t Zip64EndRecordsBefore(const unsigned char* before, size_t available) {
  if (available < kZip64EndRecordsSize) return 0;
  const unsigned char* record = before + available - kZip64EndRecordsSize;
  const unsigned char* locator = record + 56;
  // The locator names the record's offset; the record's size field counts
  // what follows its first twelve bytes.
  if (LoadU32LE(locator) != zipformat::kZip64LocatorSignature || LoadU32LE(record) != zipformat::kZip64EndSignature ||
      LoadLE<uint64_t>(record + 4) != 56 - 12) {
    return 0;
  }
  return kZip64EndRecordsSize;
}

bool EndRecordNeedsZip64(const unsigned char* bytes, const unsigned char* before, size_t available) {
  constexpr size_t kLocatorSize = 20;
  if (available < kLocatorSize || LoadU32LE(before + available - kLocatorSize) != zipformat::kZip64LocatorSignature) {
    return false;
  }
  const uint64_t entriesHere = LoadU16LE(bytes + 8);
  const uint64_t entriesInAll = LoadU16LE(bytes + 10);
  const uint64_t directorySize = LoadU32LE(bytes + 12);
  const uint64_t directoryOffset = LoadU32LE(bytes + 16);
  if (Zip64EndRecordsBefore(before, available) == 0) {
    return entriesHere == 0xFFFF || entriesInAll == 0xFFFF || directorySize == zipformat::kZip64Marker ||
           directoryOffset == zipformat::kZip64Marker;
  }
  const unsigned char* zip64 = before + available - kZip64EndRecordsSize;
  return LoadLE<uint64_t>(zip64 + 24) != entriesHere || LoadLE<uint64_t>(zip64 + 32) != entriesInAll ||
         LoadLE<uint64_t>(zip64 + 40) != directorySize || LoadLE<uint64_t>(zip64 + 48) != directoryOffset;
}

EndRecordProblem ParseEndRecord(const unsigned char* bytes, size_t available, uint32_t position, EndRecord& record,
                                const unsigned char* before, size_t beforeSize) {
  if (available < zipformat::kEndRecordSize) return EndRecordProblem::Cut;
  if (before == nullptr) beforeSize = 0;
  // Before the other checks: such an archive's fields are escape values
  // that would read as a wrong but plausible directory.
  if (EndRecordNeedsZip64(bytes, before, beforeSize)) return EndRecordProblem::NeedsZip64;
  const uint32_t zip64Bytes = Zip64EndRecordsBefore(before, beforeSize);
  const uint32_t thisDisk = LoadU16LE(bytes + 4);
  const uint32_t directoryDisk = LoadU16LE(bytes + 6);
  const uint32_t entriesHere = LoadU16LE(bytes + 8);
  const uint32_t entriesInAll = LoadU16LE(bytes + 10);
  if (thisDisk != 0 || directoryDisk != 0) return EndRecordProblem::MultiDisk;
  if (entriesInAll != entriesHere) return EndRecordProblem::CountsDisagree;

  EndRecord parsed;
  parsed.entryCount = entriesHere;
  parsed.directorySize = LoadU32LE(bytes + 12);
  parsed.directoryOffset = LoadU32LE(bytes + 16);
  parsed.commentSize = LoadU16LE(bytes + 20);
  // Whatever lies between the start of the file and the directory's stored
  // offset is prepended data (a stub); offsets wrap as 32-bit values do.
  const uint32_t directoryEnd = parsed.directoryOffset + parsed.directorySize;
  const uint32_t recordsStart = position - zip64Bytes;
  if (recordsStart < directoryEnd) return EndRecordProblem::DirectoryPastEnd;
  parsed.prependedBytes = recordsStart - directoryEnd;
  record = parsed;
  return EndRecordProblem::None;
}

const char* EndRecordProblemText(EndRecordProblem problem) {
  switch (problem) {
    case EndRecordProblem::None:
      return "";
    case EndRecordProblem::Missing:
      return "no end of central directory record";
    case EndRecordProblem::Cut:
      return "the end of central directory record is cut short";
    case EndRecordProblem::MultiDisk:
      return "the archive spans several disks";
    case EndRecordProblem::CountsDisagree:
      return "the end record's two entry counts differ";
    case EndRecordProblem::DirectoryPastEnd:
      return "the central directory would end after the end record";
    case EndRecordProblem::NeedsZip64:
      return "the archive needs Zip64 (more than 65,535 items, or offsets past 4 GiB), which this reader does not read";
  }
  return "";
}

}  // namespace morvanelib
