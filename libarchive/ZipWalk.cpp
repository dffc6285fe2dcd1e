#include "libarchive/ZipWalk.h"

#include <algorithm>

#include "platform/Text.h"

namespace morvanelib {

void WalkZipEntries(ZipHandle& handle, int32_t count, platform::NameMap<ZIPENTRYSMALL>& entries) {
  if (count <= 0) return;
  entries.Reserve(entries.Count() + std::min(static_cast<uint32_t>(count), handle.DirectoryCapacity()));
  platform::NameMapFiller<ZIPENTRYSMALL> filler(entries);
  try {
    ForEachZipItem(handle, count, [&](int32_t, uint32_t result, const ZIPITEMINFO& record, uint32_t centralHeaderOffset) {
      if (result != ZIPRC_OK) return;
      std::u16string& key = filler.NextKey();
      key.assign(record.name, platform::UnitsBeforeNul(record.name, kItemNameSize));
      platform::AsciiLowerCase(key);
      filler.SetNextNulFree(ZIPENTRYSMALL{record.index, record.uncompressedSize, centralHeaderOffset});
    });
  } catch (...) {
    filler.Finish();
    throw;
  }
  filler.Finish();
}

}  // namespace morvanelib
