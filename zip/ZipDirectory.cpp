#include "zip/ZipDirectory.h"

#include <algorithm>
#include <array>

#include "platform/LittleEndian.h"
#include "zip/ZipFormat.h"

namespace morvanelib {

namespace {

using platform::LoadU16LE;
using platform::LoadU32LE;

using zipformat::kCentralHeaderSignature;
using zipformat::kCentralHeaderSize;
using zipformat::kEndRecordSignature;
using zipformat::kEndRecordSize;
using zipformat::kFlagDataDescriptor;
using zipformat::kLocalHeaderSignature;
using zipformat::kLocalHeaderSize;
using zipformat::kMethodDeflated;
using zipformat::kMethodStored;

// The end-record search reads overlapping blocks backwards from the end of
// the file, never further back than the largest archive comment allows.
constexpr uint32_t kSearchStep = 1024;
constexpr uint32_t kSearchBlock = kSearchStep + 4;
constexpr uint32_t kSearchWindow = 0xFFFF;

int32_t ReadEntryAt(ZipDirectory& directory) {
  const int32_t rc = ReadEntryHeader(&directory, &directory.entryInfo,
                                     &directory.entryLocalHeaderOffset, nullptr, 0);
  directory.entryOk = rc == 0 ? 1 : 0;
  return rc;
}

}  // namespace

int32_t FindEndRecord(ZipSource& source) {
  uint32_t length = 0;
  if (!source.seekable || GetZipSourceLength(source, length) != 0) return -1;
  // Positions are returned as signed 32-bit values.
  if (length > 0x7FFFFFFF) return -1;
  const uint32_t maxBack = std::min(length, kSearchWindow);
  if (maxBack <= 4) return -1;

  std::array<unsigned char, kSearchBlock> block;
  uint32_t back = 4;
  int32_t found = -1;
  while (back < maxBack && found == -1) {
    back = std::min(back + kSearchStep, maxBack);
    const uint32_t readPos = length - back;
    const uint32_t readSize = std::min(kSearchBlock, length - readPos);
    if (SeekZipSource(source, readPos) != 0 ||
        ReadZipSource(source, block.data(), readSize, 1) != 1) {
      break;
    }
    // Scanning from the block's end makes the signature nearest to the end
    // of the file win.
    for (uint32_t k = 0; k + 4 <= readSize; ++k) {
      const uint32_t i = readSize - 4 - k;
      if (LoadU32LE(block.data() + i) == kEndRecordSignature) {
        found = static_cast<int32_t>(readPos + i);
        break;
      }
    }
  }
  return found;
}

std::unique_ptr<ZipDirectory> OpenZipDirectory(std::unique_ptr<ZipSource> source) {
  if (!source) return nullptr;
  auto fail = [&source]() -> std::unique_ptr<ZipDirectory> {
    CloseZipSource(std::move(source));
    return nullptr;
  };

  const int32_t endRecord = FindEndRecord(*source);
  if (endRecord == -1) return fail();

  unsigned char record[kEndRecordSize];
  if (SeekZipSource(*source, static_cast<uint32_t>(endRecord)) != 0 ||
      ReadSourceFields(*source, record, kEndRecordSize) != 0) {
    return fail();
  }
  // The signature at offset 0 is where the search found it.
  const uint32_t thisDisk = LoadU16LE(record + 4);
  const uint32_t directoryDisk = LoadU16LE(record + 6);
  const uint32_t entriesHere = LoadU16LE(record + 8);
  const uint32_t entriesInAll = LoadU16LE(record + 10);
  if (entriesInAll != entriesHere || directoryDisk != 0 || thisDisk != 0) return fail();

  auto directory = std::make_unique<ZipDirectory>();
  directory->entryCount = entriesHere;
  directory->directorySize = LoadU32LE(record + 12);
  directory->directoryOffset = LoadU32LE(record + 16);
  directory->commentSize = LoadU16LE(record + 20);

  // Whatever lies between the start of the file and the directory's stored
  // offset is prepended data (a stub); offsets wrap as 32-bit values do.
  const uint32_t endPosition = static_cast<uint32_t>(endRecord) + source->baseOffset;
  const uint32_t directoryEnd = directory->directoryOffset + directory->directorySize;
  if (endPosition < directoryEnd) return fail();
  directory->prependedBytes = endPosition - directoryEnd;
  directory->endRecordOffset = static_cast<uint32_t>(endRecord);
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

LocalHeaderCheck CompareLocalHeader(const unsigned char* header, const CentralEntryInfo& central) {
  const uint32_t flags = LoadU16LE(header + 6);
  const uint32_t method = LoadU16LE(header + 8);
  LocalHeaderCheck check;
  check.nameLength = LoadU16LE(header + 26);
  check.extraLength = LoadU16LE(header + 28);
  check.agrees = LoadU32LE(header) == kLocalHeaderSignature && method == central.compressionMethod &&
                 (method == kMethodStored || method == kMethodDeflated) && check.nameLength == central.nameLength;
  if ((flags & kFlagDataDescriptor) == 0) {
    check.agrees = check.agrees && LoadU32LE(header + 14) == central.crc32 &&
                   LoadU32LE(header + 18) == central.compressedSize &&
                   LoadU32LE(header + 22) == central.uncompressedSize;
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

int32_t ReadEntryHeader(ZipDirectory* directory, CentralEntryInfo* info,
                        uint32_t* localHeaderOffset, unsigned char* nameBuffer,
                        uint32_t nameBufferSize) {
  if (directory == nullptr || !directory->source) return kZipBadParameter;
  ZipSource& source = *directory->source;
  CentralEntryInfo entry;
  uint32_t localOffset = 0;
  const int32_t rc = ReadCentralHeaderAt(source, directory->entryHeaderOffset + directory->prependedBytes, entry,
                                         localOffset);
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

  if (info != nullptr) *info = entry;
  if (localHeaderOffset != nullptr) *localHeaderOffset = localOffset;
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

  const LocalHeaderCheck check = CompareLocalHeader(header, directory->entryInfo);
  localExtraOffset = directory->entryLocalHeaderOffset + kLocalHeaderSize + check.nameLength;
  localExtraSize = check.extraLength;
  return check.agrees ? 0 : kZipBadArchive;
}

void CloseZipDirectory(std::unique_ptr<ZipDirectory> directory) {
  if (directory) CloseZipSource(std::move(directory->source));
}

}  // namespace morvanelib
