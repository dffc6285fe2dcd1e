/*
 * Opens an item's data only after checking the index entry against the package itself.
 * FindCentralHeader reads the central header at the entry's offset plus any prepended bytes, and
 * accepts it only when its size and its walked key both match the entry. OpenItemData then checks
 * the method and the encryption flag, the local header, and the data check. Only after all of
 * these does it hand back the header and a reader. A mismatch in placement, name, size or local
 * header gives kItemStaleIndex; it never gives another item's bytes.
 */
#include "libarchive/ItemAccess.h"

#include "libarchive/ItemKey.h"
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
  // A value outside the three cases is reported as damaged rather than as success.
  return kItemDamaged;
}

// This fails the build if the two central-header sizes ever disagree.
static_assert(kCentralHeaderBytes == zipformat::kCentralHeaderSize);

int32_t FindCentralHeader(const platform::RandomAccessFile& file, const EndRecord& archive, const ZIPENTRYSMALL& entry,
                          std::u16string_view key, ItemCentralHeader& header) {
  if (!EntryFitsArchive(entry, archive)) return kItemStaleIndex;
  // The offset is widened to 64 bits before the prepended bytes are added, so the sum cannot wrap
  // past 4 GiB.
  const int32_t read = ReadItemCentralHeader(file, uint64_t{entry.centralHeaderOffset} + archive.prependedBytes, header);
  if (read == kZipReadFailure) return kItemReadFailed;
  if (read != 0 || header.info.uncompressedSize != static_cast<uint32_t>(entry.uncompressedSize) ||
      WalkedKey(header.name) != key) {
    return kItemStaleIndex;
  }
  return kItemOk;
}

int32_t OpenItemData(const platform::RandomAccessFile& file, const EndRecord& archive, const ZIPENTRYSMALL& entry,
                     std::u16string_view key, ItemCentralHeader& central, std::unique_ptr<ItemDataReader>& data,
                     bool withData, bool* localHeaderDisagrees) {
  data.reset();
  if (localHeaderDisagrees != nullptr) *localHeaderDisagrees = false;
  ItemCentralHeader header;
  const int32_t found = FindCentralHeader(file, archive, entry, key, header);
  if (found != kItemOk) return found;
  // The whole header, not just its start, must lie inside the archive's central directory.
  if (!archive.DirectoryHolds(entry.centralHeaderOffset, CentralHeaderLength(header.info))) return kItemStaleIndex;
  // The central header is the item's own: what it says of the item is
  // reported as such before the local header is compared with it.
  const uint32_t method = header.info.compressionMethod;
  // The method and encryption are reported from the central header before the local header is
  // read, so they win over a stale local header.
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
  // For an empty item, a zero-byte read runs the final CRC and end checks now, so OpenStream
  // reports damage before handing out a stream.
  if (reader->Size() == 0) {
    size_t delivered = 0;
    const int32_t empty = ItemResultOf(reader->Read(nullptr, 0, delivered));
    if (empty != kItemOk) return empty;
  }
  // The outputs are written only on success; on every earlier return `data` stays reset.
  central = header;
  data = std::move(reader);
  return kItemOk;
}

}  // namespace morvanelib
