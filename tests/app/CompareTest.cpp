/*
 * Checks EntryComparison, which sets the entries an index holds against those an archive holds.
 * Keys found only in the archive map count as missing, keys found only in the index map count as
 * extra, and keys in both whose values differ count as changed. List gathers what the three
 * ForEach visitors report, so both the counts and the visited names and values can be checked.
 * Agree holds only when nothing is missing, extra or changed. Keys compare exactly, so a case
 * difference gives one missing and one extra entry.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/TvhInfoCompare.h"

namespace tvhinfo {
namespace {

using morvanelib::ZIPENTRYSMALL;

struct Listed {
  std::vector<std::u16string> missing;
  std::vector<std::u16string> extra;
  std::vector<std::u16string> changed;
  // The indexed and actual values of each changed entry, in the same order as `changed`, so
  // changedValues[i] belongs to changed[i].
  std::vector<std::pair<ZIPENTRYSMALL, ZIPENTRYSMALL>> changedValues;
};

Listed List(const EntryComparison& comparison) {
  Listed out;
  comparison.ForEachMissing([&](const EntryMap::Entry& e) { out.missing.emplace_back(e.key); });
  comparison.ForEachExtra([&](const EntryMap::Entry& e) { out.extra.emplace_back(e.key); });
  comparison.ForEachChanged([&](std::u16string_view name, const ZIPENTRYSMALL& indexed, const ZIPENTRYSMALL& actual) {
    out.changed.emplace_back(name);
    out.changedValues.emplace_back(indexed, actual);
  });
  return out;
}

TEST(CompareTest, MissingExtraAndChanged) {
  EntryMap index;
  index[u"same"] = {0, 1, 100};
  index[u"gone"] = {1, 2, 150};
  index[u"resized"] = {2, 3, 200};
  index[u"Capital"] = {3, 4, 250};  // never found by a lower-cased lookup
  EntryMap archive;
  archive[u"same"] = {0, 1, 100};
  // Index, size and offset all differ from the index's {2, 3, 200}, yet the entry counts as a
  // single change.
  archive[u"resized"] = {1, 30, 150};
  archive[u"new"] = {2, 5, 210};
  archive[u"capital"] = {3, 4, 250};

  const EntryComparison result(index, archive);
  EXPECT_FALSE(result.Agree());
  EXPECT_EQ(result.Missing(), 2u);
  EXPECT_EQ(result.Extra(), 2u);
  EXPECT_EQ(result.Changed(), 1u);
  const Listed listed = List(result);
  // Each list here follows the order in which its keys were put into that map: archive order for
  // missing, index order for extra.
  EXPECT_EQ(listed.missing, (std::vector<std::u16string>{u"new", u"capital"}));
  EXPECT_EQ(listed.extra, (std::vector<std::u16string>{u"gone", u"Capital"}));
  ASSERT_EQ(listed.changed, std::vector<std::u16string>{u"resized"});
  EXPECT_EQ(listed.changedValues[0].first.uncompressedSize, 3);
  EXPECT_EQ(listed.changedValues[0].second.uncompressedSize, 30);
}

TEST(CompareTest, EachFieldCounts) {
  const ZIPENTRYSMALL base{1, 2, 3};
  // Each variant differs from base in one field only, so each of the three fields alone is enough
  // to make a change.
  for (const ZIPENTRYSMALL other : {ZIPENTRYSMALL{9, 2, 3}, ZIPENTRYSMALL{1, 9, 3}, ZIPENTRYSMALL{1, 2, 9}}) {
    EntryMap index;
    index[u"x"] = base;
    EntryMap archive;
    archive[u"x"] = other;
    const EntryComparison comparison(index, archive);
    EXPECT_EQ(comparison.Changed(), 1u);
    EXPECT_EQ(List(comparison).changed.size(), 1u);
  }
  EntryMap same;
  same[u"x"] = base;
  EXPECT_TRUE(EntryComparison(same, same).Agree());
  // Two empty maps agree and have nothing to list.
  EXPECT_TRUE(EntryComparison(EntryMap(), EntryMap()).Agree());
  const Listed none = List(EntryComparison(same, same));
  EXPECT_TRUE(none.missing.empty() && none.extra.empty() && none.changed.empty());
}

}  // namespace
}  // namespace tvhinfo
