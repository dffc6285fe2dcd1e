#include "libarchive/LibArchive.h"

namespace morvanelib {

LibArchive::LibArchive(const char16_t* path, platform::FileSystem& files)
    : path(platform::CountedString::FromWide(path)), files_(files) {}

LibArchive::~LibArchive() {
  Close();
  // Close releases the archive only for the kind Zip; no handle may outlive
  // the object whatever state it is in.
  if (zipHandle) CloseZipArchive(zipHandle);
  zipEntries.RemoveAll();
  tableItems.RemoveAll();
}

int32_t LibArchive::Open() {
  // A second Open after the ZIP route must not leak the open archive.
  if (kind == LibArchiveKind::Zip) Close();
  if (OpenZipIndex() == kResultOk) {
    kind = LibArchiveKind::Zip;
    return kResultOk;
  }
  kind = LibArchiveKind::Table;
  if (tableItems.Count() > 0) return kResultRefused;
  Close();
  return LoadItemTable();
}

void LibArchive::Close() {
  if (kind == LibArchiveKind::Zip) {
    if (zipHandle) CloseZipArchive(zipHandle);
    zipHandle = nullptr;
  } else {
    tableItems.RemoveAll();
  }
}

}  // namespace morvanelib
