// Compares the entries an index file holds with those a walk of the archive
// gives. The differences are counted up front and visited on request, each
// kind in its own pass over the maps, so that nothing but the two maps is
// held however many entries differ.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "app/TvhInfoArchive.h"

namespace tvhinfo {

class EntryComparison {
 public:
  // Both maps must outlive the comparison.
  EntryComparison(const EntryMap& index, const EntryMap& archive);

  size_t Missing() const { return missing_; }  // in the archive, not in the index
  size_t Extra() const { return extra_; }      // in the index, not in the archive
  size_t Changed() const { return changed_; }  // under both, with other values
  bool Agree() const { return missing_ == 0 && extra_ == 0 && changed_ == 0; }

  // Archive order.
  void ForEachMissing(const std::function<void(const EntryMap::Entry&)>& visit) const;
  // Index order.
  void ForEachExtra(const std::function<void(const EntryMap::Entry&)>& visit) const;
  // Archive order: the name, what the index file says, what the archive says.
  void ForEachChanged(const std::function<void(std::u16string_view name, const morvanelib::ZIPENTRYSMALL& indexed,
                                               const morvanelib::ZIPENTRYSMALL& actual)>& visit) const;

 private:
  const EntryMap& index_;
  const EntryMap& archive_;
  size_t missing_ = 0;
  size_t extra_ = 0;
  size_t changed_ = 0;
};

}  // namespace tvhinfo
