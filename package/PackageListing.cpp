// Package::ListArchive: a fresh walk of the central directory for tools and
// for the front door's own walk, entry by entry, with the checks and
// conversions of the archive API's item get (ZipReader::GetItem) in the
// same order: the entries reached as the central directory reader reaches
// them (from the directory's start, each header's length to the next), the
// name read as the get reads it, the local header compared with the central
// one and its extra field read. Unlike the get it reads by position with
// 64-bit offsets and each entry's Zip64 values, so it lists archives past
// 4 GiB; it writes nothing outside the call (the archive API leaves its
// result in the process-wide lastZipResult); it keeps the whole stored name
// and the raw central fields, and describes the entries it cannot deliver.
#include <algorithm>
#include <new>
#include <vector>

#include "package/PackageState.h"
#include "platform/RandomAccessFile.h"
#include "platform/Text.h"
#include "tvhmaker/Package.h"
#include "zip/ItemConversion.h"
#include "zip/ItemData.h"
#include "zip/ZipDirectory.h"
#include "zip/ZipFormat.h"

namespace morvanelib {
namespace {

using detail::ListingReads;

// Reads up to `size` bytes at file position `at` into `bytes`, allocating no
// more than the file holds there; `bytes` ends up holding what was read.
// False when the read failed.
bool ReadBytesAt(const platform::RandomAccessFile& file, uint64_t at, uint32_t size, std::string& bytes) {
  const uint64_t length = file.Length();
  bytes.resize(at >= length ? 0 : static_cast<size_t>(std::min<uint64_t>(size, length - at)));
  size_t got = 0;
  if (!bytes.empty() && !file.ReadAt(at, bytes.data(), bytes.size(), got)) return false;
  bytes.resize(got);
  return true;
}

// Fills `item` from the central header `header`, read at `offset` (as the
// archive counts); false when a read of the file failed.
bool DescribeEntry(const platform::RandomAccessFile& file, const EndRecord& archive, const ItemCentralHeader& header,
                   uint64_t offset, ListingReads reads, ArchiveItem& item, std::vector<unsigned char>& extra) {
  const CentralEntryInfo& central = header.info;
  item.centralHeaderOffset = offset;
  item.size = header.values.uncompressedSize;
  item.compressedSize = header.values.compressedSize;
  item.crc32 = central.crc32;
  item.method = static_cast<uint16_t>(central.compressionMethod);
  item.flags = static_cast<uint16_t>(central.generalFlags);
  item.attributes = ConvertItemAttributes(central.versionMadeBy, central.externalAttributes);
  item.unixMode = UnixModeOf(central.versionMadeBy, central.externalAttributes);
  item.localHeaderOffset = header.values.localHeaderOffset;
  item.externalAttributes = central.externalAttributes;
  item.versionMadeBy = static_cast<uint16_t>(central.versionMadeBy);
  item.dosTime = static_cast<uint16_t>(central.dosTimeDate);
  item.dosDate = static_cast<uint16_t>(central.dosTimeDate >> 16);

  // The name follows the header's fixed fields. The get reads its first
  // kItemNameSize bytes, which must all be there.
  if (!ReadBytesAt(file, archive.prependedBytes + offset + zipformat::kCentralHeaderSize, central.nameLength,
                   item.storedName)) {
    return false;
  }
  unsigned char utf8Name[kItemNameSize] = {};
  std::copy_n(item.storedName.data(), std::min<size_t>(item.storedName.size(), kItemNameSize), utf8Name);
  char16_t name[kItemNameSize];
  ConvertItemName(utf8Name, name);
  item.name.assign(name, platform::UnitsBeforeNul(name, kItemNameSize));
  if (item.storedName.size() < std::min<uint32_t>(central.nameLength, kItemNameSize)) {
    item.problem = ArchiveItemProblem::NameCutShort;
  } else if (header.zip64FieldMissing) {
    item.problem = ArchiveItemProblem::Zip64FieldMissing;
  }

  // The comment follows the name and the extra field; what the file holds
  // of it.
  if (reads.comments && central.commentLength > 0 &&
      !ReadBytesAt(file,
                   archive.prependedBytes + offset + zipformat::kCentralHeaderSize + central.nameLength +
                       central.extraLength,
                   central.commentLength, item.comment)) {
    return false;
  }

  bool extraRead = false;
  if (reads.localHeaders && item.problem == ArchiveItemProblem::None) {
    ItemDataReader local(file, header);
    const ReadResult check = local.CheckLocalHeader(archive.prependedBytes + header.values.localHeaderOffset, false);
    if (check == ReadResult::ReadFailed) return false;
    if (check != ReadResult::Ok && check != ReadResult::NamesDiffer) {
      item.problem = ArchiveItemProblem::LocalHeaderDisagrees;
    } else {
      // The walk compares the names' lengths alone: it reads on.
      if (check == ReadResult::NamesDiffer) item.problem = ArchiveItemProblem::LocalNameDiffers;
      if (local.ReadLocalExtra(extra) != ReadResult::Ok) return false;
      if (extra.size() == local.LocalExtraLength()) {
        extraRead = true;
      } else {
        item.problem = ArchiveItemProblem::LocalExtraCutShort;
      }
    }
  }
  platform::FileTime accessed;
  platform::FileTime created;
  platform::FileTime modified;
  ConvertItemTimes(central.dosTimeDate, extraRead ? extra.data() : nullptr,
                   extraRead ? static_cast<uint32_t>(extra.size()) : 0, accessed, created, modified);
  item.modified = static_cast<int64_t>(modified.Ticks());
  item.accessed = static_cast<int64_t>(accessed.Ticks());
  item.created = static_cast<int64_t>(created.Ticks());
  return true;
}

// Back to what a fresh item holds, keeping the strings' storage.
void Reset(ArchiveItem& item, uint64_t position) {
  item.position = position;
  item.indexed = false;
  item.problem = ArchiveItemProblem::None;
  item.storedName.clear();
  item.name.clear();
  item.size = item.compressedSize = 0;
  item.crc32 = 0;
  item.method = item.flags = 0;
  item.attributes = 0;
  item.unixMode = 0;
  item.modified = item.accessed = item.created = 0;
  item.centralHeaderOffset = 0;
  item.localHeaderOffset = 0;
  item.externalAttributes = 0;
  item.versionMadeBy = item.dosTime = item.dosDate = 0;
  item.comment.clear();
}

}  // namespace

namespace detail {

PackageResult PackageState::List(const std::function<bool(const ArchiveItem&)>& visit, ListingReads reads) const {
  bool visiting = false;
  try {
    // Headers close together share a read; those far apart cost one each.
    const std::unique_ptr<platform::RandomAccessFile> file = platform::ReadThroughGrowingWindows(file_);
    ArchiveItem item;
    std::vector<unsigned char> extra;
    uint64_t offset = archive_.directoryOffset;
    for (uint64_t position = 0; position < archive_.entryCount; ++position) {
      Reset(item, position);
      ItemCentralHeader header;
      const ReadResult read = ReadItemCentralHeader(*file, archive_.prependedBytes + offset, header, true);
      if (read == ReadResult::ReadFailed) return PackageResult::ReadFailed;
      // A header that cannot be read stops the walk: no later entry can be
      // reached.
      if (read != ReadResult::Ok) {
        item.problem = ArchiveItemProblem::CentralHeaderUnreadable;
      } else if (!DescribeEntry(*file, archive_, header, offset, reads, item, extra)) {
        return PackageResult::ReadFailed;
      }
      item.indexed = item.problem == ArchiveItemProblem::None || item.problem == ArchiveItemProblem::LocalNameDiffers;
      visiting = true;
      const bool more = visit(item);
      visiting = false;
      if (!more || read != ReadResult::Ok) break;
      offset += CentralHeaderLength(header.info);
    }
    return PackageResult::Ok;
  } catch (const std::bad_alloc&) {
    if (visiting) throw;
    return PackageResult::OutOfMemory;
  }
}

}  // namespace detail

uint64_t Package::ArchiveEntryCount() const { return state_ ? state_->Archive().entryCount : 0; }

PackageResult Package::ListArchive(const std::function<bool(const ArchiveItem&)>& visit, bool localHeaders) const {
  if (!state_ || !visit) return PackageResult::InvalidArgument;
  return state_->List(visit, detail::ListingReads{localHeaders, /*comments=*/true});
}

}  // namespace morvanelib
