// The records of an archive's central directory as the archive stores them
// (StoredInfo: name, comment, DOS time, attributes, sizes), read in one walk
// of the directory alone, for the stored names and infos of a package's
// items. Made once and never changed after, so any number of threads may
// read one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "package/PackageState.h"
#include "tvhmaker/Package.h"

namespace morvanelib::detail {

class StoredItems {
 public:
  // Reads the records of `package`'s central directory: Ok, or ReadFailed.
  // Holds no more than the directory's bytes. Raises std::bad_alloc.
  static PackageResult Read(const PackageState& package, std::unique_ptr<const StoredItems>& items);

  // The record of the entry whose central header is at `centralHeaderOffset`
  // (as the archive counts offsets), or null.
  const StoredInfo* At(uint64_t centralHeaderOffset) const;

 private:
  std::vector<uint64_t> offsets_;  // ascending, as the walk meets them
  std::vector<StoredInfo> infos_;  // [i] for offsets_[i]
  std::string text_;               // the names and comments, each with a NUL after it
};

}  // namespace morvanelib::detail
