// The archive API: open a ZIP archive by path, get its item count or one
// item's record, close it. Every operation leaves its result in
// lastZipResult. Nothing is ever unpacked.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/InputFile.h"
#include "platform/RandomAccessFile.h"
#include "platform/Time.h"
#include "zip/EndRecord.h"
#include "zip/ItemConversion.h"
#include "zip/ZipResult.h"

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

// The reader behind a handle (zip/ZipReader.h).
class ZipReader;

inline constexpr int32_t kZipModeRead = 1;

struct ZipHandle {
  ZipHandle();
  ~ZipHandle();
  ZipHandle(const ZipHandle&) = delete;
  ZipHandle& operator=(const ZipHandle&) = delete;

  int32_t mode = kZipModeRead;
  std::unique_ptr<ZipReader> reader;

  // The offset of the directory's current entry's central header, as the
  // archive counts offsets (without prepended bytes): right after a fresh
  // get, that of the item delivered. 0 when the archive is closed.
  uint32_t CurrentEntryHeaderOffset() const;

  // How many bytes precede the archive proper in its file (a program stub):
  // the file position of anything the archive's offsets address is the
  // offset plus this. 0 when the archive is closed.
  uint32_t PrependedBytes() const;

  // The end record the archive was opened by, with its prepended bytes; all
  // zero when the archive is closed.
  EndRecord ArchiveEnd() const;

  // The archive file read by position (what the archive's offsets address
  // lies at the offset plus PrependedBytes()), through the handle's own
  // file: for the handle's thread, while it is open. Null when it is closed.
  std::unique_ptr<platform::RandomAccessFile> ArchiveFile() const;

  // True once a read request on the archive file has failed (an I/O
  // error, not the end of the file): what was read since may be missing.
  bool ReadFailed() const;

  // True once an entry's Zip64 values did not fit the item record's 32-bit
  // fields (ZipDirectory::valuesBeyond32Bits): that entry and those after
  // it cannot be delivered.
  bool ValuesBeyond32Bits() const;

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
