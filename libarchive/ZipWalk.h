// The walk over the archive API that the ZIP route makes, in one place for
// every caller that walks an archive: each item in directory order, asked
// for as the ZIP route asks (index, first name unit and size of the work
// record reset before each get), with the offset of its central header
// taken right after the get.
#pragma once

#include <cstdint>
#include <type_traits>

#include "libarchive/ZipEntry.h"
#include "platform/NameMap.h"
#include "zip/ZipArchive.h"

namespace morvanelib {

// Calls visit(position, result, record, centralHeaderOffset) for positions
// 0 to count - 1; `record` is meaningful only when `result` is ZIPRC_OK. A
// visit that returns a bool ends the walk by returning false.
template <typename Visit>
void ForEachZipItem(ZipHandle& handle, int32_t count, Visit&& visit) {
  ZIPITEMINFO record{};
  for (int32_t i = 0; i < count; ++i) {
    record.index = 0;
    record.name[0] = u'\0';
    record.uncompressedSize = 0;
    const uint32_t result = GetZipArchiveItem(&handle, i, &record);
    const uint32_t centralHeaderOffset = handle.CurrentEntryHeaderOffset();
    if constexpr (std::is_same_v<decltype(visit(i, result, static_cast<const ZIPITEMINFO&>(record),
                                                centralHeaderOffset)),
                                 bool>) {
      if (!visit(i, result, static_cast<const ZIPITEMINFO&>(record), centralHeaderOffset)) return;
    } else {
      visit(i, result, static_cast<const ZIPITEMINFO&>(record), centralHeaderOffset);
    }
  }
}

// Adds every item that can be read to `entries`, keyed by its name
// ASCII-lower-cased: { index, uncompressed size, central header offset }.
// An item whose headers disagree gets no entry; a later item overwrites an
// earlier one under the same key, which keeps its first place. False when a
// read of the archive file failed (an I/O error): the walk stops there, and
// what it left in `entries` is not the archive's.
bool WalkZipEntries(ZipHandle& handle, int32_t count, platform::NameMap<ZIPENTRYSMALL>& entries);

}  // namespace morvanelib
