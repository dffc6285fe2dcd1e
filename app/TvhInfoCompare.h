// Compares the entries an index file holds with those a walk of the archive
// gives.
#pragma once

#include <string>
#include <vector>

#include "app/TvhInfoArchive.h"

namespace tvhinfo {

struct ChangedEntry {
  std::u16string name;
  morvanelib::ZIPENTRYSMALL indexed;  // what the index file says
  morvanelib::ZIPENTRYSMALL actual;   // what the archive says
};

struct EntryComparison {
  std::vector<EntryMap::Entry> missing;  // in the archive, not in the index (archive order)
  std::vector<EntryMap::Entry> extra;    // in the index, not in the archive (index order)
  std::vector<ChangedEntry> changed;     // under both, with other values (archive order)

  bool Agree() const { return missing.empty() && extra.empty() && changed.empty(); }
};

EntryComparison CompareEntries(const EntryMap& index, const EntryMap& archive);

}  // namespace tvhinfo
