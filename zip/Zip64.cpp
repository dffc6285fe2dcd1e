/*
 * Reads the Zip64 parts of an archive: values taken from a header's Zip64 extra block, and the
 * Zip64 end record with its locator. FindZip64Block walks the extra field's blocks (a 2-byte ID
 * and a 2-byte length, then the data) and is shared by WidenValues, which widens a central
 * header's marked values, and by LocalZip64SizesAgree, which checks a local header's sizes against
 * the central ones. The two Parse functions read fixed little-endian offsets once the signature
 * matches.
 */
#include "zip/Zip64.h"

#include <algorithm>

#include "platform/LittleEndian.h"
#include "zip/ZipFormat.h"

namespace morvanelib {

using platform::LoadLE;
using platform::LoadU16LE;
using platform::LoadU32LE;

namespace {

constexpr uint32_t kDiskMarker = 0xFFFF;

// The data of the first Zip64 block in `extra`, or null; `size` receives
// its length, cut to what the field holds when the block runs past it.
// Another block that runs past the field ends the search.
const unsigned char* FindZip64Block(const unsigned char* extra, size_t extraSize, size_t& size) {
  // The loop condition keeps at + 4 within extraSize, so extraSize - at - 4 below cannot wrap.
  for (size_t at = 0; extra != nullptr && at + 4 <= extraSize;) {
    const uint32_t id = LoadU16LE(extra + at);
    const size_t length = LoadU16LE(extra + at + 2);
    if (id == zipformat::kZip64ExtraId) {
      // Cut to the field: with extraSize 10 and a Zip64 block at 0 claiming 16 bytes, size becomes
      // min(16, 6) = 6.
      size = std::min(length, extraSize - at - 4);
      return extra + at + 4;
    }
    // A block of another ID that overruns the field means no later block can be located, so the
    // search stops.
    if (length > extraSize - at - 4) return nullptr;
    at += 4 + length;
  }
  return nullptr;
}

}  // namespace

bool StoredValues::MarksZip64() const {
  return uncompressedSize == zipformat::kZip64Marker || compressedSize == zipformat::kZip64Marker ||
         localHeaderOffset == zipformat::kZip64Marker || diskNumberStart == kDiskMarker;
}

bool WidenValues(const StoredValues& stored, const unsigned char* extra, size_t extraSize, WideValues& wide) {
  wide = WideValues{stored.uncompressedSize, stored.compressedSize, stored.localHeaderOffset, stored.diskNumberStart};
  if (!stored.MarksZip64()) return true;
  size_t size = 0;
  const unsigned char* block = FindZip64Block(extra, extraSize, size);
  // Without a block the values are taken as they stand, as zipfile and
  // Info-ZIP take them.
  if (block == nullptr) return true;
  // Goes false when a marked value finds too few bytes left; the values before it stay read and
  // the rest keep their stored value.
  bool complete = true;
  size_t used = 0;
  // Values sit back to back, each present only when marked: with the uncompressed size and the
  // offset marked, the offset is read from bytes 8 to 15.
  const auto take = [&](bool marked, uint64_t& value) {
    if (!marked) return;
    if (used + 8 > size) {
      complete = false;
      return;
    }
    value = LoadLE<uint64_t>(block + used);
    used += 8;
  };
  take(stored.uncompressedSize == zipformat::kZip64Marker, wide.uncompressedSize);
  take(stored.compressedSize == zipformat::kZip64Marker, wide.compressedSize);
  take(stored.localHeaderOffset == zipformat::kZip64Marker, wide.localHeaderOffset);
  // The disk number is 4 bytes, not 8; a block too short for it answers false at once.
  if (stored.diskNumberStart == kDiskMarker) {
    if (used + 4 > size) return false;
    wide.diskNumberStart = LoadU32LE(block + used);
  }
  return complete;
}

bool LocalZip64SizesAgree(const unsigned char* extra, size_t extraSize, bool sizeMarked, bool compressedMarked,
                          uint64_t centralSize, uint64_t centralCompressedSize) {
  size_t length = 0;
  const unsigned char* data = FindZip64Block(extra, extraSize, length);
  if (data == nullptr) return false;
  uint64_t size = centralSize;
  uint64_t compressed = centralCompressedSize;
  // A block holding 16 bytes or more is read as both sizes whatever the marks say; a shorter one
  // gets only the marked sizes in order, and an unmarked size keeps the central value, so it
  // always agrees.
  if (length >= 16) {
    size = LoadLE<uint64_t>(data);
    compressed = LoadLE<uint64_t>(data + 8);
  } else {
    size_t used = 0;
    if (sizeMarked) {
      if (length < used + 8) return false;
      size = LoadLE<uint64_t>(data + used);
      used += 8;
    }
    if (compressedMarked) {
      if (length < used + 8) return false;
      compressed = LoadLE<uint64_t>(data + used);
    }
  }
  return size == centralSize && compressed == centralCompressedSize;
}

bool ParseZip64Locator(const unsigned char* bytes, Zip64Locator& locator) {
  if (LoadU32LE(bytes) != zipformat::kZip64LocatorSignature) return false;
  locator.recordDisk = LoadU32LE(bytes + 4);
  locator.recordOffset = LoadLE<uint64_t>(bytes + 8);
  locator.diskCount = LoadU32LE(bytes + 16);
  return true;
}

bool ParseZip64Record(const unsigned char* bytes, Zip64Record& record) {
  if (LoadU32LE(bytes) != zipformat::kZip64EndSignature) return false;
  // Bytes 12 to 15 of the record are skipped.
  record.size = LoadLE<uint64_t>(bytes + 4);
  record.thisDisk = LoadU32LE(bytes + 16);
  record.directoryDisk = LoadU32LE(bytes + 20);
  record.entriesHere = LoadLE<uint64_t>(bytes + 24);
  record.entriesInAll = LoadLE<uint64_t>(bytes + 32);
  record.directorySize = LoadLE<uint64_t>(bytes + 40);
  record.directoryOffset = LoadLE<uint64_t>(bytes + 48);
  return true;
}

}  // namespace morvanelib
