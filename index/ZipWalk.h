// The walk that the ZIP route makes, in one place for every caller that
// walks an archive: each item in directory order, asked for as the ZIP route
// asks (index, first name unit and size of the work record reset before each
// get), with the offset of its central header taken right after the get.
//
// The walk reaches the items through the archive API, which leaves each
// result in the process-wide lastZipResult as the tool is described. (The
// front door walks through a listing of its own, which touches no state
// outside it.)
#pragma once

#include <cstdint>
#include <type_traits>

#include "index/ZipEntry.h"
#include "platform/NameMap.h"
#include "zip/ZipArchive.h"

namespace morvanelib {

// Items through the archive API.
struct ApiItems {
  ZipHandle& handle;

  uint32_t Get(int32_t index, ZIPITEMINFO& record) { return GetZipArchiveItem(&handle, index, &record); }
  uint32_t HeaderOffset() const { return handle.CurrentEntryHeaderOffset(); }
  bool ReadFailed() const { return handle.ReadFailed(); }
  bool ValuesBeyond32Bits() const { return handle.ValuesBeyond32Bits(); }
  uint32_t Capacity() const { return handle.DirectoryCapacity(); }
};

// Calls visit(position, result, record, centralHeaderOffset) for positions
// 0 to count - 1; `record` is meaningful only when `result` is ZIPRC_OK. A
// visit that returns a bool ends the walk by returning false.
template <typename Items, typename Visit>
void ForEachZipItem(Items&& items, int32_t count, Visit&& visit) {
  ZIPITEMINFO record{};
  for (int32_t i = 0; i < count; ++i) {
    record.index = 0;
    record.name[0] = u'\0';
    record.uncompressedSize = 0;
    const uint32_t result = items.Get(i, record);
    const uint32_t centralHeaderOffset = items.HeaderOffset();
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
// read of the archive file failed (an I/O error), or when an item's values
// do not fit the index (Zip64 values past 32 bits, a size past 2 GiB - 1):
// the walk stops there, and what it left in `entries` is not the archive's.
bool WalkZipEntries(ZipHandle& handle, int32_t count, platform::NameMap<ZIPENTRYSMALL>& entries);

}  // namespace morvanelib
