// Packages as tvhinfo reads them: a ZIP package through the library's front
// door (opened to be listed: its end record read, its index left alone;
// nothing written), or else an item-table package through the library
// archive object; the entries a walk gives the index, and the items whose
// key a later item's name takes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/TvhInfoReport.h"
#include "libarchive/LibArchive.h"
#include "tvhmaker/Package.h"

namespace tvhinfo {

using EntryMap = morvanelib::platform::NameMap<morvanelib::ZIPENTRYSMALL>;

// A package opened to be read: a ZIP package (`zip` open), an item-table
// package (`table` set, its items loaded), or neither.
struct OpenedPackage {
  morvanelib::Package zip;
  std::unique_ptr<morvanelib::LibArchive> table;
  morvanelib::OpenProblem zipProblem;  // why it is no ZIP package
  std::optional<int32_t> tableResult;  // the item-table route's result, when it was tried

  // When the file is no package but reads as an index file to its end.
  bool looksLikeIndex = false;

  // For neither: "cannot read PATH: WHY", from the path as it is to be
  // shown. The ZIP problem names the cause (no such file, no ZIP archive, a
  // damaged end record), in the words of zip tools; with `namingTheTable`
  // (for `items`, the command that lists item tables) the item-table route's
  // result follows when the file was read and is no ZIP archive; a hint
  // follows when the file is an index.
  std::string Failure(std::string_view shownPath, bool namingTheTable = false) const;
};

// "; it reads as an index file: tvhinfo index PATH lists it" when the file
// at `path` does, else empty; `shownPath` as the path is to be shown.
std::string IndexFileHint(const std::u16string& path, std::string_view shownPath);

// Opens `path` as a ZIP package to be listed, or, when it is no ZIP archive
// (or a damaged one), as an item-table package (unless `tableToo` is
// false). Raises std::bad_alloc.
OpenedPackage OpenPackage(const std::u16string& path, bool tableToo = true);

// Opens `path` for a command that reads item data (`verb`: "extract from",
// "test"): true with a ZIP package in `opened`; false, with the failure
// reported, for anything else (an item-table package holds no item data).
// Raises std::bad_alloc.
bool OpenForItemData(const std::u16string& path, const char* verb, Report& report, OpenedPackage& opened);

// What a file given as an index file is instead, when its first record does
// not load: "PATH is a ZIP archive, not an index file; ..." (or an
// item-table package), from the path as it is to be shown; empty for any
// other file. Raises std::bad_alloc.
std::string NotAnIndexFile(const std::u16string& path, std::string_view shownPath);

// Whether the directory reader can go no further than `item`: its central
// header or its name cannot be read, and no later entry can be reached.
bool EndsTheDirectory(const morvanelib::ArchiveItem& item);

// "the central directory is damaged: entry N of COUNT cannot be read
// (why)", for an item that ends the directory.
std::string DirectoryDamage(const morvanelib::ArchiveItem& item, uint64_t count);

// Why an entry could not be read through the item reader: a short id
// ("data-damaged") and a sentence. `whileReading`: its data failed, rather
// than the opening of it.
struct EntryFailureWords {
  const char* id;
  std::string sentence;
};
EntryFailureWords DescribeEntryFailure(const morvanelib::ArchiveItem& item, morvanelib::PackageResult result,
                                       bool whileReading);

// The exit code for an entry that fails to read with `result`: 1 for one
// that is not read at all (encrypted, another compression method), 2 for
// damage, 4 for memory, 9 for a read of the package that failed.
int EntryFailureExit(morvanelib::PackageResult result);

// An item by its place in the central directory and its names.
struct WalkedItem {
  uint64_t position = 0;
  std::u16string name;     // as the walk converts and cleans it (ArchiveItem::name)
  std::string storedName;  // the bytes the archive stores
};

// An item that the index leaves out because a later item's name gives the
// same key: the index keeps the later item's values at the first one's place.
struct ShadowedItem {
  std::u16string key;
  WalkedItem item;
  WalkedItem kept;  // the last item under the key, in directory order
};

// What a walk of a ZIP package gives the index.
struct PackageWalk {
  // Every item the walk keeps, keyed by its name ASCII-lower-cased: a later
  // item overwrites an earlier one under the same key, which keeps its
  // first place.
  EntryMap entries;
  // Grouped by key in the order of `entries`, each group in directory order.
  std::vector<ShadowedItem> shadowed;
  // Why an index cannot hold the package ("its item KEY is larger than
  // 2 GiB - 1 bytes"), for the first item whose values do not fit; empty
  // when every one does. Such items have no entry.
  std::string unfit;
};

// Walks `package` with its local headers. A second walk, made only when
// some key names several items, picks out their names, so that nothing but
// the entries and those items is held. Ok, or ReadFailed when the package
// cannot be read; raises std::bad_alloc.
morvanelib::PackageResult WalkPackage(const morvanelib::Package& package, PackageWalk& walk);

}  // namespace tvhinfo
