// Read-only access to a ZIP package through the archive API: an owning
// handle, and the walk that builds the entry map the way the library's ZIP
// route does, without ever touching the index file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "libarchive/LibArchive.h"
#include "zip/ZipArchive.h"

namespace tvhinfo {

using EntryMap = morvanelib::platform::NameMap<morvanelib::ZIPENTRYSMALL>;

struct ZipHandleCloser {
  void operator()(morvanelib::ZipHandle* handle) const { morvanelib::CloseZipArchive(handle); }
};
using ZipHandlePtr = std::unique_ptr<morvanelib::ZipHandle, ZipHandleCloser>;

// Null when the file is no readable ZIP archive (lastZipResult says why).
ZipHandlePtr OpenArchive(const std::u16string& path);

// The item count of the summary record, or empty when the summary fails.
std::optional<int32_t> ItemCount(morvanelib::ZipHandle& handle);

// Every item in directory order, keyed by its ASCII-lower-cased name, with
// its position, uncompressed size and central header offset; items the
// archive API cannot deliver are left out, and a later item overwrites an
// earlier one under the same key. Empty when the summary fails.
std::optional<EntryMap> WalkArchive(morvanelib::ZipHandle& handle);

}  // namespace tvhinfo
