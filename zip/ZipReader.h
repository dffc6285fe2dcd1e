// The reader behind an archive handle: walks the central directory of one
// open archive and keeps the last item it read.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zip/ZipArchive.h"
#include "zip/ZipDirectory.h"
#include "zip/ZipSource.h"

namespace morvanelib {

class ZipReader {
 public:
  // ZIPRC_NOTINIT when already open; ZIPRC_OPENFILE when the file cannot be
  // opened or has no usable end record or directory.
  uint32_t Open(const char16_t* path);
  // The same over a source that is already open; the reader takes it over.
  uint32_t Open(std::unique_ptr<ZipSource> source);
  // `index` -1 gives the summary. `record` is written only on success.
  uint32_t GetItem(int32_t index, ZIPITEMINFO& record);
  uint32_t Close();

  // Null before Open succeeds and after Close. Right after a fresh get its
  // current entry is the item delivered.
  std::unique_ptr<ZipDirectory> directory;
  ZIPITEMINFO cachedItem{};
  int32_t cachedIndex = -1;

 private:
  std::vector<unsigned char> extraBuffer_;  // the local extra field of the item being read
};

}  // namespace morvanelib
