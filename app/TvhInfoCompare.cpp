/*
 * Counts how the index's entries differ from the archive's: the constructor walks the archive,
 * looking each key up in the index to count missing and changed entries, then walks the index for
 * extra ones. Each ForEach method repeats its walk, skipping it when its count is zero.
 */
#include "app/TvhInfoCompare.h"

namespace tvhinfo {
namespace {

// Two entries agree when index, uncompressed size and central header offset match; other fields
// are not compared.
bool SameValue(const morvanelib::ZIPENTRYSMALL& a, const morvanelib::ZIPENTRYSMALL& b) {
  return a.index == b.index && a.uncompressedSize == b.uncompressedSize &&
         a.centralHeaderOffset == b.centralHeaderOffset;
}

}  // namespace

EntryComparison::EntryComparison(const EntryMap& index, const EntryMap& archive) : index_(index), archive_(archive) {
  for (const auto& entry : archive) {
    const morvanelib::ZIPENTRYSMALL* indexed = index.Find(entry.key);
    if (!indexed) {
      ++missing_;
    } else if (!SameValue(*indexed, entry.value)) {
      ++changed_;
    }
  }
  // Keys only the index holds are never met in the archive walk, so they need this second pass.
  for (const auto& entry : index) {
    if (!archive.Find(entry.key)) ++extra_;
  }
}

void EntryComparison::ForEachMissing(const std::function<void(const EntryMap::Entry&)>& visit) const {
  // A zero count from construction means the walk would visit nothing, so it is skipped.
  if (missing_ == 0) return;
  for (const auto& entry : archive_) {
    if (!index_.Find(entry.key)) visit(entry);
  }
}

void EntryComparison::ForEachExtra(const std::function<void(const EntryMap::Entry&)>& visit) const {
  if (extra_ == 0) return;
  for (const auto& entry : index_) {
    if (!archive_.Find(entry.key)) visit(entry);
  }
}

void EntryComparison::ForEachChanged(
    const std::function<void(std::u16string_view, const morvanelib::ZIPENTRYSMALL&, const morvanelib::ZIPENTRYSMALL&)>&
        visit) const {
  if (changed_ == 0) return;
  for (const auto& entry : archive_) {
    const morvanelib::ZIPENTRYSMALL* indexed = index_.Find(entry.key);
    if (indexed && !SameValue(*indexed, entry.value)) visit(entry.key, *indexed, entry.value);
  }
}

}  // namespace tvhinfo
