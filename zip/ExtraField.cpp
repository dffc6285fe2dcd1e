/*
 * Walks the field block by block, stepping over 4 header bytes plus each block's stated data size,
 * and reports the first block whose header or data would run past the field's end.
 */
#include "zip/ExtraField.h"

#include "platform/LittleEndian.h"

namespace morvanelib {

ExtraFieldBreak FindExtraFieldBreak(const unsigned char* extra, size_t size) {
  ExtraFieldBreak found;
  for (size_t at = 0; at < size;) {
    found.at = static_cast<uint32_t>(at);
    if (size - at < 4) {
      found.found = true;
      found.cutHeader = true;
      found.left = static_cast<uint32_t>(size - at);
      return found;
    }
    const uint16_t stated = platform::LoadU16LE(extra + at + 2);
    // Compared with the bytes after the header, which cannot wrap since at least 4 remain; for
    // example, size 10 and stated 8 at offset 0 breaks with 6 left.
    if (stated > size - at - 4) {
      found.found = true;
      found.id = platform::LoadU16LE(extra + at);
      found.stated = stated;
      found.left = static_cast<uint32_t>(size - at - 4);
      return found;
    }
    at += 4 + size_t{stated};
  }
  return ExtraFieldBreak{};
}

}  // namespace morvanelib
