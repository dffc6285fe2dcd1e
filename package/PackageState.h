// What an open Package holds: the package file, its end record, and its
// entries, from the index (looked up without loading it until something
// needs them all) or from a walk (made at open, or, for a package opened to
// be listed, on first need). Built once at open and never changed after,
// except for what is built on first need under a once-flag, so any number
// of threads may use one at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/IndexLookup.h"
#include "package/Results.h"
#include "index/ItemKey.h"
#include "tvhmaker/Package.h"
#include "index/ZipEntry.h"
#include "platform/NameMap.h"
#include "platform/RandomAccessFile.h"
#include "zip/EndRecord.h"
#include "zip/ItemData.h"

namespace morvanelib::detail {

struct WindowState;

// What a walk of the directory reads beside the central headers and names.
struct ListingReads {
  bool localHeaders = false;  // each entry's local header, checked, with its extra field
  bool comments = false;      // each entry's comment
};

class StoredItems;

class PackageState {
 public:
  // Whether `policy` is one of IndexPolicy's values.
  static bool KnownPolicy(IndexPolicy policy) {
    return policy == IndexPolicy::Use || policy == IndexPolicy::Ignore || policy == IndexPolicy::Rebuild ||
           policy == IndexPolicy::Verify;
  }

  // Opens the package at `path`, or held in memory (`path` null).
  static PackageResult Open(std::shared_ptr<const platform::RandomAccessFile> file, const std::u16string* path,
                            IndexPolicy policy, std::shared_ptr<const PackageState>& state, OpenProblem& problem);

  // Opens the package with its end record only: the entries come from a
  // walk made when something first needs them (the index is not used).
  static PackageResult OpenToList(std::shared_ptr<const platform::RandomAccessFile> file,
                                  std::shared_ptr<const PackageState>& state, OpenProblem& problem);

  bool FromIndex() const { return lookup_.has_value(); }
  // Where the entries came from, for the meaning of a read's result.
  EntrySource Source() const { return FromIndex() ? EntrySource::Index : EntrySource::Walk; }
  size_t Count() const;
  std::u16string_view Key(size_t i) const;
  std::string_view Name(size_t i) const;

  // The first of `keys` that has an entry: Ok, NotFound, or ReadFailed when
  // the index could not be read back.
  PackageResult Find(const std::vector<std::u16string>& keys, ItemLocation& entry, size_t& which) const;

  // Whether an item answers to `name`: Ok, NotFound, or ReadFailed. A name
  // longer than a key holds is checked against the central header of the
  // item its cut key finds (see ReadItemHeader); any other name, and a
  // header that is not the entry's, only in the entries, as reads report
  // what an entry holds. Raises std::bad_alloc.
  PackageResult Holds(const ItemName& name) const;

  // The item under the first of `name`'s keys that has one, checked and
  // ready to read (see OpenItemData); after a walk, an entry the checks
  // refuse is Damaged (the archive contradicts itself), not StaleIndex.
  // Raises std::bad_alloc.
  PackageResult OpenItem(const ItemName& name, ItemCentralHeader& central, std::unique_ptr<ItemDataReader>& data,
                         bool withData = true) const;

  // The entry that ListArchive gave as `item`, checked and ready to read as
  // OpenItem does, reached by its central header offset and read through
  // `file` (the package's file, or a view of it). Raises std::bad_alloc.
  PackageResult OpenListedItem(const ArchiveItem& item, const platform::RandomAccessFile& file,
                               std::unique_ptr<ItemDataReader>& data) const;

  // Looks closer at the headers of an entry that ListArchive gave, read
  // through `file` as OpenListedItem reads it (EntryHeaderCheck.cpp). Raises
  // std::bad_alloc.
  PackageResult CheckListedItemHeaders(const ArchiveItem& item, const platform::RandomAccessFile& file,
                                  EntryHeaderCheck& found) const;

  // The key and location of an entry that ListArchive gave; false when no
  // central header of it can be read (Damaged).
  static bool ListedEntry(const ArchiveItem& item, std::u16string& key, ItemLocation& entry);

  // The read windows that `bound` holds over this package's file, made (or
  // made anew, when bound to another package's) on first use.
  std::shared_ptr<const platform::RandomAccessFile> Windows(std::unique_ptr<WindowState>& bound) const;

  // The entry under `key` exactly, or nothing.
  std::optional<ItemLocation> EntryOf(std::u16string_view key) const;

  // A fresh walk of the central directory for Package::ListArchive
  // (PackageListing.cpp), through a reader of its own.
  PackageResult List(const std::function<bool(const ArchiveItem&)>& visit, ListingReads reads) const;

  // What the central header of item `i` (as Key(i) counts), or of the item
  // that answers to `name`, stores (Package::StoredInfoAt, StoredInfoOf).
  // The directory is read for it once, on first need. Raises std::bad_alloc.
  PackageResult StoredAt(size_t i, StoredInfo& info) const;
  PackageResult StoredOf(const ItemName& name, StoredInfo& info) const;

  const platform::RandomAccessFile& File() const { return *file_; }
  const EndRecord& Archive() const { return archive_; }

 private:
  PackageState() = default;
  // Fills map_ from a walk of the archive (List, keeping the entries it
  // indexes); false when a read failed (map_ is then empty). Raises
  // std::bad_alloc.
  bool WalkInto() const;
  // Why the index cannot hold map_ (an item larger than 2 GiB - 1 bytes,
  // or a central header past 4 GiB), or nothing.
  std::string IndexCannotHold() const;
  // Writes the index of map_ as tvhmake writes it (which IndexCannotHold
  // must allow): WriteFailed, saying why, when there is no index path or
  // the file cannot be written.
  PackageResult WriteIndex(const std::optional<std::u16string>& indexPath, OpenProblem& problem) const;
  const platform::NameMap<ItemLocation>& Map() const;
  // The records of the central directory, read on first need; ReadFailed
  // (tried again by the next call) or OutOfMemory.
  PackageResult Stored(const StoredItems*& stored) const;
  // The record of `entry`, stored under `key`: StaleIndex when none is at
  // its offset or its name is not the key's (an index that no longer fits).
  PackageResult StoredFor(const ItemLocation& entry, std::u16string_view key, const WholeName* whole,
                          StoredInfo& info) const;

  std::shared_ptr<const platform::RandomAccessFile> file_;
  EndRecord archive_;

  // From the index: its file, looked up record by record at first, and
  // loaded into map_ once the whole map is wanted.
  std::unique_ptr<platform::RandomAccessFile> indexFile_;
  std::optional<IndexLookup> lookup_;
  mutable std::once_flag mapOnce_;
  mutable std::atomic<uint32_t> lookups_{0};
  mutable bool mapFailed_ = false;
  // Opened to be listed: map_ is made by a walk on first need.
  bool walkOnNeed_ = false;

  // From a walk, or the index loaded.
  mutable platform::NameMap<ItemLocation> map_;

  // Each key in UTF-8 with a NUL after it, one after the other, made on
  // first need; nameEnds_ holds where each ends (its NUL).
  mutable std::once_flag namesOnce_;
  mutable std::string names_;
  mutable std::vector<size_t> nameEnds_;

  // The central directory's records, once read (StoredItems.h).
  mutable std::mutex storedMutex_;
  mutable std::atomic<const StoredItems*> stored_{nullptr};
  mutable std::unique_ptr<const StoredItems> storedOwner_;
};

// The state behind a Package, for the library's own tools and tests.
struct PackageInternals {
  static const PackageState* StateOf(const Package& package) { return package.state_.get(); }
  static Package Wrap(std::shared_ptr<const PackageState> state) {
    Package package;
    package.state_ = std::move(state);
    return package;
  }
  // Makes `stream` read through `opened`, keeping `package` open.
  static void Attach(ItemStream& stream, std::unique_ptr<StreamState> opened,
                     std::shared_ptr<const PackageState> package) {
    stream.state_ = std::move(opened);
    stream.package_ = std::move(package);
  }
};

// An open stream: the package it reads from is kept alive by the stream,
// and so is the file it reads through when that is a view of the package's
// (read windows).
class StreamState {
 public:
  std::shared_ptr<const platform::RandomAccessFile> through;
  std::unique_ptr<ItemDataReader> data;  // reads through `through`: declared after it, destroyed before
  PackageResult failed = PackageResult::Ok;
};

// Read windows over one package's file.
struct WindowState {
  std::shared_ptr<const platform::RandomAccessFile> package;  // the file they were made for
  std::shared_ptr<const platform::RandomAccessFile> windows;
};

}  // namespace morvanelib::detail
