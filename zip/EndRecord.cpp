#include "zip/EndRecord.h"

#include <algorithm>
#include <array>

#include "platform/LittleEndian.h"
#include "zip/ZipFormat.h"

namespace morvanelib {

using platform::LoadLE;
using platform::LoadU16LE;
using platform::LoadU32LE;

namespace {

// The search reads overlapping blocks backwards from the end of the file,
// never further back than the largest archive comment allows.
constexpr uint32_t kSearchStep = 1024;
constexpr uint32_t kSearchBlock = kSearchStep + 4;

// The offset in `block` of the end record signature nearest to its end, or
// -1; the signature must lie wholly inside the block.
int64_t LastSignatureIn(const unsigned char* block, size_t size) {
  for (size_t k = 0; k + 4 <= size; ++k) {
    const size_t i = size - 4 - k;
    if (LoadU32LE(block + i) == zipformat::kEndRecordSignature) return static_cast<int64_t>(i);
  }
  return -1;
}

bool ReadWhole(const platform::RandomAccessFile& file, uint64_t at, unsigned char* buffer, size_t size,
               bool& failed) {
  size_t got = 0;
  if (!file.ReadAt(at, buffer, size, got)) {
    failed = true;
    return false;
  }
  return got == size;
}

// Whether an end record starts in the 22 bytes just before the search
// window with a comment that runs to the end of the file: a record the
// search cannot reach, to be refused as such rather than called missing.
bool EndRecordBeforeTheWindow(const platform::RandomAccessFile& file, uint64_t length, bool& failed) {
  constexpr uint64_t kRecord = zipformat::kEndRecordSize;
  if (length < kEndRecordSearchWindow + kRecord) return false;
  const uint64_t start = length - kEndRecordSearchWindow - kRecord;
  std::array<unsigned char, 2 * kRecord> bytes{};
  const size_t size = static_cast<size_t>(std::min<uint64_t>(bytes.size(), length - start));
  if (!ReadWhole(file, start, bytes.data(), size, failed)) return false;
  for (size_t i = 0; i < kRecord && i + kRecord <= size; ++i) {
    if (LoadU32LE(bytes.data() + i) == zipformat::kEndRecordSignature &&
        start + i + kRecord + LoadU16LE(bytes.data() + i + 20) == length) {
      return true;
    }
  }
  return false;
}

constexpr ReadProblem kCannotRead{ReadResult::ReadFailed, "the package cannot be read"};

}  // namespace

namespace {

// The block the search read last, where it found the signature.
struct SearchBlock {
  std::array<unsigned char, kSearchBlock> bytes;
  uint32_t position = 0;
  uint32_t size = 0;
};

// FindEndRecord, with the block it was found in, and whether a read failed
// or came short on the way.
int64_t SearchEndRecord(const platform::RandomAccessFile& file, SearchBlock& block, bool& failed) {
  const uint64_t length = file.Length();
  if (length > kLargestArchiveFile) return -1;
  const auto fileLength = static_cast<uint32_t>(length);
  const uint32_t maxBack = std::min(fileLength, kEndRecordSearchWindow);
  if (maxBack <= 4) return -1;
  uint32_t back = 4;
  while (back < maxBack) {
    back = std::min(back + kSearchStep, maxBack);
    block.position = fileLength - back;
    block.size = std::min(kSearchBlock, fileLength - block.position);
    if (!ReadWhole(file, block.position, block.bytes.data(), block.size, failed)) {
      failed = true;
      return -1;
    }
    const int64_t at = LastSignatureIn(block.bytes.data(), block.size);
    if (at >= 0) return block.position + at;
  }
  return -1;
}

}  // namespace

int64_t FindEndRecord(const platform::RandomAccessFile& file) {
  SearchBlock block;
  bool failed = false;
  return SearchEndRecord(file, block, failed);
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

ReadProblem ParseEndRecord(const unsigned char* bytes, size_t available, uint32_t position, EndRecord& record,
                           const unsigned char* before, size_t beforeSize) {
  if (available < zipformat::kEndRecordSize) {
    return {ReadResult::Damaged, "the end of central directory record is cut short"};
  }
  if (before == nullptr) beforeSize = 0;
  // Before the other checks: such an archive's fields are escape values
  // that would read as a wrong but plausible directory.
  if (EndRecordNeedsZip64(bytes, before, beforeSize)) {
    return {ReadResult::Unsupported,
            "the archive needs Zip64 (more than 65,535 items, or offsets past 4 GiB), which this reader does not read"};
  }
  const uint32_t zip64Bytes = Zip64EndRecordsBefore(before, beforeSize);
  const uint32_t thisDisk = LoadU16LE(bytes + 4);
  const uint32_t directoryDisk = LoadU16LE(bytes + 6);
  const uint32_t entriesHere = LoadU16LE(bytes + 8);
  const uint32_t entriesInAll = LoadU16LE(bytes + 10);
  if (thisDisk != 0 || directoryDisk != 0) return {ReadResult::Damaged, "the archive spans several disks"};
  if (entriesInAll != entriesHere) return {ReadResult::Damaged, "the end record's two entry counts differ"};

  EndRecord parsed;
  parsed.entryCount = entriesHere;
  parsed.directorySize = LoadU32LE(bytes + 12);
  parsed.directoryOffset = LoadU32LE(bytes + 16);
  parsed.commentSize = LoadU16LE(bytes + 20);
  parsed.position = position;
  // Whatever lies between the start of the file and the directory's stored
  // offset is prepended data (a stub); offsets wrap as 32-bit values do.
  const uint32_t directoryEnd = parsed.directoryOffset + parsed.directorySize;
  const uint32_t recordsStart = position - zip64Bytes;
  if (recordsStart < directoryEnd) {
    return {ReadResult::Damaged, "the central directory would end after the end record"};
  }
  parsed.prependedBytes = recordsStart - directoryEnd;
  record = parsed;
  return {};
}

ReadProblem LocateEndRecord(const platform::RandomAccessFile& file, EndRecord& record, uint64_t base,
                            uint64_t* found) {
  const uint64_t length = file.Length();
  if (length > kLargestArchiveFile || base + length > kLargestArchiveFile) {
    return {ReadResult::NotAZip, "the file is 2 GiB or larger: no ZIP archive read here"};
  }
  SearchBlock block;
  bool failed = false;
  const int64_t signature = SearchEndRecord(file, block, failed);
  if (failed) return kCannotRead;
  if (signature < 0) {
    if (EndRecordBeforeTheWindow(file, length, failed)) {
      return {ReadResult::Unsupported, "the archive comment is longer than this reader takes (65,513 bytes at most)"};
    }
    if (failed) return kCannotRead;
    // A file that starts as a ZIP archive does but has no end record was
    // cut short; anything else is no ZIP archive at all.
    unsigned char head[4];
    if (ReadWhole(file, 0, head, sizeof head, failed) && LoadU32LE(head) == zipformat::kLocalHeaderSignature) {
      return {ReadResult::Damaged, "no end of central directory record: a ZIP archive cut short"};
    }
    if (failed) return kCannotRead;
    return {ReadResult::NotAZip, "not a ZIP archive: no end of central directory record"};
  }
  const auto at = static_cast<uint64_t>(signature);
  if (found != nullptr) *found = base + at;
  // The record, and the Zip64 records that may lie right before it: most
  // often in the block the search read (an archive without a comment costs
  // one read in all).
  std::array<unsigned char, kZip64EndRecordsSize + zipformat::kEndRecordSize> bytes{};
  const size_t beforeSize = static_cast<size_t>(std::min<uint64_t>(at, kZip64EndRecordsSize));
  const uint64_t start = at - beforeSize;
  size_t got = 0;
  if (start >= block.position && at + zipformat::kEndRecordSize <= uint64_t{block.position} + block.size) {
    got = beforeSize + zipformat::kEndRecordSize;
    std::copy_n(block.bytes.data() + (start - block.position), got, bytes.data());
  } else if (!file.ReadAt(start, bytes.data(), beforeSize + zipformat::kEndRecordSize, got)) {
    return kCannotRead;
  }
  const size_t recordBytes = got > beforeSize ? got - beforeSize : 0;
  return ParseEndRecord(bytes.data() + beforeSize, recordBytes, static_cast<uint32_t>(base + at), record, bytes.data(),
                        beforeSize);
}

}  // namespace morvanelib
