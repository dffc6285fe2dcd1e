#include "app/TvhInfoCompare.h"

namespace tvhinfo {
namespace {

bool SameValue(const morvanelib::ZIPENTRYSMALL& a, const morvanelib::ZIPENTRYSMALL& b) {
  return a.index == b.index && a.uncompressedSize == b.uncompressedSize &&
         a.centralHeaderOffset == b.centralHeaderOffset;
}

}  // namespace

EntryComparison CompareEntries(const EntryMap& index, const EntryMap& archive) {
  EntryComparison result;
  for (const auto& entry : archive) {
    const morvanelib::ZIPENTRYSMALL* indexed = index.Find(entry.key);
    if (!indexed) {
      result.missing.push_back(entry);
    } else if (!SameValue(*indexed, entry.value)) {
      result.changed.push_back({std::u16string(entry.key), *indexed, entry.value});
    }
  }
  for (const auto& entry : index) {
    if (!archive.Find(entry.key)) result.extra.push_back(entry);
  }
  return result;
}

}  // namespace tvhinfo
