// The ZIP route: fills zipEntries from the index file or from a walk of the
// archive's central directory.
#include "libarchive/LibArchive.h"
#include "platform/Text.h"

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

  if (count > 0) zipEntries.Reserve(static_cast<size_t>(count));
  std::u16string key;
  for (int32_t i = 0; i < count; ++i) {
    record.index = 0;
    record.name[0] = u'\0';
    record.uncompressedSize = 0;
    const uint32_t result = GetZipArchiveItem(zipHandle, i, &record);
    const uint32_t centralHeaderOffset = zipHandle->reader->directory->entryHeaderOffset;
    if (result != ZIPRC_OK) continue;  // an item that cannot be read gets no entry
    key.assign(record.name);
    platform::AsciiLowerCase(key);
    zipEntries[key] = ZIPENTRYSMALL{record.index, record.uncompressedSize, centralHeaderOffset};
  }

  SaveLoadIndex(true);  // the driver saves again and reports that outcome
  return kResultOk;
}

}  // namespace morvanelib
