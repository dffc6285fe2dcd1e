/*
 * Opens a package and answers look-ups in its entries. Open reads the end record, then either
 * keeps a checked index for look-ups (Use, Verify) or walks the central directory into map_, and
 * on Rebuild writes a new index from that map; OpenToList defers the walk until Map() first needs
 * it. Map() builds map_ at most once under mapOnce_, and Find looks keys up in the index record by
 * record for its first calls before switching to the map. Names and the stored central records are
 * also made on first need: names_ under namesOnce_, and the records under storedMutex_ with an
 * atomic pointer.
 */
#include "package/PackageState.h"

#include "package/Results.h"
#include "package/StoredItems.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "index/IndexFormat.h"
#include "index/ItemAccess.h"
#include "index/IndexPath.h"
#include "platform/FileSystem.h"
#include "platform/InputFile.h"
#include "platform/LittleEndian.h"
#include "platform/Text.h"
#include "zip/ZipFormat.h"

namespace morvanelib::detail {
namespace {

// Positions in the archive are 32-bit, and the walk takes files below 2 GiB.
constexpr uint64_t kLargestPackage = 0x7FFFFFFF;
// Look-ups in the index before the whole map is built: each costs a scan
// of one tag per record, the map about as much as a few dozen of them.
constexpr uint32_t kLookupsBeforeMap = 16;

// Records the result, system error and detail in `problem` and hands the result back, so a caller
// can fail in one statement.
PackageResult Fail(OpenProblem& problem, PackageResult result, std::string detail, int systemError = 0) {
  problem.result = result;
  problem.systemError = systemError;
  problem.detail = std::move(detail);
  return result;
}

// The end record, found and checked as every reader finds it.
PackageResult ReadEndRecord(const platform::RandomAccessFile& file, EndRecord& archive, OpenProblem& problem) {
  // UINT64_MAX means no position was reported. Only a Damaged result with a real position gets it
  // appended, e.g. " (at byte 1234)".
  uint64_t position = UINT64_MAX;
  const ReadProblem located = LocateEndRecord(file, archive, 0, &position);
  if (located.Ok()) return PackageResult::Ok;
  std::string detail = located.why;
  if (located.result == ReadResult::Damaged && position != UINT64_MAX) detail += " (at byte " + std::to_string(position) + ")";
  return Fail(problem, PackageResultOf(located.result, EntrySource::Walk), std::move(detail));
}

// The check, beyond every entry fitting the archive, that the index still
// describes it (CheckDirectoryEnds). Nothing when the index cannot be read
// back.
std::optional<PackageResult> CheckIndexEnds(const platform::RandomAccessFile& file, const EndRecord& archive,
                                            const IndexLookup& lookup, const std::u16string& indexPath,
                                            OpenProblem& problem) {
  std::vector<KeyedEntry> ends;
  // Nothing tells Open to drop the index and walk instead of failing.
  if (!lookup.DirectoryEnds(ends)) return std::nullopt;
  std::u16string missed;
  const ReadResult checked = CheckDirectoryEnds(file, archive, ends, missed);
  if (checked == ReadResult::Ok) return PackageResult::Ok;
  // Any result other than Ok or Stale is reported as ReadFailed.
  if (checked != ReadResult::Stale) return Fail(problem, PackageResult::ReadFailed, "the package cannot be read");
  return Fail(problem, PackageResult::StaleIndex,
              "the index file " + platform::Utf16ToUtf8(indexPath) + " no longer fits the package (its entry " +
                  platform::Utf16ToUtf8(missed) +
                  " no longer finds its central header); open it with the index rebuilt, or delete it");
}

}  // namespace

PackageResult PackageState::Open(std::shared_ptr<const platform::RandomAccessFile> file, const std::u16string* path,
                                 IndexPolicy policy, std::shared_ptr<const PackageState>& state,
                                 OpenProblem& problem) {
  // Checked before any read, so an unknown policy costs no I/O.
  if (!KnownPolicy(policy)) {
    return Fail(problem, PackageResult::InvalidArgument, "unknown index policy");
  }
  // Rebuild needs a path to derive the index file's path from.
  if (path == nullptr && policy == IndexPolicy::Rebuild) {
    return Fail(problem, PackageResult::InvalidArgument, "a package in memory has no index file to rebuild");
  }
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<PackageState> opened(new PackageState());
  opened->file_ = std::move(file);
  // Every later step, from the index scan to the walk, relies on archive_'s offsets and prepended
  // byte count.
  const PackageResult end = ReadEndRecord(*opened->file_, opened->archive_, problem);
  if (end != PackageResult::Ok) return end;

  std::optional<std::u16string> indexPath;
  if (path != nullptr) {
    indexPath = IndexPathFor(*path);
    std::optional<platform::FileIdentity> identity;
    try {
      // When IndexNamesPackage answers true or throws FileError, there is no index path. Use and
      // Verify then walk, and Rebuild's WriteIndex reports WriteFailed.
      if (indexPath && IndexNamesPackage(platform::SystemFileSystem(), *path, *indexPath, identity)) indexPath.reset();
    } catch (const platform::FileError&) {
      indexPath.reset();
    }
  }

  // Ignore and Rebuild never read an existing index; both walk.
  if ((policy == IndexPolicy::Use || policy == IndexPolicy::Verify) && indexPath) {
    opened->indexFile_ = platform::OpenRandomAccessFile(*indexPath, nullptr, /*othersMayReplace=*/true);
    if (opened->indexFile_) {
      IndexLookup lookup;
      IndexLookup::Misfit misfit;
      // Only Verify hands the package file to the scan; Use passes null.
      const ReadResult scanned = lookup.Open(*opened->indexFile_, opened->archive_, misfit,
                                               policy == IndexPolicy::Verify ? opened->file_.get() : nullptr);
      // The detail names the misfitting key and whether it pointed off the header chain or outside
      // the directory.
      if (scanned == ReadResult::Stale) {
        return Fail(problem, PackageResult::StaleIndex,
                    "the index file " + platform::Utf16ToUtf8(*indexPath) + " no longer fits the package (its entry " +
                        platform::Utf16ToUtf8(misfit.key) +
                        (misfit.offTheChain ? " points at no header of the package's central directory"
                                            : " lies outside the central directory") +
                        "); open it with the index rebuilt, or delete it");
      }
      if (scanned == ReadResult::ReadFailed) return Fail(problem, PackageResult::ReadFailed, "the package cannot be read");
      // Only a scan that returned Ok, with ends that also check out, keeps lookup_ and skips the
      // walk. The map is then loaded from the index when Map() is first called. Every other
      // outcome here closes the index file and walks.
      if (scanned == ReadResult::Ok) {
        const std::optional<PackageResult> ends =
            CheckIndexEnds(*opened->file_, opened->archive_, lookup, *indexPath, problem);
        if (ends && *ends != PackageResult::Ok) return *ends;
        if (ends) {
          opened->lookup_ = std::move(lookup);
          state = std::move(opened);
          return PackageResult::Ok;
        }
      }
      // Not an index (a load would fail), or one that changed under the
      // scan: walk as the tool would.
      opened->indexFile_.reset();
    }
  }

  // The walk fills map_ now, before the state is handed out.
  if (!opened->WalkInto()) {
    return Fail(problem, PackageResult::ReadFailed, "a read of the package failed during the walk");
  }
  // Marks mapOnce_ as run, so Map() returns the walked map_ without building it again.
  std::call_once(opened->mapOnce_, [] {});  // the map is complete
  if (policy == IndexPolicy::Rebuild) {
    // An archive the index cannot hold is read by walking, as it would be
    // without an index; the detail says why none was written.
    std::string unfit = opened->IndexCannotHold();
    // An index that cannot hold the archive leaves the open Ok; only the detail explains why no
    // index was written.
    if (!unfit.empty()) {
      problem.detail = std::move(unfit);
    } else {
      const PackageResult rebuilt = opened->WriteIndex(indexPath, problem);
      // A failed write returns before `state` is set, so the caller gets no package.
      if (rebuilt != PackageResult::Ok) return rebuilt;
    }
  }
  state = std::move(opened);
  return PackageResult::Ok;
}

PackageResult PackageState::OpenToList(std::shared_ptr<const platform::RandomAccessFile> file,
                                       std::shared_ptr<const PackageState>& state, OpenProblem& problem) {
  std::shared_ptr<PackageState> opened(new PackageState());
  opened->file_ = std::move(file);
  const PackageResult end = ReadEndRecord(*opened->file_, opened->archive_, problem);
  if (end != PackageResult::Ok) return end;
  // Makes Map() run WalkInto on first need; lookup_ stays empty, so no index is ever consulted.
  opened->walkOnNeed_ = true;
  state = std::move(opened);
  return PackageResult::Ok;
}

// Cleared first, because a walk that threw bad_alloc may have left entries behind.
bool PackageState::WalkInto() const {
  // A walk that an allocation failure cut short may be made again.
  map_.RemoveAll();
  // Room for the entries the directory can hold, however many the end record
  // claims.
  map_.Reserve(static_cast<size_t>(
      std::min<uint64_t>(archive_.entryCount, archive_.directorySize / zipformat::kCentralHeaderSize)));
  // Reserve caps the room at what the directory's size can physically hold. For example, a claim
  // of 1,000,000 entries in a directory ten times kCentralHeaderSize long reserves 10.
  platform::NameMapFiller<ItemLocation> filler(map_);
  const PackageResult listed = List(
      [&](const ArchiveItem& item) {
        // Items whose problem is neither None nor LocalNameDiffers are not indexed and are left
        // out, so no key can find them.
        if (!item.indexed) return true;
        // Lower-cased straight into the map's key storage.
        char16_t* key = filler.NextKeyRoom(item.name.size());
        for (size_t i = 0; i < item.name.size(); ++i) key[i] = platform::AsciiLower(item.name[i]);
        filler.SetNextStored(std::u16string_view(key, item.name.size()),
                             ItemLocation{static_cast<int64_t>(item.position), item.size, item.centralHeaderOffset});
        return true;
      },
      ListingReads{/*localHeaders=*/true, /*comments=*/false});
  // Finish runs even after a failed walk, before the result is judged.
  filler.Finish();
  // Rethrown so that Open, or Map's call_once, sees the allocation failure. A call_once whose
  // callable throws stays unset, so the next Map() tries again.
  if (listed == PackageResult::OutOfMemory) throw std::bad_alloc();
  // Matches WalkInto's contract: after a failed read, map_ is empty.
  if (listed != PackageResult::Ok) map_.RemoveAll();
  return listed == PackageResult::Ok;
}

std::string PackageState::IndexCannotHold() const {
  // The index holds 32-bit values.
  for (const auto& entry : map_) {
    // IndexEntryOf yields nothing for an entry the index's 32-bit fields cannot hold. The first
    // such entry is named, and the message picks its cause by size: above INT32_MAX it is the
    // item's size, otherwise its header offset.
    if (IndexEntryOf(entry.value)) continue;
    const bool tooLarge = entry.value.uncompressedSize > INT32_MAX;
    return "an index cannot hold this package: its item " + platform::Utf16ToUtf8(entry.key) +
           (tooLarge ? " is larger than 2 GiB - 1 bytes" : " has its central header past 4 GiB") +
           "; the package is read without one, and no index was written";
  }
  return {};
}

PackageResult PackageState::WriteIndex(const std::optional<std::u16string>& indexPath, OpenProblem& problem) const {
  // There is no path when IndexPathFor gave none or IndexNamesPackage dropped it in Open.
  if (!indexPath) {
    return Fail(problem, PackageResult::WriteFailed,
                "the package has no index path (no dot in its file name, or it is named *.tvh)");
  }
  bool written = false;
  // Both FileError and bad_alloc are swallowed; `written` stays false, so both are reported as
  // WriteFailed.
  try {
    written = WriteIndexFile(platform::SystemFileSystem(), *indexPath, [&](IndexRecordWriter& out) {
      // Dereferenced unchecked. Open calls this only after IndexCannotHold found every entry
      // convertible.
      for (const auto& entry : map_) out.Add(entry.key, *IndexEntryOf(entry.value));
    });
  } catch (const platform::FileError&) {
  } catch (const std::bad_alloc&) {
  }
  if (!written) {
    return Fail(problem, PackageResult::WriteFailed,
                "the index file " + platform::Utf16ToUtf8(*indexPath) + " cannot be written");
  }
  return PackageResult::Ok;
}

const platform::NameMap<ItemLocation>& PackageState::Map() const {
  std::call_once(mapOnce_, [this] {
    // With an index, the map is loaded from it. When opened to list, the map comes from a walk.
    // Otherwise Open's walk already filled it, and the once-flag was set there.
    const bool made = lookup_ ? lookup_->LoadInto(map_) : !walkOnNeed_ || WalkInto();
    // A failed build leaves the map empty and sets mapFailed_. Find and StoredAt check it to
    // report ReadFailed rather than NotFound.
    if (!made) {
      map_.RemoveAll();
      mapFailed_ = true;
    }
  });
  return map_;
}

size_t PackageState::Count() const { return Map().Count(); }

std::u16string_view PackageState::Key(size_t i) const {
  const auto& map = Map();
  // An index past the end gives an empty view.
  return i < map.Count() ? (map.begin() + static_cast<std::ptrdiff_t>(i))->key : std::u16string_view();
}

std::string_view PackageState::Name(size_t i) const {
  const auto& map = Map();
  // Built once from the map's order. For keys "ab" and "c", names_ is "ab\0c\0" and nameEnds_ is
  // {2, 4}, so Name(1) starts at 3 and has length 1.
  std::call_once(namesOnce_, [&] {
    nameEnds_.reserve(map.Count());
    for (const auto& entry : map) {
      names_ += platform::Utf16ToWtf8(entry.key);
      nameEnds_.push_back(names_.size());
      names_ += '\0';  // each name is also a C string
    }
  });
  // Checked against nameEnds_, which holds one end per map entry.
  if (i >= nameEnds_.size()) return {};
  const size_t start = i == 0 ? 0 : nameEnds_[i - 1] + 1;
  return std::string_view(names_).substr(start, nameEnds_[i] - start);
}

PackageResult PackageState::Find(const std::vector<std::u16string>& keys, ItemLocation& entry,
                                 size_t& which) const {
  // Counts calls, not keys. While fewer than kLookupsBeforeMap calls came before, the index is
  // scanned record by record; after that, Map() loads the whole map once. The count needs only
  // atomicity, hence relaxed order.
  const bool lookUp = lookup_ && lookups_.fetch_add(1, std::memory_order_relaxed) < kLookupsBeforeMap;
  // Keys are tried in order; `which` tells the caller which one matched.
  for (which = 0; which < keys.size(); ++which) {
    if (lookUp) {
      bool readFailed = false;
      const std::optional<ItemLocation> found = lookup_->Find(keys[which], readFailed);
      if (readFailed) return PackageResult::ReadFailed;
      if (found) {
        entry = *found;
        return PackageResult::Ok;
      }
    } else {
      const auto& map = Map();
      // Checked after Map(), so a failed build is a read failure, not a miss.
      if (mapFailed_) return PackageResult::ReadFailed;
      if (const ItemLocation* found = map.Find(keys[which])) {
        entry = *found;
        return PackageResult::Ok;
      }
    }
  }
  return PackageResult::NotFound;
}

PackageResult PackageState::OpenListedItem(const ArchiveItem& item, const platform::RandomAccessFile& file,
                                           std::unique_ptr<ItemDataReader>& data) const {
  // Reset first, so every failing return leaves `data` null.
  data.reset();
  std::u16string key;
  ItemLocation entry;
  // An entry with no readable header or a cut-short name is Damaged.
  if (!ListedEntry(item, key, entry)) return PackageResult::Damaged;
  ItemCentralHeader central;
  // Read through the caller's `file`, not file_, and judged as a listed entry.
  return PackageResultOf(OpenItemData(file, archive_, entry, key, nullptr, central, data), EntrySource::Listing);
}

bool PackageState::ListedEntry(const ArchiveItem& item, std::u16string& key, ItemLocation& entry) {
  // Nothing past an unreadable central header or name can be the entry's.
  if (item.problem == ArchiveItemProblem::CentralHeaderUnreadable || item.problem == ArchiveItemProblem::NameCutShort) {
    return false;
  }
  key = item.name;
  // Lower-cased as WalkInto keys the map, so a key here matches a walked key.
  platform::AsciiLowerCase(key);
  entry = ItemLocation{static_cast<int64_t>(item.position), item.size, item.centralHeaderOffset};
  return true;
}

std::shared_ptr<const platform::RandomAccessFile> PackageState::Windows(std::unique_ptr<WindowState>& bound) const {
  // Two windows: one for the central directory, one for the entries.
  constexpr size_t kWindows = 2;
  constexpr size_t kWindowSize = 256 * 1024;
  // Remade when none exists yet or when they were made over another package's file, compared by
  // pointer.
  if (!bound || bound->package != file_) {
    bound = std::make_unique<WindowState>();
    bound->package = file_;
    bound->windows = platform::ReadThroughWindows(file_, kWindows, kWindowSize);
  }
  return bound->windows;
}

std::optional<ItemLocation> PackageState::EntryOf(std::u16string_view key) const {
  ItemLocation entry;
  size_t which = 0;
  // A single key is looked up. Any result but Ok, ReadFailed included, gives nothing.
  if (Find({std::u16string(key)}, entry, which) != PackageResult::Ok) return std::nullopt;
  return entry;
}

PackageResult PackageState::Holds(const ItemName& name) const {
  ItemLocation entry;
  size_t which = 0;
  const PackageResult found = Find(name.keys, entry, which);
  const WholeName* whole = name.WholeFor(which);
  // Without a whole name, the key finding an entry is the answer.
  if (found != PackageResult::Ok || whole == nullptr) return found;
  // Other results are what a read of the entry reports.
  ItemCentralHeader header;
  const ReadResult read = ReadItemHeader(*file_, archive_, entry, name.keys[which], whole, header);
  // Only NotFound and ReadFailed from the header read change the answer; anything else still
  // counts as Ok.
  if (read == ReadResult::NotFound || read == ReadResult::ReadFailed) return PackageResultOf(read, Source());
  return PackageResult::Ok;
}

PackageResult PackageState::OpenItem(const ItemName& name, ItemCentralHeader& central,
                                     std::unique_ptr<ItemDataReader>& data, bool withData) const {
  ItemLocation entry;
  size_t which = 0;
  const PackageResult found = Find(name.keys, entry, which);
  // NotFound and ReadFailed from Find pass through unchanged.
  if (found != PackageResult::Ok) return found;
  // Entries from this open's own walk are the archive's: one that fails the
  // reader's checks means the archive contradicts itself, which no rebuilt
  // index would mend.
  return PackageResultOf(
      OpenItemData(*file_, archive_, entry, name.keys[which], name.WholeFor(which), central, data, withData),
      Source());
}

PackageResult PackageState::Stored(const StoredItems*& stored) const {
  // Double-checked: a loaded pointer, seen through an acquire load, needs no lock. Under the lock
  // the pointer is re-read, so only one thread reads the directory.
  stored = stored_.load(std::memory_order_acquire);
  if (stored != nullptr) return PackageResult::Ok;
  const std::lock_guard<std::mutex> hold(storedMutex_);
  stored = stored_.load(std::memory_order_relaxed);
  if (stored != nullptr) return PackageResult::Ok;
  std::unique_ptr<const StoredItems> read;
  const PackageResult result = StoredItems::Read(*this, read);
  // A failed read leaves stored_ null, so the next call reads again.
  if (result != PackageResult::Ok) return result;
  storedOwner_ = std::move(read);
  stored = storedOwner_.get();
  // The release store publishes storedOwner_'s object to the acquire loads above.
  stored_.store(stored, std::memory_order_release);
  return PackageResult::Ok;
}

PackageResult PackageState::StoredFor(const ItemLocation& entry, std::u16string_view key, const WholeName* whole,
                                      StoredInfo& info) const {
  const StoredItems* stored = nullptr;
  const PackageResult read = Stored(stored);
  if (read != PackageResult::Ok) return read;
  // Looked up by central header offset, which both the index and a walk record.
  const StoredInfo* found = stored->At(entry.centralHeaderOffset);
  if (found == nullptr) return PackageResultOf(ReadResult::Stale, Source());
  // The name as the walk keys it, as a read checks the central header.
  unsigned char walked[kItemNameSize] = {};
  std::copy_n(found->name.data(), std::min<size_t>(found->name.size(), kItemNameSize), walked);
  if (WalkedKey(walked) != key || found->size != entry.uncompressedSize) {
    return PackageResultOf(ReadResult::Stale, Source());
  }
  // A name longer than a key must match the whole stored name, or the item is NotFound.
  if (whole != nullptr && !whole->Matches(WholeStoredKey(found->name))) return PackageResult::NotFound;
  info = *found;
  return PackageResult::Ok;
}

PackageResult PackageState::StoredAt(size_t i, StoredInfo& info) const {
  const auto& map = Map();
  // Checked after Map(), as Find does.
  if (mapFailed_) return PackageResult::ReadFailed;
  if (i >= map.Count()) return PackageResult::NotFound;
  // `i` counts in the map's order, as Key(i) and Name(i) do.
  const auto& entry = *(map.begin() + static_cast<std::ptrdiff_t>(i));
  return StoredFor(entry.value, entry.key, nullptr, info);
}

PackageResult PackageState::StoredOf(const ItemName& name, StoredInfo& info) const {
  ItemLocation entry;
  size_t which = 0;
  const PackageResult found = Find(name.keys, entry, which);
  if (found != PackageResult::Ok) return found;
  return StoredFor(entry, name.keys[which], name.WholeFor(which), info);
}

}  // namespace morvanelib::detail
