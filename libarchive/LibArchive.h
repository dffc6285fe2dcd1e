// The library's package object: opens a theme package (a ZIP archive, or a
// file with a trailing item table) and makes its items available by name; it
// also writes and reads the package's index file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libarchive/LibItem.h"
#include "libarchive/Results.h"
#include "platform/CountedString.h"
#include "platform/NameMap.h"
#include "zip/ZipArchive.h"

namespace morvanelib {

// Value of the ZIP entry map; written to and read from the index file as 12
// little-endian bytes in this field order.
struct ZIPENTRYSMALL {
  int32_t index = 0;                 // position in the central directory, from 0
  int32_t uncompressedSize = 0;
  uint32_t centralHeaderOffset = 0;  // as the archive counts offsets (no prepended bytes)
};

enum class LibArchiveKind : int32_t {
  None = 0,   // constructed; Open has not run
  Table = 1,  // the last Open did not succeed on the ZIP route
  Zip = 2,    // the last Open succeeded on the ZIP route
};

class LibArchive {
 public:
  // `path` is copied up to its first NUL; null gives a null path.
  explicit LibArchive(const char16_t* path);
  ~LibArchive();
  LibArchive(const LibArchive&) = delete;
  LibArchive& operator=(const LibArchive&) = delete;

  // Tries the ZIP route, then the item-table route. 0 on success on the ZIP
  // route; 1 when the ZIP route failed and an item table is already loaded;
  // otherwise what LoadItemTable returns.
  int32_t Open();

  // Releases what the current kind holds: the archive for Zip, the item table
  // otherwise. Keeps the kind and the ZIP entries.
  void Close();

  // The ZIP route: opens the archive, then loads the index file or walks the
  // central directory and saves the index. 0, or kResultFail when the archive
  // does not open (zipHandle then stays null).
  int32_t OpenZipIndex();

  // The item-table route: reads the table at the end of the file into
  // tableItems. 0, kResultFail or kResultOutOfMemory.
  int32_t LoadItemTable();

  // Writes zipEntries to the index file (save) or replaces them with its
  // records (load). 0; 1 when there is no index path or the file cannot be
  // opened; kResultFail when a failure happens after the open.
  int32_t SaveLoadIndex(bool save);

  ZipHandle* zipHandle = nullptr;  // owned; non-null only while kind is Zip
  LibArchiveKind kind = LibArchiveKind::None;
  platform::CountedString path;
  platform::NameMap<LibItem> tableItems;
  platform::NameMap<ZIPENTRYSMALL> zipEntries;

 private:
  int32_t SaveIndex(const std::u16string& indexPath);
  int32_t LoadIndex(const std::u16string& indexPath);
};

// The index file's path for a package path: the package path up to the last
// dot of its last component, then ".tvh". None when the last component has
// no dot, or when the package itself has the extension "tvh" (in any ASCII
// case), so that a package is never read or overwritten as its own index.
std::optional<std::u16string> IndexPathFor(std::u16string_view packagePath);

}  // namespace morvanelib
