#include "index/ItemAccess.h"

#include <string>

#include "index/ItemKey.h"
#include "zip/ZipDirectory.h"
#include "zip/ZipFormat.h"

namespace morvanelib {

int32_t ItemResultOf(ItemDataResult result) {
  switch (result) {
    case ItemDataResult::Ok:
      return kItemOk;
    case ItemDataResult::Damaged:
      return kItemDamaged;
    case ItemDataResult::ReadFailed:
      return kItemReadFailed;
  }
  return kItemDamaged;
}

static_assert(kCentralHeaderBytes == zipformat::kCentralHeaderSize);

namespace {

// The stored name of `header`, read at file position `position`, taken whole
// against `whole`. Only a name that fills what the walk reads has more.
int32_t MatchWholeName(const platform::RandomAccessFile& file, uint64_t position, const ItemCentralHeader& header,
                       const WholeName& whole) {
  const uint32_t length = header.info.nameLength;
  if (length < kItemNameSize) {
    return whole.Matches(WholeStoredKey(std::string_view(reinterpret_cast<const char*>(header.name), length)))
               ? kItemOk
               : kItemNotFound;
  }
  // The caller found the name inside the directory: this many bytes are there.
  std::string stored(length, '\0');
  size_t got = 0;
  if (!file.ReadAt(position + kCentralHeaderBytes, stored.data(), stored.size(), got)) return kItemReadFailed;
  if (got != stored.size()) return kItemStaleIndex;
  return whole.Matches(WholeStoredKey(stored)) ? kItemOk : kItemNotFound;
}

}  // namespace

int32_t FindCentralHeader(const platform::RandomAccessFile& file, const EndRecord& archive, const ZIPENTRYSMALL& entry,
                          std::u16string_view key, ItemCentralHeader& header) {
  if (!EntryFitsArchive(entry, archive)) return kItemStaleIndex;
  const int32_t read = ReadItemCentralHeader(file, uint64_t{entry.centralHeaderOffset} + archive.prependedBytes, header);
  if (read == kZipReadFailure) return kItemReadFailed;
  if (read != 0 || header.info.uncompressedSize != static_cast<uint32_t>(entry.uncompressedSize) ||
      WalkedKey(header.name) != key) {
    return kItemStaleIndex;
  }
  return kItemOk;
}

int32_t ReadItemHeader(const platform::RandomAccessFile& file, const EndRecord& archive, const ZIPENTRYSMALL& entry,
                       std::u16string_view key, const WholeName* whole, ItemCentralHeader& header) {
  const int32_t found = FindCentralHeader(file, archive, entry, key, header);
  if (found != kItemOk) return found;
  if (!archive.DirectoryHolds(entry.centralHeaderOffset, CentralHeaderLength(header.info))) return kItemStaleIndex;
  const uint64_t position = uint64_t{entry.centralHeaderOffset} + archive.prependedBytes;
  return whole != nullptr ? MatchWholeName(file, position, header, *whole) : kItemOk;
}

int32_t OpenItemData(const platform::RandomAccessFile& file, const EndRecord& archive, const ZIPENTRYSMALL& entry,
                     std::u16string_view key, const WholeName* whole, ItemCentralHeader& central,
                     std::unique_ptr<ItemDataReader>& data, bool withData, bool* localHeaderDisagrees) {
  data.reset();
  if (localHeaderDisagrees != nullptr) *localHeaderDisagrees = false;
  ItemCentralHeader header;
  const int32_t checked = ReadItemHeader(file, archive, entry, key, whole, header);
  if (checked != kItemOk) return checked;
  // The central header is the item's own: what it says of the item is
  // reported as such before the local header is compared with it.
  const uint32_t method = header.info.compressionMethod;
  if (method != zipformat::kMethodStored && method != zipformat::kMethodDeflated) return kItemUnsupportedMethod;
  if ((header.info.generalFlags & zipformat::kFlagEncrypted) != 0) return kItemEncrypted;
  auto reader = std::make_unique<ItemDataReader>(file, header.info);
  const int32_t local = reader->CheckLocalHeader(uint64_t{header.localHeaderOffset} + archive.prependedBytes, withData);
  if (local == kZipReadFailure) return kItemReadFailed;
  if (local != 0) {
    if (localHeaderDisagrees != nullptr) *localHeaderDisagrees = true;
    return kItemStaleIndex;
  }
  if (reader->Check() != ItemDataResult::Ok) return kItemDamaged;
  if (reader->Size() == 0) {
    size_t delivered = 0;
    const int32_t empty = ItemResultOf(reader->Read(nullptr, 0, delivered));
    if (empty != kItemOk) return empty;
  }
  central = header;
  data = std::move(reader);
  return kItemOk;
}

}  // namespace morvanelib
