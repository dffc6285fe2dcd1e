// Packages as tvhinfo reads them: a ZIP package through the library's front
// door (listed afresh, whatever its index says; nothing written), or else an
// item-table package through the library archive object; the entries a walk
// gives the index, and the items whose key a later item's name takes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libarchive/LibArchive.h"
#include "libarchive/Package.h"

namespace tvhinfo {

using EntryMap = morvanelib::platform::NameMap<morvanelib::ZIPENTRYSMALL>;

// A package opened to be read: a ZIP package (`zip` open), an item-table
// package (`table` set, its items loaded), or neither.
struct OpenedPackage {
  morvanelib::Package zip;
  std::unique_ptr<morvanelib::LibArchive> table;
  morvanelib::OpenProblem zipProblem;  // why it is no ZIP package
  std::optional<int32_t> tableResult;  // the item-table route's result, when it was tried

  // For neither: "cannot read PATH: WHY", from the path as it is to be
  // shown. The ZIP problem names the cause (no such file, no ZIP archive, a
  // damaged end record); the item-table route's result follows when the
  // file was read and is no ZIP archive.
  std::string Failure(std::string_view shownPath) const;
};

// Opens `path` as a ZIP package, or, when it is no ZIP archive (or a
// damaged one), as an item-table package. Raises std::bad_alloc.
OpenedPackage OpenPackage(const std::u16string& path);

// An item by its place in the central directory and its names.
struct WalkedItem {
  uint32_t position = 0;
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
};

// Walks `package` with its local headers. A second walk, made only when
// some key names several items, picks out their names, so that nothing but
// the entries and those items is held. Ok, or ReadFailed when the package
// cannot be read; raises std::bad_alloc.
morvanelib::PackageResult WalkPackage(const morvanelib::Package& package, PackageWalk& walk);

}  // namespace tvhinfo
