// Reading an item stream to its end, for the front door's tests.
#pragma once

#include <string>

#include "tvhmaker/Package.h"

namespace morvanelib::testsupport {

// The rest of the item through `stream` in pieces of 1000 bytes, or the
// first result that is not Ok.
inline PackageResult ReadAll(ItemStream& stream, std::string& bytes) {
  bytes.clear();
  char piece[1000];
  size_t delivered = 0;
  do {
    const PackageResult read = stream.Read(piece, sizeof piece, delivered);
    if (read != PackageResult::Ok) return read;
    bytes.append(piece, delivered);
  } while (delivered > 0);
  return PackageResult::Ok;
}

}  // namespace morvanelib::testsupport
