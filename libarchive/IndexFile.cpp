// The index file: the ZIP entry map saved next to its package and loaded
// back. A save that would write exactly the bytes already in the file
// writes nothing; see IndexSync.
#include <algorithm>
#include <new>

#include "index/IndexFormat.h"
#include "index/IndexPath.h"
#include "libarchive/LibArchive.h"
#include "platform/Text.h"

namespace morvanelib {
namespace {

// The most records a load makes room for in advance (8 MiB of entries at
// most): past that the map grows as it goes.
constexpr uint64_t kReserveLimit = 1u << 18;
// A usual record, for sizing the map's table from the file's length: a
// name of 24 units.
constexpr uint64_t kUsualRecordBytes = 64;

// A digest of the values in iteration order: cheap beside a save (12 bytes
// an entry, no key), and changed by any change of a value.
uint64_t ValuesDigest(const platform::NameMap<ZIPENTRYSMALL>& entries) {
  uint64_t digest = 0x9E3779B97F4A7C15ull;
  for (const auto& entry : entries) {
    const uint64_t first = (uint64_t{static_cast<uint32_t>(entry.value.index)} << 32) |
                           static_cast<uint32_t>(entry.value.uncompressedSize);
    digest = (digest ^ first) * 0xFF51AFD7ED558CCDull;
    digest = (digest ^ entry.value.centralHeaderOffset ^ (digest >> 29)) * 0xC4CEB9FE1A85EC53ull;
  }
  return digest ^ (digest >> 32);
}

}  // namespace

int32_t LibArchive::SaveLoadIndex(bool save) {
  return UseIndexFile([&](const std::u16string& indexPath, const std::optional<platform::FileIdentity>& file) {
    return save ? SaveIndex(indexPath, file) : LoadIndex(indexPath);
  });
}

int32_t LibArchive::UseIndexFile(const IndexFileUse& use) {
  const std::optional<std::u16string> indexPath = IndexPathFor(path.View());
  if (!indexPath) return kResultRefused;
  try {
    // An index path that names the package itself (a link, a name the
    // system folds, a case-insensitive volume) is no index path either.
    std::optional<platform::FileIdentity> index;
    if (IndexNamesPackage(*indexPath, index)) return kResultRefused;
    return use(*indexPath, index);
  } catch (const platform::FileError&) {
    indexSync_.reset();
    return kResultFail;
  } catch (const std::bad_alloc&) {
    indexSync_.reset();
    return kResultFail;
  }
}

bool LibArchive::IndexNamesPackage(const std::u16string& indexPath, std::optional<platform::FileIdentity>& index) {
  return morvanelib::IndexNamesPackage(files_, path.View(), indexPath, index);
}

bool LibArchive::IndexInSync(const std::u16string& indexPath, const std::optional<platform::FileIdentity>& file) const {
  return indexSync_ && file && indexSync_->indexPath == indexPath && indexSync_->file == *file &&
         indexSync_->entriesVersion == zipEntries.Version() && indexSync_->valuesDigest == ValuesDigest(zipEntries);
}

int32_t LibArchive::SaveIndex(const std::u16string& indexPath, const std::optional<platform::FileIdentity>& file) {
  // The file already holds these bytes: only the answer a write would give.
  if (IndexInSync(indexPath, file)) return files_.MayReplace(indexPath) ? kResultOk : kResultRefused;
  indexSync_.reset();
  platform::FileIdentity written;
  if (!WriteIndexFile(files_, indexPath, zipEntries, &written)) return kResultRefused;
  indexSync_ = IndexSync{indexPath, written, zipEntries.Version(), ValuesDigest(zipEntries)};
  return kResultOk;
}

int32_t LibArchive::LoadIndex(const std::u16string& indexPath) {
  indexSync_.reset();
  zipEntries.RemoveAll();
  const std::unique_ptr<platform::FileReader> file = files_.OpenReader(indexPath);
  if (!file) return kResultRefused;
  // Room for every record the file can hold, so that entries never move,
  // and a table for records of a usual size.
  const uint64_t bytes = file->Remaining();
  zipEntries.Reserve(static_cast<size_t>(std::min<uint64_t>(bytes / kIndexRecordOverhead, kReserveLimit)),
                     static_cast<size_t>(std::min<uint64_t>(bytes / kUsualRecordBytes, kReserveLimit)));
  // Records read before a failure stay in the map.
  platform::NameMapFiller<ZIPENTRYSMALL> filler(zipEntries);
  IndexRecordReader reader(*file);
  IndexRecord record;
  size_t records = 0;
  bool asSaved = true;  // the file holds exactly what a save of the map writes
  try {
    while (reader.Next(record)) {
      // Decoded straight into the map's key storage; a key a save would
      // write otherwise (cut at a NUL) goes in the usual way instead.
      const size_t units = record.nameBytes / 2;
      char16_t* room = filler.NextKeyRoom(units);
      DecodeIndexName(record, room);
      const std::u16string_view key(room, units);
      if (IndexNameIsAsSaved(record, key)) {
        filler.SetNextStored(key, record.value);
      } else {
        asSaved = false;
        filler.NextKey().assign(key);
        filler.SetNext(record.value);
      }
      asSaved = asSaved && !record.valueCut;
      ++records;
    }
  } catch (...) {
    filler.Finish();
    throw;
  }
  filler.Finish();
  if (reader.LoadFails()) return kResultFail;
  // A cut record, a repeated key or a name a save would change: the next
  // save writes the file anew.
  if (asSaved && reader.Stop() == IndexStop::End && zipEntries.Count() == records) {
    indexSync_ = IndexSync{indexPath, file->Identity(), zipEntries.Version(), ValuesDigest(zipEntries)};
  }
  return kResultOk;
}

}  // namespace morvanelib
