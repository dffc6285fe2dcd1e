// The ZIP route: fills zipEntries from the index file or from a walk of the
// archive's central directory.
#include "libarchive/LibArchive.h"
#include "index/ZipWalk.h"

namespace morvanelib {

int32_t LibArchive::OpenZipIndex() {
  zipHandle = OpenZipArchive(path.CStr());
  if (!zipHandle) return kResultFail;
  zipEntries.RemoveAll();

  ZIPITEMINFO record{};
  if (GetZipArchiveItem(zipHandle, -1, &record) != ZIPRC_OK) {
    // Never expected for an archive just opened; a failed route must leave
    // no archive open all the same.
    CloseZipArchive(zipHandle);
    zipHandle = nullptr;
    return kResultFail;
  }
  const int32_t count = record.index;

  // A readable index file is trusted as it stands: sparing the walk is what
  // it is for.
  if (SaveLoadIndex(false) == kResultOk) return kResultOk;

  if (!WalkZipEntries(*zipHandle, count, zipEntries)) {
    // The archive could not be read: no index may come of it.
    zipEntries.RemoveAll();
    CloseZipArchive(zipHandle);
    zipHandle = nullptr;
    return kResultFail;
  }

  SaveLoadIndex(true);  // the driver saves again and reports that outcome
  return kResultOk;
}

}  // namespace morvanelib
