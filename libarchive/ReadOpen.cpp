// Opening a ZIP package to read its items: the index when it loads, else a
// walk in memory; no file is written unless the caller asks.

#include "libarchive/IndexFormat.h"
#include "libarchive/ItemKey.h"
#include "libarchive/LibArchive.h"
#include "libarchive/ZipWalk.h"

namespace morvanelib {
namespace {

// Each record of the index is held against every name asked for: past this
// many names a whole load costs less.
constexpr size_t kMostNamesPicked = 16;

}  // namespace

int32_t LibArchive::OpenToRead(bool saveIndex, std::span<const std::u16string> onlyNames) {
  Close();
  kind = LibArchiveKind::None;
  zipEntries.RemoveAll();
  zipHandle = OpenZipArchive(path.CStr());
  if (!zipHandle) return kResultFail;
  ZIPITEMINFO summary{};
  if (GetZipArchiveItem(zipHandle, -1, &summary) != ZIPRC_OK) {
    CloseZipArchive(zipHandle);
    zipHandle = nullptr;
    return kResultFail;
  }
  kind = LibArchiveKind::Zip;

  int32_t loaded = kResultRefused;
  if (onlyNames.empty() || onlyNames.size() > kMostNamesPicked) {
    loaded = SaveLoadIndex(false);
  } else {
    std::vector<std::u16string> keys;
    for (const std::u16string& name : onlyNames) {
      for (std::u16string& key : ItemKeys(name)) keys.push_back(std::move(key));
    }
    loaded = LoadIndexEntries(keys);
  }
  if (loaded == kResultOk) return kResultOk;

  // Whatever a failed load left is not to be mixed with the walk's entries.
  zipEntries.RemoveAll();
  if (!WalkZipEntries(*zipHandle, summary.index, zipEntries)) {
    zipEntries.RemoveAll();
    Close();
    kind = LibArchiveKind::None;
    return kResultFail;
  }
  if (saveIndex) SaveLoadIndex(true);
  return kResultOk;
}

int32_t LibArchive::LoadIndexEntries(std::span<const std::u16string> keys) {
  return UseIndexFile([&](const std::u16string& indexPath, const std::optional<platform::FileIdentity>&) {
    // The map will hold some of the file's entries only.
    indexSync_.reset();
    const std::unique_ptr<platform::FileReader> file = files_.OpenReader(indexPath);
    if (!file) return kResultRefused;
    IndexRecordReader reader(*file);
    IndexRecord record;
    // A later record under the same key wins, as in a load.
    while (reader.Next(record)) {
      for (const std::u16string& key : keys) {
        if (IndexNameIs(record, key)) zipEntries[key] = record.value;
      }
    }
    return reader.LoadFails() ? kResultFail : kResultOk;
  });
}

}  // namespace morvanelib
