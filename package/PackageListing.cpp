// Package::ListArchive: a fresh walk of the central directory for tools,
// entry by entry, with the checks and conversions of the archive API's item
// get (ZipReader::GetItem) in the same order, but through a directory reader
// of its own, so that nothing outside the call is written (the archive API
// leaves its result in the process-wide lastZipResult). Unlike the get it
// keeps the whole stored name and the raw central fields, and describes the
// entries it cannot deliver.
#include <algorithm>
#include <new>
#include <vector>

#include "tvhmaker/Package.h"
#include "package/PackageState.h"
#include "platform/InputFile.h"
#include "platform/Text.h"
#include "zip/ItemConversion.h"
#include "zip/LocalHeaderPrefetch.h"
#include "zip/ZipDirectory.h"
#include "zip/ZipFormat.h"
#include "zip/ZipResult.h"

namespace morvanelib {
namespace {

// What the file holds of `wanted` bytes from file position `at`.
uint32_t Available(uint64_t fileLength, uint64_t at, uint32_t wanted) {
  return at >= fileLength ? 0 : static_cast<uint32_t>(std::min<uint64_t>(wanted, fileLength - at));
}

// Reads up to `size` bytes at file position `at` into `bytes`, allocating no
// more than the file holds there; `bytes` ends up holding what was read.
void ReadBytesAt(ZipSource& source, uint64_t fileLength, uint64_t at, uint32_t size, std::string& bytes) {
  bytes.resize(Available(fileLength, at, size));
  if (bytes.empty() || SeekZipSource(source, static_cast<uint32_t>(at)) != 0) {
    bytes.clear();
    return;
  }
  bytes.resize(ReadZipSource(source, bytes.data(), 1, static_cast<uint32_t>(bytes.size())));
}

// Fills `item` from the directory's current entry, whose central header was
// read; false when a read of the file failed.
bool DescribeEntry(ZipDirectory& directory, uint64_t fileLength, bool localHeaders, ArchiveItem& item,
                   std::string& extra) {
  ZipSource& source = *directory.source;
  const CentralEntryInfo& central = directory.entryInfo;
  item.centralHeaderOffset = directory.entryHeaderOffset;
  item.size = central.uncompressedSize;
  item.compressedSize = central.compressedSize;
  item.crc32 = central.crc32;
  item.method = static_cast<uint16_t>(central.compressionMethod);
  item.flags = static_cast<uint16_t>(central.generalFlags);
  item.attributes = ConvertItemAttributes(central.versionMadeBy, central.externalAttributes);

  // The name follows the header's fixed fields. The get reads its first
  // kItemNameSize bytes, which must all be there.
  const uint64_t nameAt =
      uint64_t{directory.prependedBytes} + directory.entryHeaderOffset + zipformat::kCentralHeaderSize;
  ReadBytesAt(source, fileLength, nameAt, central.nameLength, item.storedName);
  if (source.readError) return false;
  unsigned char utf8Name[kItemNameSize] = {};
  const size_t kept = std::min<size_t>(item.storedName.size(), kItemNameSize);
  std::copy_n(item.storedName.data(), kept, utf8Name);
  char16_t name[kItemNameSize];
  ConvertItemName(utf8Name, name);
  item.name.assign(name, platform::UnitsBeforeNul(name, kItemNameSize));
  if (item.storedName.size() < std::min<uint32_t>(central.nameLength, kItemNameSize)) {
    item.problem = ArchiveItemProblem::NameCutShort;
  }

  bool extraRead = false;
  if (localHeaders && item.problem == ArchiveItemProblem::None) {
    uint32_t extraOffset = 0;
    uint32_t extraSize = 0;
    const int32_t check = CheckLocalHeader(&directory, extraOffset, extraSize);
    if (source.readError) return false;
    if (check != 0) {
      item.problem = ArchiveItemProblem::LocalHeaderDisagrees;
    } else {
      ReadBytesAt(source, fileLength, uint64_t{directory.prependedBytes} + extraOffset, extraSize, extra);
      if (source.readError) return false;
      if (extra.size() == extraSize) {
        extraRead = true;
      } else {
        item.problem = ArchiveItemProblem::LocalExtraCutShort;
      }
    }
  }
  platform::FileTime accessed;
  platform::FileTime created;
  platform::FileTime modified;
  ConvertItemTimes(central.dosTimeDate, extraRead ? reinterpret_cast<const unsigned char*>(extra.data()) : nullptr,
                   extraRead ? static_cast<uint32_t>(extra.size()) : 0, accessed, created, modified);
  item.modified = static_cast<int64_t>(modified.Ticks());
  item.accessed = static_cast<int64_t>(accessed.Ticks());
  item.created = static_cast<int64_t>(created.Ticks());
  return true;
}

// Back to what a fresh item holds, keeping the strings' storage.
void Reset(ArchiveItem& item, uint32_t position) {
  item.position = position;
  item.indexed = false;
  item.problem = ArchiveItemProblem::None;
  item.storedName.clear();
  item.name.clear();
  item.size = item.compressedSize = 0;
  item.crc32 = 0;
  item.method = item.flags = 0;
  item.attributes = 0;
  item.modified = item.accessed = item.created = 0;
  item.centralHeaderOffset = 0;
}

}  // namespace

namespace detail {

PackageResult PackageState::List(const std::function<bool(const ArchiveItem&)>& visit, bool localHeaders) const {
  bool visiting = false;
  try {
    uint32_t opened = ZIPRC_OK;
    std::unique_ptr<ZipDirectory> directory;
    if (auto source = OpenZipSourceOnFile(platform::InputFileOver(file_), opened)) {
      directory = OpenZipDirectory(std::move(source));
    }
    // The end record was found and checked at open: the file failed.
    if (!directory) return PackageResult::ReadFailed;
    if (localHeaders) PrefetchLocalHeaders(*directory);
    const uint64_t fileLength = file_->Length();
    ZipSource& source = *directory->source;
    ArchiveItem item;
    std::string extra;
    for (uint32_t position = 0; position < directory->entryCount; ++position) {
      if (position > 0) MoveToNextEntry(directory.get());
      if (source.readError) return PackageResult::ReadFailed;
      Reset(item, position);
      // A header that cannot be read stops the directory reader for good.
      if (directory->entryNumber != position || directory->entryOk != 1) {
        item.problem = ArchiveItemProblem::CentralHeaderUnreadable;
      } else if (!DescribeEntry(*directory, fileLength, localHeaders, item, extra)) {
        return PackageResult::ReadFailed;
      }
      item.indexed = item.problem == ArchiveItemProblem::None;
      visiting = true;
      const bool more = visit(item);
      visiting = false;
      if (!more) break;
    }
    CloseZipDirectory(std::move(directory));
    return PackageResult::Ok;
  } catch (const std::bad_alloc&) {
    if (visiting) throw;
    return PackageResult::OutOfMemory;
  }
}

}  // namespace detail

uint32_t Package::ArchiveEntryCount() const { return state_ ? state_->Archive().entryCount : 0; }

PackageResult Package::ListArchive(const std::function<bool(const ArchiveItem&)>& visit, bool localHeaders) const {
  if (!state_ || !visit) return PackageResult::InvalidArgument;
  return state_->List(visit, localHeaders);
}

}  // namespace morvanelib
