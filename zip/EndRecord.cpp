#include "zip/EndRecord.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "platform/LittleEndian.h"
#include "zip/ZipFormat.h"

namespace morvanelib {

using platform::LoadU16LE;
using platform::LoadU32LE;

namespace {

// The search reads overlapping blocks backwards from the end of the file,
// never further back than the largest archive comment allows.
constexpr uint32_t kSearchStep = 1024;
constexpr uint32_t kSearchBlock = kSearchStep + 4;
// How far before its locator a Zip64 end record with extensible data is
// looked for.
constexpr uint64_t kZip64RecordSearch = 64 * 1024;

constexpr uint32_t kCountMarker = 0xFFFF;

constexpr ReadProblem kCannotRead{ReadResult::ReadFailed, "the package cannot be read"};

bool ReadWhole(const platform::RandomAccessFile& file, uint64_t at, unsigned char* buffer, size_t size,
               bool& failed) {
  size_t got = 0;
  if (!file.ReadAt(at, buffer, size, got)) {
    failed = true;
    return false;
  }
  return got == size;
}

// The offset in `block` of the end record signature nearest to its end, or
// -1; the signature must lie wholly inside the block.
int64_t LastSignatureIn(const unsigned char* block, size_t size) {
  for (size_t k = 0; k + 4 <= size; ++k) {
    const size_t i = size - 4 - k;
    if (LoadU32LE(block + i) == zipformat::kEndRecordSignature) return static_cast<int64_t>(i);
  }
  return -1;
}

// The block the search read last, where it found the signature.
struct SearchBlock {
  std::array<unsigned char, kSearchBlock> bytes;
  uint64_t position = 0;
  uint32_t size = 0;
};

// FindEndRecord, with the block it was found in, and whether a read failed
// or came short on the way.
int64_t SearchEndRecord(const platform::RandomAccessFile& file, SearchBlock& block, bool& failed) {
  const uint64_t length = file.Length();
  const uint64_t maxBack = std::min<uint64_t>(length, kEndRecordSearchWindow);
  if (maxBack <= 4) return -1;
  uint64_t back = 4;
  while (back < maxBack) {
    back = std::min<uint64_t>(back + kSearchStep, maxBack);
    block.position = length - back;
    block.size = static_cast<uint32_t>(std::min<uint64_t>(kSearchBlock, length - block.position));
    if (!ReadWhole(file, block.position, block.bytes.data(), block.size, failed)) {
      failed = true;
      return -1;
    }
    const int64_t at = LastSignatureIn(block.bytes.data(), block.size);
    if (at >= 0) return static_cast<int64_t>(block.position) + at;
  }
  return -1;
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

// A Zip64 end record that ends where its locator starts, and where it lies.
struct FoundZip64 {
  Zip64Record record;
  uint64_t position = 0;
};

bool EndsAt(const Zip64Record& record, uint64_t position, uint64_t end) {
  return end >= 12 && record.size >= kZip64RecordSize - 12 && record.size <= end - 12 &&
         position == end - 12 - record.size;
}

// The Zip64 end record that the locator at file position `locatorAt` names:
// right before the locator (the usual place, without extensible data), at
// the offset the locator gives (no bytes before the archive), or, with
// extensible data and bytes before the archive, found by its signature in
// the 64 KiB before the locator. Nothing when there is none.
std::optional<FoundZip64> FindZip64Record(const platform::RandomAccessFile& file, const Zip64Locator& locator,
                                          uint64_t locatorAt, bool& failed) {
  FoundZip64 found;
  unsigned char bytes[kZip64RecordSize];
  for (const uint64_t at : {locatorAt - kZip64RecordSize, locator.recordOffset}) {
    if (locatorAt < kZip64RecordSize || at > locatorAt - kZip64RecordSize) continue;
    if (!ReadWhole(file, at, bytes, sizeof bytes, failed)) {
      if (failed) return std::nullopt;
      continue;
    }
    if (ParseZip64Record(bytes, found.record) && EndsAt(found.record, at, locatorAt)) {
      found.position = at;
      return found;
    }
  }
  const uint64_t start = locatorAt - std::min(locatorAt, kZip64RecordSearch);
  std::vector<unsigned char> block(static_cast<size_t>(locatorAt - start));
  if (block.size() < kZip64RecordSize || !ReadWhole(file, start, block.data(), block.size(), failed)) {
    return std::nullopt;
  }
  for (size_t k = kZip64RecordSize; k <= block.size(); ++k) {
    const size_t i = block.size() - k;
    if (ParseZip64Record(block.data() + i, found.record) && EndsAt(found.record, start + i, locatorAt)) {
      found.position = start + i;
      return found;
    }
  }
  return std::nullopt;
}

// Whether the end record `bytes` holds one of its values as a Zip64 marker.
bool HoldsZip64Markers(const unsigned char* bytes) {
  return LoadU16LE(bytes + 4) == kCountMarker || LoadU16LE(bytes + 6) == kCountMarker ||
         LoadU16LE(bytes + 8) == kCountMarker || LoadU16LE(bytes + 10) == kCountMarker ||
         LoadU32LE(bytes + 12) == zipformat::kZip64Marker || LoadU32LE(bytes + 16) == zipformat::kZip64Marker;
}

}  // namespace

int64_t FindEndRecord(const platform::RandomAccessFile& file) {
  SearchBlock block;
  bool failed = false;
  return SearchEndRecord(file, block, failed);
}

ReadProblem ParseEndRecord(const unsigned char* bytes, size_t available, uint64_t position, EndRecord& record,
                           const Zip64Record* zip64, std::optional<uint64_t> recordsStart) {
  if (available < zipformat::kEndRecordSize) {
    return {ReadResult::Damaged, "the end of central directory record is cut short"};
  }
  EndRecord parsed;
  uint64_t thisDisk = LoadU16LE(bytes + 4);
  uint64_t directoryDisk = LoadU16LE(bytes + 6);
  uint64_t entriesHere = LoadU16LE(bytes + 8);
  uint64_t entriesInAll = LoadU16LE(bytes + 10);
  parsed.directorySize = LoadU32LE(bytes + 12);
  parsed.directoryOffset = LoadU32LE(bytes + 16);
  parsed.commentSize = LoadU16LE(bytes + 20);
  parsed.position = position;
  // Where the archive's end records start: what lies between the
  // directory's end and there is no part of the archive.
  const uint64_t recordsAt = recordsStart.value_or(position);
  if (zip64 != nullptr) {
    thisDisk = zip64->thisDisk;
    directoryDisk = zip64->directoryDisk;
    entriesHere = zip64->entriesHere;
    entriesInAll = zip64->entriesInAll;
    parsed.directorySize = zip64->directorySize;
    parsed.directoryOffset = zip64->directoryOffset;
    parsed.zip64 = true;
  }
  if (thisDisk != 0 || directoryDisk != 0) return {ReadResult::Damaged, "the archive spans several disks"};
  if (entriesInAll != entriesHere) return {ReadResult::Damaged, "the end record's two entry counts differ"};
  parsed.entryCount = entriesHere;
  // Whatever lies between the start of the file and the directory's stored
  // offset is prepended data (a stub).
  if (parsed.directoryOffset > recordsAt || parsed.directorySize > recordsAt - parsed.directoryOffset) {
    return {ReadResult::Damaged, "the central directory would end after the end record"};
  }
  parsed.prependedBytes = recordsAt - parsed.directoryOffset - parsed.directorySize;
  record = parsed;
  return {};
}

ReadProblem LocateEndRecord(const platform::RandomAccessFile& file, EndRecord& record, uint64_t base,
                            uint64_t* found) {
  const uint64_t length = file.Length();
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
  // The record and a Zip64 locator that may lie right before it: most often
  // in the block the search read (an archive without a comment costs one
  // read in all).
  std::array<unsigned char, kZip64LocatorSize + zipformat::kEndRecordSize> bytes{};
  const size_t beforeSize = static_cast<size_t>(std::min<uint64_t>(at, kZip64LocatorSize));
  const uint64_t start = at - beforeSize;
  size_t got = 0;
  if (start >= block.position && at + zipformat::kEndRecordSize <= block.position + block.size) {
    got = beforeSize + zipformat::kEndRecordSize;
    std::copy_n(block.bytes.data() + (start - block.position), got, bytes.data());
  } else if (!file.ReadAt(start, bytes.data(), beforeSize + zipformat::kEndRecordSize, got)) {
    return kCannotRead;
  }
  const unsigned char* endRecord = bytes.data() + beforeSize;
  const size_t recordBytes = got > beforeSize ? got - beforeSize : 0;
  Zip64Locator locator;
  if (beforeSize == kZip64LocatorSize && ParseZip64Locator(bytes.data(), locator)) {
    if (locator.recordDisk != 0 || locator.diskCount > 1) {
      return {ReadResult::Damaged, "the archive spans several disks"};
    }
    const std::optional<FoundZip64> zip64 = FindZip64Record(file, locator, at - kZip64LocatorSize, failed);
    if (failed) return kCannotRead;
    if (zip64) {
      return ParseEndRecord(endRecord, recordBytes, base + at, record, &zip64->record, base + zip64->position);
    }
    // A locator without its record: where the end record needs none, it
    // is read without one, the archive's records starting at the locator.
    if (recordBytes >= zipformat::kEndRecordSize && HoldsZip64Markers(endRecord)) {
      return {ReadResult::Damaged, "the Zip64 end of central directory record that the end record needs is missing"};
    }
    return ParseEndRecord(endRecord, recordBytes, base + at, record, nullptr, base + at - kZip64LocatorSize);
  }
  return ParseEndRecord(endRecord, recordBytes, base + at, record);
}

}  // namespace morvanelib
