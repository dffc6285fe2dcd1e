// tvhinfo cat: an item's bytes to standard output. Unlike the other
// commands it writes as it reads, since an item may be too large to hold.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tvhinfo {

// Writes bytes to standard output; false when they could not all be written.
using OutputWriter = std::function<bool(const void* data, size_t size)>;

// Writes the item `name` of the ZIP package `path` through `write`, and any
// failure as one line into `err`. Exit 0; 1 when there is no such item, the
// index is stale, or the item is damaged, encrypted or of another method; 2
// when the package cannot be read or standard output cannot be written. Nothing
// is written for an item that fails, unless it is larger than can be held
// (16 MiB): then the failure may be found only at its end, after the bytes
// before it went out.
int RunCatCommand(const std::u16string& path, const std::u16string& name, const OutputWriter& write,
                  std::string& err);

}  // namespace tvhinfo
