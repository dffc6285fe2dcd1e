#include "index/ZipWalk.h"

#include <algorithm>

#include "platform/Text.h"
#include "zip/ZipFormat.h"

namespace morvanelib {
namespace {

template <typename Items>
bool Walk(Items items, int32_t count, platform::NameMap<ZIPENTRYSMALL>& entries) {
  if (items.ReadFailed()) return false;
  if (count <= 0) return true;
  entries.Reserve(entries.Count() + std::min(static_cast<uint32_t>(count), items.Capacity()));
  platform::NameMapFiller<ZIPENTRYSMALL> filler(entries);
  bool failed = false;
  try {
    ForEachZipItem(items, count, [&](int32_t, uint32_t result, const ZIPITEMINFO& record, uint32_t centralHeaderOffset) {
      // A failed read is no bad item: the item may be sound, and an index
      // without it would be trusted by every later run. Nor is an item whose
      // values the index cannot hold.
      if (items.ReadFailed() || items.ValuesBeyond32Bits() ||
          (result == ZIPRC_OK && record.uncompressedSize < 0)) {
        failed = true;
        return false;
      }
      if (result != ZIPRC_OK) return true;
      // Lower-cased straight into the map's key storage.
      const size_t units = platform::UnitsBeforeNul(record.name, kItemNameSize);
      char16_t* key = filler.NextKeyRoom(units);
      for (size_t i = 0; i < units; ++i) key[i] = platform::AsciiLower(record.name[i]);
      filler.SetNextStored(std::u16string_view(key, units),
                           ZIPENTRYSMALL{record.index, record.uncompressedSize, centralHeaderOffset});
      return true;
    });
  } catch (...) {
    filler.Finish();
    throw;
  }
  filler.Finish();
  return !failed;
}

}  // namespace

bool WalkZipEntries(ZipHandle& handle, int32_t count, platform::NameMap<ZIPENTRYSMALL>& entries) {
  return Walk(ApiItems{handle}, count, entries);
}

}  // namespace morvanelib
