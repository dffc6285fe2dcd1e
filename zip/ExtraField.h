// The block structure of an extra field (central or local): blocks of a
// 2-byte ID and a 2-byte data size, then that much data, one after the
// other, filling the field exactly. Readers that walk the blocks (for times,
// Zip64 values, owners) disagree about a field that breaks it; unzip -t
// calls it a "bad extra-field entry".
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvanelib {

// Where an extra field breaks its block structure, if it does.
struct ExtraFieldBreak {
  bool found = false;
  uint32_t at = 0;         // the offset in the field of the block that breaks it
  bool cutHeader = false;  // fewer than 4 bytes are left there: no whole block header
  uint16_t id = 0;         // else the block's ID,
  uint16_t stated = 0;     // the data size it states,
  uint32_t left = 0;       // and the bytes of the field after its header (fewer than stated)
};

// The first break in the `size` bytes at `extra`; none (found false) when
// the blocks fill them exactly.
ExtraFieldBreak FindExtraFieldBreak(const unsigned char* extra, size_t size);

}  // namespace morvanelib
