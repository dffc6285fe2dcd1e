// The value that the ZIP entry map holds for each item name, and that the
// index file stores for it.
#pragma once

#include <cstdint>

namespace morvanelib {

// Written to and read from the index file as 12 little-endian bytes in this
// field order.
struct ZIPENTRYSMALL {
  int32_t index = 0;                 // position in the central directory, from 0
  int32_t uncompressedSize = 0;
  uint32_t centralHeaderOffset = 0;  // as the archive counts offsets (no prepended bytes)
};

}  // namespace morvanelib
