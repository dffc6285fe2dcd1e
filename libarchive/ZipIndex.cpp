// The ZIP route: fills zipEntries from the index file or from a walk of the
// archive's central directory.
#include <algorithm>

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

  // The end record may claim more items than its directory can hold (each
  // central header takes at least 46 bytes): size the map by what is there.
  const uint32_t roomFor = zipHandle->reader->directory->directorySize / 46;
  if (count > 0) zipEntries.Reserve(std::min(static_cast<uint32_t>(count), roomFor));
  platform::NameMapFiller<ZIPENTRYSMALL> filler(zipEntries);
  for (int32_t i = 0; i < count; ++i) {
    record.index = 0;
    record.name[0] = u'\0';
    record.uncompressedSize = 0;
    const uint32_t result = GetZipArchiveItem(zipHandle, i, &record);
    const uint32_t centralHeaderOffset = zipHandle->reader->directory->entryHeaderOffset;
    if (result != ZIPRC_OK) continue;  // an item that cannot be read gets no entry
    std::u16string& key = filler.NextKey();
    key.assign(record.name, platform::UnitsBeforeNul(record.name, kItemNameSize));
    platform::AsciiLowerCase(key);
    filler.SetNext(ZIPENTRYSMALL{record.index, record.uncompressedSize, centralHeaderOffset});
  }
  filler.Finish();

  SaveLoadIndex(true);  // the driver saves again and reports that outcome
  return kResultOk;
}

}  // namespace morvanelib
