#include "app/TvhInfoArchive.h"

#include "libarchive/ZipWalk.h"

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
  if (!morvanelib::WalkZipEntries(handle, *count, entries)) return std::nullopt;
  return entries;
}

}  // namespace tvhinfo
