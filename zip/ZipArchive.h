// The archive API: open a ZIP archive by path, get its item count or one
// item's record, close it. Every operation leaves its result in
// lastZipResult. Nothing is ever unpacked.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/InputFile.h"
#include "platform/Time.h"
#include "zip/ItemConversion.h"
#include "zip/ZipDirectory.h"
#include "zip/ZipResult.h"
#include "zip/ZipSource.h"

namespace morvanelib {

// One item's record, or with index -1 the summary (index = item count,
// everything else zero). Times are UTC.
struct ZIPITEMINFO {
  int32_t index;
  char16_t name[kItemNameSize];  // sanitised, zero-terminated, zeros after
  uint32_t attributes;
  platform::FileTime accessTime;
  platform::FileTime creationTime;
  platform::FileTime modificationTime;
  int32_t compressedSize;
  int32_t uncompressedSize;
};

// Walks the directory of one open archive and keeps the last item it read.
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

inline constexpr int32_t kZipModeRead = 1;

struct ZipHandle {
  int32_t mode = kZipModeRead;
  std::unique_ptr<ZipReader> reader;

  // The offset of the directory's current entry's central header, as the
  // archive counts offsets (without prepended bytes): right after a fresh
  // get, that of the item delivered. 0 when the archive is closed.
  uint32_t CurrentEntryHeaderOffset() const;

  // How many central headers the directory can hold (its size over the
  // smallest header): a bound on the item count that a hostile end record
  // cannot raise. 0 when the archive is closed.
  uint32_t DirectoryCapacity() const;
};

// Null on failure (a null or empty path fails like a missing file). The
// caller owns the handle until CloseZipArchive.
ZipHandle* OpenZipArchive(const char16_t* path);

// The same over a file that is already open (in-memory archives, tests).
ZipHandle* OpenZipArchiveOnFile(std::unique_ptr<platform::InputFile> file);

uint32_t GetZipArchiveItem(ZipHandle* handle, int32_t index, ZIPITEMINFO* record);

// Releases the handle, its reader and the file. A null handle is ignored
// (ZIPRC_BADARGS returned, lastZipResult kept); a handle of another mode is
// refused with ZIPRC_MIXEDMODE and stays open.
uint32_t CloseZipArchive(ZipHandle* handle);

}  // namespace morvanelib
