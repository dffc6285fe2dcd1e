#include "app/TvhInfoArchive.h"

#include "platform/Text.h"

namespace tvhinfo {

using morvanelib::GetZipArchiveItem;
using morvanelib::ZIPITEMINFO;
using morvanelib::ZIPRC_OK;

ZipHandlePtr OpenArchive(const std::u16string& path) { return ZipHandlePtr(morvanelib::OpenZipArchive(path.c_str())); }

std::optional<int32_t> ItemCount(morvanelib::ZipHandle& handle) {
  ZIPITEMINFO summary{};
  if (GetZipArchiveItem(&handle, -1, &summary) != ZIPRC_OK) return std::nullopt;
  return summary.index;
}

std::optional<EntryMap> WalkArchive(morvanelib::ZipHandle& handle) {
  const std::optional<int32_t> count = ItemCount(handle);
  if (!count) return std::nullopt;
  EntryMap entries;
  ZIPITEMINFO record{};
  std::u16string key;
  for (int32_t i = 0; i < *count; ++i) {
    const uint32_t result = GetZipArchiveItem(&handle, i, &record);
    // The directory's current entry is the item just delivered only right
    // after the get.
    const uint32_t centralHeaderOffset = handle.reader->directory->entryHeaderOffset;
    if (result != ZIPRC_OK) continue;
    key.assign(record.name);
    morvanelib::platform::AsciiLowerCase(key);
    entries[key] = morvanelib::ZIPENTRYSMALL{record.index, record.uncompressedSize, centralHeaderOffset};
  }
  return entries;
}

}  // namespace tvhinfo
