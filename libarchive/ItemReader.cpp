/*
 * Reads ZIP items by name through the archive's entry map. The ItemReader keeps the map, the
 * archive's end record and its own package file. FindEntry tries each key from ItemKeys in turn.
 * OpenStream passes the entry and the matched key to OpenItemData, which checks them against the
 * file and yields an ItemDataReader. ItemStream wraps that reader and makes its first failure
 * permanent. Read opens a stream and reads the whole item in one call.
 */
#include "libarchive/ItemReader.h"

#include <limits>
#include <new>
#include <stdexcept>

#include "libarchive/ItemKey.h"
#include "zip/ItemData.h"
#include "zip/ZipFormat.h"

namespace morvanelib {
namespace {

std::unique_ptr<platform::RandomAccessFile> OpenPackageFile(const LibArchive& archive) {
  // Returning null here makes Status, and every read, answer kItemReadFailed.
  if (archive.kind != LibArchiveKind::Zip || archive.zipHandle == nullptr || archive.path.View().empty()) {
    return nullptr;
  }
  return platform::OpenRandomAccessFile(archive.path.View());
}

}  // namespace

const char* ItemResultText(int32_t result) {
  switch (result) {
    case kItemOk:
      return "ok";
    case kItemNotFound:
      return "no such item";
    case kItemStaleIndex:
      return "the index file is stale: it no longer describes the package";
    case kItemDamaged:
      return "the item is damaged: its data fails its CRC-32, inflates beyond its size or ends short";
    case kItemEncrypted:
      return "the item is encrypted";
    case kItemUnsupportedMethod:
      return "the item's compression method is neither stored nor deflated";
    case kItemReadFailed:
      return "the package cannot be read";
    case kItemOutOfMemory:
      return "out of memory";
    default:
      return "unknown result";
  }
}

ItemStream::ItemStream() = default;
ItemStream::~ItemStream() = default;
ItemStream::ItemStream(ItemStream&&) noexcept = default;
ItemStream& ItemStream::operator=(ItemStream&&) noexcept = default;

uint64_t ItemStream::Size() const { return data_ ? data_->Size() : 0; }
uint64_t ItemStream::Remaining() const { return data_ ? data_->Remaining() : 0; }

int32_t ItemStream::Read(void* buffer, size_t size, size_t& delivered) {
  delivered = 0;
  if (!data_) return kItemReadFailed;
  // Once a read has failed, every later call repeats that result without touching the data.
  if (failed_ != kItemOk) return failed_;
  try {
    failed_ = ItemResultOf(data_->Read(static_cast<unsigned char*>(buffer), size, delivered));
  } catch (const std::bad_alloc&) {
    failed_ = kItemOutOfMemory;
  }
  // A failed piece reports no bytes, so a caller never passes on data from a failing read.
  if (failed_ != kItemOk) delivered = 0;
  return failed_;
}

ItemReader::ItemReader(const LibArchive& archive) : ItemReader(archive, OpenPackageFile(archive)) {}

ItemReader::ItemReader(const LibArchive& archive, std::unique_ptr<platform::RandomAccessFile> file)
    : entries_(archive.zipEntries) {
  // Off the ZIP route the supplied file is dropped and file_ stays null.
  if (archive.kind == LibArchiveKind::Zip && archive.zipHandle != nullptr) {
    archive_ = archive.zipHandle->ArchiveEnd();
    file_ = std::move(file);
  }
}

ItemReader::~ItemReader() = default;

int32_t ItemReader::Status() const { return file_ ? kItemOk : kItemReadFailed; }

// The keys are tried in ItemKeys order and the first hit wins. The matched key is handed back so
// the central header's name is compared against that key, not the caller's spelling.
const ZIPENTRYSMALL* ItemReader::FindEntry(std::u16string_view name, std::u16string& key) const {
  for (std::u16string& candidate : ItemKeys(name)) {
    if (const ZIPENTRYSMALL* entry = entries_.Find(candidate)) {
      key = std::move(candidate);
      return entry;
    }
  }
  return nullptr;
}

const ZIPENTRYSMALL* ItemReader::Find(std::u16string_view name) const {
  std::u16string key;
  return FindEntry(name, key);
}

int32_t ItemReader::OpenStream(std::u16string_view name, ItemStream& stream) const {
  // The stream is reset first, so it is closed on every failing return.
  stream = ItemStream();
  if (!file_) return kItemReadFailed;
  try {
    std::u16string key;
    const ZIPENTRYSMALL* entry = FindEntry(name, key);
    if (entry == nullptr) return kItemNotFound;

    ItemCentralHeader header;
    std::unique_ptr<ItemDataReader> data;
    const int32_t opened = OpenItemData(*file_, archive_, *entry, key, header, data);
    if (opened != kItemOk) return opened;
    stream.data_ = std::move(data);
    return kItemOk;
  } catch (const std::bad_alloc&) {
    return kItemOutOfMemory;
  }
}

int32_t ItemReader::Read(std::u16string_view name, std::vector<unsigned char>& bytes) const {
  ItemStream stream;
  const int32_t opened = OpenStream(name, stream);
  if (opened != kItemOk) return opened;
  try {
    // An item larger than size_t can address cannot be held, so it is treated as out of memory.
    if (stream.Size() > std::numeric_limits<size_t>::max()) return kItemOutOfMemory;
    // Check() bounded the size by what the compressed bytes in the file can
    // decode to.
    std::vector<unsigned char> item(static_cast<size_t>(stream.Size()));
    size_t delivered = 0;
    // One call asks for the whole item, so this call delivers the last byte and runs the CRC and
    // end checks.
    const int32_t result = stream.Read(item.data(), item.size(), delivered);
    if (result != kItemOk) return result;
    // Swapping in only on success leaves `bytes` as it was on any failure.
    bytes.swap(item);
    return kItemOk;
  } catch (const std::bad_alloc&) {
    return kItemOutOfMemory;
  } catch (const std::length_error&) {
    return kItemOutOfMemory;
  }
}

}  // namespace morvanelib
