/*
 * Builds a StoredItems from one listing of the package's central directory, storing each record's
 * fields, its central header offset and its name and comment packed into one string. At then finds
 * a record by that offset with a binary search.
 */
#include "package/StoredItems.h"

#include <algorithm>
#include <new>

namespace morvanelib::detail {

PackageResult StoredItems::Read(const PackageState& package, std::unique_ptr<const StoredItems>& items) {
  auto read = std::make_unique<StoredItems>();
  // Where each name and comment starts in text_, until text_ stops growing.
  struct Place {
    size_t name, nameLength, comment, commentLength;
  };
  std::vector<Place> places;
  const PackageResult listed = package.List(
      [&](const ArchiveItem& item) {
        if (item.problem == ArchiveItemProblem::CentralHeaderUnreadable) return false;
        // Positions, not views, are kept here because appending to text_ may move its buffer; the
        // views are made only after the listing ends.
        Place place{read->text_.size(), item.storedName.size(), 0, item.comment.size()};
        read->text_.append(item.storedName).push_back('\0');
        place.comment = read->text_.size();
        read->text_.append(item.comment).push_back('\0');
        places.push_back(place);
        read->offsets_.push_back(item.centralHeaderOffset);
        StoredInfo info;
        info.size = item.size;
        info.compressedSize = item.compressedSize;
        info.localHeaderOffset = item.localHeaderOffset;
        info.crc32 = item.crc32;
        info.externalAttributes = item.externalAttributes;
        info.method = item.method;
        info.flags = item.flags;
        info.versionMadeBy = item.versionMadeBy;
        info.dosTime = item.dosTime;
        info.dosDate = item.dosDate;
        read->infos_.push_back(info);
        return true;
      },
      ListingReads{/*localHeaders=*/false, /*comments=*/true});
  // Running out of memory during the listing is raised as std::bad_alloc rather than returned.
  if (listed == PackageResult::OutOfMemory) throw std::bad_alloc();
  if (listed != PackageResult::Ok) return listed;
  const std::string_view text(read->text_);
  for (size_t i = 0; i < places.size(); ++i) {
    // For a first item named "a" with comment "x", text_ is "a\0x\0": the name is at 0, length 1,
    // and the comment at 2, length 1.
    read->infos_[i].name = text.substr(places[i].name, places[i].nameLength);
    read->infos_[i].comment = text.substr(places[i].comment, places[i].commentLength);
  }
  // items is set only on success; any other result leaves it as it was.
  items = std::move(read);
  return PackageResult::Ok;
}

const StoredInfo* StoredItems::At(uint64_t centralHeaderOffset) const {
  // lower_bound depends on offsets_ being ascending.
  const auto found = std::lower_bound(offsets_.begin(), offsets_.end(), centralHeaderOffset);
  if (found == offsets_.end() || *found != centralHeaderOffset) return nullptr;
  return &infos_[static_cast<size_t>(found - offsets_.begin())];
}

}  // namespace morvanelib::detail
