#include <gtest/gtest.h>

#include "app/TvhInfoCompare.h"

namespace tvhinfo {
namespace {

TEST(CompareTest, MissingExtraAndChanged) {
  EntryMap index;
  index[u"same"] = {0, 1, 100};
  index[u"gone"] = {1, 2, 150};
  index[u"resized"] = {2, 3, 200};
  index[u"Capital"] = {3, 4, 250};  // never found by a lower-cased lookup
  EntryMap archive;
  archive[u"same"] = {0, 1, 100};
  archive[u"resized"] = {1, 30, 150};
  archive[u"new"] = {2, 5, 210};
  archive[u"capital"] = {3, 4, 250};

  const EntryComparison result = CompareEntries(index, archive);
  EXPECT_FALSE(result.Agree());
  ASSERT_EQ(result.missing.size(), 2u);
  EXPECT_EQ(result.missing[0].key, u"new");
  EXPECT_EQ(result.missing[1].key, u"capital");
  ASSERT_EQ(result.extra.size(), 2u);
  EXPECT_EQ(result.extra[0].key, u"gone");
  EXPECT_EQ(result.extra[1].key, u"Capital");
  ASSERT_EQ(result.changed.size(), 1u);
  EXPECT_EQ(result.changed[0].name, u"resized");
  EXPECT_EQ(result.changed[0].indexed.uncompressedSize, 3);
  EXPECT_EQ(result.changed[0].actual.uncompressedSize, 30);
}

TEST(CompareTest, EachFieldCounts) {
  const morvanelib::ZIPENTRYSMALL base{1, 2, 3};
  for (const morvanelib::ZIPENTRYSMALL other : {morvanelib::ZIPENTRYSMALL{9, 2, 3}, morvanelib::ZIPENTRYSMALL{1, 9, 3},
                                               morvanelib::ZIPENTRYSMALL{1, 2, 9}}) {
    EntryMap index;
    index[u"x"] = base;
    EntryMap archive;
    archive[u"x"] = other;
    EXPECT_EQ(CompareEntries(index, archive).changed.size(), 1u);
  }
  EntryMap same;
  same[u"x"] = base;
  EXPECT_TRUE(CompareEntries(same, same).Agree());
  EXPECT_TRUE(CompareEntries(EntryMap(), EntryMap()).Agree());
}

}  // namespace
}  // namespace tvhinfo
