/*
 * Fills a name map from the archive's central directory: ForEachZipItem fetches each item in
 * order, and each one read with ZIPRC_OK has its name ASCII-lower-cased into key room from a
 * NameMapFiller, then is stored with its index, uncompressed size and central header offset.
 */
#include "libarchive/ZipWalk.h"

#include <algorithm>

#include "platform/Text.h"

namespace morvanelib {

void WalkZipEntries(ZipHandle& handle, int32_t count, platform::NameMap<ZIPENTRYSMALL>& entries) {
  if (count <= 0) return;
  // The reservation is capped by DirectoryCapacity, so a count larger than that does not make the
  // map allocate beyond it.
  entries.Reserve(entries.Count() + std::min(static_cast<uint32_t>(count), handle.DirectoryCapacity()));
  platform::NameMapFiller<ZIPENTRYSMALL> filler(entries);
  try {
    ForEachZipItem(handle, count, [&](int32_t, uint32_t result, const ZIPITEMINFO& record, uint32_t centralHeaderOffset) {
      if (result != ZIPRC_OK) return;
      // Lower-cased straight into the map's key storage.
      const size_t units = platform::UnitsBeforeNul(record.name, kItemNameSize);
      char16_t* key = filler.NextKeyRoom(units);
      for (size_t i = 0; i < units; ++i) key[i] = platform::AsciiLower(record.name[i]);
      filler.SetNextStored(std::u16string_view(key, units),
                           ZIPENTRYSMALL{record.index, record.uncompressedSize, centralHeaderOffset});
    });
  } catch (...) {
    filler.Finish();
    throw;
  }
  filler.Finish();
}

}  // namespace morvanelib
