#include "zip/ZipDirectory.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/LittleEndian.h"
#include "zip/EndRecord.h"
#include "zip/Zip64.h"
#include "zip/ZipFormat.h"

namespace morvanelib {

namespace {

using platform::LoadLE;
using platform::LoadU16LE;
using platform::LoadU32LE;

using zipformat::kCentralHeaderSignature;
using zipformat::kCentralHeaderSize;
using zipformat::kFlagDataDescriptor;
using zipformat::kLocalHeaderSignature;
using zipformat::kLocalHeaderSize;
using zipformat::kMethodDeflated;
using zipformat::kMethodStored;
using zipformat::kZip64Marker;

int32_t ReadEntryAt(ZipDirectory& directory) {
  const int32_t rc = ReadEntryHeader(&directory, &directory.entryInfo, &directory.entryLocalHeaderOffset, nullptr, 0,
                                     &directory.entryValues, &directory.entryUsable);
  directory.entryOk = rc == 0 ? 1 : 0;
  return rc;
}

}  // namespace

int32_t FindEndRecord(ZipSource& source) {
  if (!source.seekable) return -1;
  return static_cast<int32_t>(FindEndRecord(*PositionalView(source)));
}

std::unique_ptr<ZipDirectory> OpenZipDirectory(std::unique_ptr<ZipSource> source) {
  if (!source) return nullptr;
  EndRecord record;
  // The directory's values are 32-bit: an archive whose end records give
  // larger ones (Zip64) is not read here.
  const auto fits = [](uint64_t value) { return value <= UINT32_MAX; };
  if (!source->seekable || !LocateEndRecord(*PositionalView(*source), record, source->baseOffset).Ok() ||
      !fits(record.entryCount) || !fits(record.directorySize) || !fits(record.directoryOffset) ||
      !fits(record.prependedBytes) || !fits(record.position)) {
    CloseZipSource(std::move(source));
    return nullptr;
  }
  auto directory = std::make_unique<ZipDirectory>();
  directory->entryCount = static_cast<uint32_t>(record.entryCount);
  directory->directorySize = static_cast<uint32_t>(record.directorySize);
  directory->directoryOffset = static_cast<uint32_t>(record.directoryOffset);
  directory->commentSize = record.commentSize;
  directory->prependedBytes = static_cast<uint32_t>(record.prependedBytes);
  directory->endRecordOffset = static_cast<uint32_t>(record.position) - source->baseOffset;
  source->baseOffset = 0;
  directory->source = std::move(source);

  MoveToFirstEntry(directory.get());
  return directory;
}

bool ParseCentralHeader(const unsigned char* header, CentralEntryInfo& info, uint32_t& localHeaderOffset) {
  if (LoadU32LE(header) != kCentralHeaderSignature) return false;
  CentralEntryInfo entry;
  entry.versionMadeBy = LoadU16LE(header + 4);
  entry.versionNeeded = LoadU16LE(header + 6);
  entry.generalFlags = LoadU16LE(header + 8);
  entry.compressionMethod = LoadU16LE(header + 10);
  entry.dosTimeDate = LoadU32LE(header + 12);
  entry.crc32 = LoadU32LE(header + 16);
  entry.compressedSize = LoadU32LE(header + 20);
  entry.uncompressedSize = LoadU32LE(header + 24);
  entry.nameLength = LoadU16LE(header + 28);
  entry.extraLength = LoadU16LE(header + 30);
  entry.commentLength = LoadU16LE(header + 32);
  entry.diskNumberStart = LoadU16LE(header + 34);
  entry.internalAttributes = LoadU16LE(header + 36);
  entry.externalAttributes = LoadU32LE(header + 38);

  const uint32_t t = entry.dosTimeDate;
  entry.second = (t & 0x1F) * 2;
  entry.minute = (t >> 5) & 0x3F;
  entry.hour = (t >> 11) & 0x1F;
  entry.day = (t >> 16) & 0x1F;
  entry.month = ((t >> 21) & 0x0F) - 1;  // wraps for a stored month of 0
  entry.year = (t >> 25) + 1980;

  info = entry;
  localHeaderOffset = LoadU32LE(header + 42);
  return true;
}

int32_t ReadCentralHeaderAt(ZipSource& source, uint32_t position, CentralEntryInfo& info,
                            uint32_t& localHeaderOffset) {
  if (SeekZipSource(source, position) != 0) return kZipReadFailure;
  unsigned char header[kCentralHeaderSize];
  if (ReadSourceFields(source, header, kCentralHeaderSize) != 0) return kZipReadFailure;
  return ParseCentralHeader(header, info, localHeaderOffset) ? 0 : kZipBadArchive;
}

namespace {

// What the local header says of the sizes, against the central header's
// (Zip64 applied): equal, deferred to a Zip64 block (0xFFFFFFFF where they
// differ), or different.
enum class LocalSizes { Equal, InZip64Block, Differ };

LocalSizes CompareLocalSizes(const unsigned char* header, const WideValues& central) {
  const uint32_t compressed = LoadU32LE(header + 18);
  const uint32_t size = LoadU32LE(header + 22);
  if (compressed == central.compressedSize && size == central.uncompressedSize) return LocalSizes::Equal;
  const bool compressedDeferred = compressed == kZip64Marker || compressed == central.compressedSize;
  const bool sizeDeferred = size == kZip64Marker || size == central.uncompressedSize;
  return compressedDeferred && sizeDeferred ? LocalSizes::InZip64Block : LocalSizes::Differ;
}

}  // namespace

WideValues StoredAsWide(const CentralEntryInfo& info, uint32_t localHeaderOffset) {
  return WideValues{info.uncompressedSize, info.compressedSize, localHeaderOffset, info.diskNumberStart};
}

LocalHeaderCheck CompareLocalHeader(const unsigned char* header, const CentralEntryInfo& central,
                                    const WideValues& wide) {
  const uint32_t flags = LoadU16LE(header + 6);
  const uint32_t method = LoadU16LE(header + 8);
  LocalHeaderCheck check;
  check.nameLength = LoadU16LE(header + 26);
  check.extraLength = LoadU16LE(header + 28);
  check.agrees = LoadU32LE(header) == kLocalHeaderSignature && method == central.compressionMethod &&
                 (method == kMethodStored || method == kMethodDeflated) && check.nameLength == central.nameLength;
  if ((flags & kFlagDataDescriptor) == 0) {
    check.agrees = check.agrees && LoadU32LE(header + 14) == central.crc32;
    const LocalSizes sizes = CompareLocalSizes(header, wide);
    if (sizes != LocalSizes::Equal) {
      check.sizesInExtraField = check.agrees && sizes == LocalSizes::InZip64Block;
      check.agrees = false;
    }
  }
  return check;
}

LocalHeaderCheck CompareLocalHeader(const unsigned char* header, const CentralEntryInfo& central,
                                    const WideValues& wide, const unsigned char* extra, uint32_t extraSize) {
  LocalHeaderCheck check = CompareLocalHeader(header, central, wide);
  if (check.sizesInExtraField) {
    check.agrees = LocalZip64SizesAgree(extra, extraSize, LoadU32LE(header + 22) == kZip64Marker,
                                        LoadU32LE(header + 18) == kZip64Marker, wide.uncompressedSize,
                                        wide.compressedSize);
    check.sizesInExtraField = false;
  }
  return check;
}

uint32_t LocalHeaderReadGuess(const CentralEntryInfo& central) {
  // Room for a local extra field somewhat longer than the central one (such
  // as a timestamp block that carries more times locally).
  constexpr uint32_t kLocalExtraSlack = 32;
  return kLocalHeaderSize + central.nameLength + central.extraLength + kLocalExtraSlack;
}

uint32_t CentralHeaderLength(const CentralEntryInfo& info) {
  return kCentralHeaderSize + info.nameLength + info.extraLength + info.commentLength;
}

int32_t ReadEntryHeader(ZipDirectory* directory, CentralEntryInfo* info, uint32_t* localHeaderOffset,
                        unsigned char* nameBuffer, uint32_t nameBufferSize, WideValues* values, bool* usable) {
  if (directory == nullptr || !directory->source) return kZipBadParameter;
  ZipSource& source = *directory->source;
  CentralEntryInfo entry;
  uint32_t localOffset = 0;
  const uint32_t position = directory->entryHeaderOffset + directory->prependedBytes;
  const int32_t rc = ReadCentralHeaderAt(source, position, entry, localOffset);
  if (rc != 0) return rc;

  if (nameBuffer != nullptr) {
    uint32_t toRead = nameBufferSize;
    if (entry.nameLength < nameBufferSize) {
      nameBuffer[entry.nameLength] = 0;
      toRead = entry.nameLength;
    }
    // The name follows the fixed fields directly, where the read left off.
    if (toRead > 0 && ReadZipSource(source, nameBuffer, toRead, 1) != 1) return kZipReadFailure;
  }

  // Values held in the Zip64 block of the extra field, after the name (a
  // 16-bit length, so the buffer stays small). The item record holds a
  // 32-bit size: an entry larger than that is not read here. An entry whose
  // block lacks a value it marks is damaged, and so is one whose local
  // header lies past 4 GiB, outside the file (which is no larger); the
  // walk goes on past it.
  const StoredValues stored{entry.uncompressedSize, entry.compressedSize, localOffset, entry.diskNumberStart};
  WideValues wide = StoredAsWide(entry, localOffset);
  bool complete = true;
  if (stored.MarksZip64()) {
    std::vector<unsigned char> extra(entry.extraLength);
    if (SeekZipSource(source, position + kCentralHeaderSize + entry.nameLength) != 0) return kZipReadFailure;
    const uint32_t got = entry.extraLength == 0 ? 0 : ReadZipSource(source, extra.data(), 1, entry.extraLength);
    if (source.readError) return kZipReadFailure;
    complete = WidenValues(stored, extra.data(), got, wide);
    if (complete && wide.uncompressedSize > UINT32_MAX) {
      directory->valuesBeyond32Bits = true;
      return kZipBadArchive;
    }
    const auto clamp = [](uint64_t value) { return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX)); };
    entry.uncompressedSize = clamp(wide.uncompressedSize);
    entry.compressedSize = clamp(wide.compressedSize);
    entry.diskNumberStart = wide.diskNumberStart;
    localOffset = clamp(wide.localHeaderOffset);
  }

  if (info != nullptr) *info = entry;
  if (localHeaderOffset != nullptr) *localHeaderOffset = localOffset;
  if (values != nullptr) *values = wide;
  if (usable != nullptr) *usable = complete && wide.localHeaderOffset <= UINT32_MAX;
  return 0;
}

int32_t MoveToFirstEntry(ZipDirectory* directory) {
  if (directory == nullptr) return kZipBadParameter;
  directory->entryHeaderOffset = directory->directoryOffset;
  directory->entryNumber = 0;
  return ReadEntryAt(*directory);
}

void MoveToNextEntry(ZipDirectory* directory) {
  if (directory == nullptr || directory->entryOk != 1 ||
      directory->entryNumber + 1 == directory->entryCount) {
    return;
  }
  directory->entryHeaderOffset += CentralHeaderLength(directory->entryInfo);
  directory->entryNumber += 1;
  ReadEntryAt(*directory);
}

int32_t CheckLocalHeader(ZipDirectory* directory, uint32_t& localExtraOffset,
                         uint32_t& localExtraSize) {
  localExtraOffset = 0;
  localExtraSize = 0;
  if (directory == nullptr || !directory->source) return kZipBadParameter;
  if (SeekZipSource(*directory->source,
                    directory->entryLocalHeaderOffset + directory->prependedBytes) != 0) {
    return kZipReadFailure;
  }
  // The header, its name and its extra field are read next; the extra field
  // is usually about as long as the central one. Local headers lie far apart
  // in large archives, so reading no more than that matters there.
  ExpectZipSourceRead(*directory->source, LocalHeaderReadGuess(directory->entryInfo));
  unsigned char header[kLocalHeaderSize];
  if (ReadSourceFields(*directory->source, header, kLocalHeaderSize) != 0) {
    // Lengths that could not be read count as 0.
    localExtraOffset = directory->entryLocalHeaderOffset + kLocalHeaderSize;
    return kZipReadFailure;
  }

  const WideValues& wide = directory->entryValues;
  LocalHeaderCheck check = CompareLocalHeader(header, directory->entryInfo, wide);
  localExtraOffset = directory->entryLocalHeaderOffset + kLocalHeaderSize + check.nameLength;
  localExtraSize = check.extraLength;
  if (check.sizesInExtraField) {
    // The sizes stand in a Zip64 block of the extra field (a 16-bit length,
    // so the buffer stays small).
    std::vector<unsigned char> extra(check.extraLength);
    if (SeekZipSource(*directory->source, localExtraOffset + directory->prependedBytes) != 0) return kZipReadFailure;
    const uint32_t got = check.extraLength == 0 ? 0 : ReadZipSource(*directory->source, extra.data(), 1, check.extraLength);
    if (directory->source->readError) return kZipReadFailure;
    check = CompareLocalHeader(header, directory->entryInfo, wide, extra.data(), got);
  }
  return check.agrees ? 0 : kZipBadArchive;
}

void CloseZipDirectory(std::unique_ptr<ZipDirectory> directory) {
  if (directory) CloseZipSource(std::move(directory->source));
}

}  // namespace morvanelib
