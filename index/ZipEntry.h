// The value that the ZIP entry map holds for each item name, and that the
// index file stores for it; and the wider form the front door holds.
#pragma once

#include <cstdint>
#include <optional>

namespace morvanelib {

// Written to and read from the index file as 12 little-endian bytes in this
// field order.
struct ZIPENTRYSMALL {
  int32_t index = 0;                 // position in the central directory, from 0
  int32_t uncompressedSize = 0;
  uint32_t centralHeaderOffset = 0;  // as the archive counts offsets (no prepended bytes)
};

// Where an item lies, as the front door holds its entries: the index's
// values widened, so that an entry of a walk may hold what an index cannot
// (a central header past 4 GiB, a size past 2 GiB - 1).
struct ItemLocation {
  int64_t index = 0;                 // position in the central directory, from 0
  uint64_t uncompressedSize = 0;
  uint64_t centralHeaderOffset = 0;  // as the archive counts offsets (no prepended bytes)

  bool operator==(const ItemLocation&) const = default;
};

// An index entry as a location. Its signed size is taken as the 32-bit
// field it was written from (an index written before sizes past 2 GiB - 1
// were refused holds such a size as a negative number).
inline ItemLocation LocationOf(const ZIPENTRYSMALL& entry) {
  return {entry.index, static_cast<uint32_t>(entry.uncompressedSize), entry.centralHeaderOffset};
}

// The entry an index holds for `location`; nothing when a value does not
// fit the index's fields.
inline std::optional<ZIPENTRYSMALL> IndexEntryOf(const ItemLocation& location) {
  if (location.index < 0 || location.index > INT32_MAX || location.uncompressedSize > INT32_MAX ||
      location.centralHeaderOffset > UINT32_MAX) {
    return std::nullopt;
  }
  return ZIPENTRYSMALL{static_cast<int32_t>(location.index), static_cast<int32_t>(location.uncompressedSize),
                       static_cast<uint32_t>(location.centralHeaderOffset)};
}

}  // namespace morvanelib
