#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/CountedString.h"
#include "platform/NameMap.h"

namespace morvanelib::platform {
namespace {

using namespace std::string_literals;
using Pairs = std::vector<std::pair<std::u16string, int>>;

// A prefix and one more code unit.
std::u16string Key(std::u16string_view prefix, int unit) {
  std::u16string key(prefix);
  key.push_back(static_cast<char16_t>(unit));
  return key;
}

Pairs Contents(const NameMap<int>& map) {
  Pairs pairs;
  for (const auto& entry : map) pairs.emplace_back(entry.key, entry.value);
  return pairs;
}

TEST(NameMapTest, IteratesInFirstInsertionOrderAndOverwriteKeepsPlace) {
  NameMap<int> map;
  map[u"zeta"] = 1;
  map[u"alpha"] = 2;
  map[u"mid"] = 3;
  map[u"alpha"] = 20;  // overwrite: same place, new value
  map[u"Alpha"] = 4;   // case-sensitive: a new key
  map[u""] = 5;        // the empty key is a key like any other
  EXPECT_EQ(Contents(map), (Pairs{{u"zeta", 1}, {u"alpha", 20}, {u"mid", 3}, {u"Alpha", 4}, {u"", 5}}));
  EXPECT_EQ(map.Count(), 5u);
}

TEST(NameMapTest, NewSlotIsValueInitialised) {
  NameMap<int> map;
  EXPECT_EQ(map[u"x"], 0);
  ++map[u"x"];
  ++map[u"x"];
  EXPECT_EQ(*map.Find(u"x"), 2);
}

TEST(NameMapTest, KeyEndsAtFirstNul) {
  NameMap<int> map;
  map[u"ab\0cd"s] = 1;
  map[u"ab\0xy"s] = 2;  // the same key
  EXPECT_EQ(Contents(map), (Pairs{{u"ab", 2}}));
  ASSERT_NE(map.Find(u"ab"), nullptr);
  EXPECT_EQ(*map.Find(u"ab\0zz"s), 2);
  map[u"\0tail"s] = 3;  // cut to the empty key
  EXPECT_EQ(Contents(map), (Pairs{{u"ab", 2}, {u"", 3}}));
}

TEST(NameMapTest, FindLooksUpWithoutInserting) {
  NameMap<int> map;
  EXPECT_EQ(map.Find(u"missing"), nullptr);
  map[u"present"] = 7;
  EXPECT_EQ(map.Find(u"Present"), nullptr);
  EXPECT_EQ(map.Find(u"presen"), nullptr);
  EXPECT_EQ(map.Find(u"present!"), nullptr);
  ASSERT_NE(map.Find(u"present"), nullptr);
  EXPECT_EQ(*map.Find(u"present"), 7);
  EXPECT_EQ(map.Count(), 1u);
}

TEST(NameMapTest, RemoveAllEmptiesAndStartsAfresh) {
  NameMap<int> map;
  for (int i = 0; i < 50; ++i) map[Key(u"k", u'A' + i)] = i;
  map.RemoveAll();
  EXPECT_EQ(map.Count(), 0u);
  EXPECT_EQ(map.begin(), map.end());
  EXPECT_EQ(map.Find(u"kA"), nullptr);
  map[u"kB"] = 1;
  map[u"kA"] = 2;  // order starts over: kA was first before, is second now
  EXPECT_EQ(Contents(map), (Pairs{{u"kB", 1}, {u"kA", 2}}));
  map.RemoveAll();
  map.RemoveAll();  // on an empty map too
  EXPECT_EQ(map.Count(), 0u);
}

TEST(NameMapTest, GrowsToManyKeysKeepingOrderAndLookups) {
  constexpr int kKeys = 100'000;
  NameMap<int> map;
  auto key = [](int i) {
    // Keys alike but for a few units, in non-sorted order, with non-ASCII units.
    const std::string digits = std::to_string((i * 7919) % kKeys);
    std::u16string k = u"dir/\u00E9l\u00E8ve-";
    k.append(digits.begin(), digits.end());
    return k;
  };
  for (int i = 0; i < kKeys; ++i) map[key(i)] = i;
  for (int i = 0; i < kKeys; i += 3) map[key(i)] = -i;  // overwrites do not add or move
  ASSERT_EQ(map.Count(), static_cast<size_t>(kKeys));
  int i = 0;
  for (const auto& entry : map) {
    ASSERT_EQ(entry.key, key(i)) << "position " << i;
    ASSERT_EQ(entry.value, i % 3 == 0 ? -i : i) << "position " << i;
    ++i;
  }
  for (int j = 0; j < kKeys; ++j) {
    const int* value = map.Find(key(j));
    ASSERT_NE(value, nullptr) << j;
    ASSERT_EQ(*value, j % 3 == 0 ? -j : j);
  }
  EXPECT_EQ(map.Find(u"dir/\u00E9l\u00E8ve-100000"), nullptr);
}

TEST(NameMapTest, ReserveKeepsContents) {
  NameMap<int> map;
  map[u"b"] = 1;
  map[u"a"] = 2;
  map.Reserve(1000);
  for (int i = 0; i < 1000; ++i) map[Key(u"n", 0x100 + i)] = i;
  EXPECT_EQ(map.Count(), 1002u);
  EXPECT_EQ(map.begin()->key, u"b");
  EXPECT_EQ(*map.Find(u"a"), 2);
}

TEST(NameMapTest, KeysOfAnyLengthSurviveGrowthAndMoves) {
  // Keys are kept in shared storage: a key longer than a whole storage
  // chunk, many keys filling several chunks, and a move must all leave
  // every key intact.
  NameMap<int> map;
  const std::u16string huge(100'000, u'h');
  map[u"first"] = 1;
  map[huge] = 2;
  for (int i = 0; i < 5000; ++i) map[Key(u"some/rather/long/directory/name/", 0x100 + i)] = i;
  NameMap<int> moved(std::move(map));
  moved[u"after"] = 3;
  map[u"reused"] = 4;  // the moved-from map starts afresh
  EXPECT_EQ(moved.Count(), 5003u);
  EXPECT_EQ(*moved.Find(huge), 2);
  EXPECT_EQ(*moved.Find(Key(u"some/rather/long/directory/name/", 0x100 + 4999)), 4999);
  EXPECT_EQ(moved.begin()->key, u"first");
  EXPECT_EQ(Contents(map), (Pairs{{u"reused", 4}}));
  EXPECT_EQ(moved.Find(u"reused"), nullptr);
}

TEST(NameMapFillerTest, GivesTheMapThatDirectInsertionGives) {
  // Overwrites (next to each other and far apart), keys cut at a NUL, the
  // empty key, and enough keys to grow the map while pairs are pending.
  std::vector<std::pair<std::u16string, int>> pairs = {
      {u"a", 1}, {u"a", 2}, {u"b\0tail"s, 3}, {u"b", 4}, {u"", 5}, {u"\0"s, 6}};
  for (int i = 0; i < 3000; ++i) pairs.emplace_back(Key(u"k", 0x100 + i % 2000), i);
  pairs.emplace_back(u"a", 7);

  NameMap<int> direct;
  for (const auto& [key, value] : pairs) direct[key] = value;
  NameMap<int> filled;
  NameMapFiller<int> filler(filled);
  for (const auto& [key, value] : pairs) filler.Set(key, value);
  // The newest pair waits for the next Set or for Finish.
  EXPECT_EQ(filled.Find(u"a") ? *filled.Find(u"a") : 0, 2);
  filler.Finish();
  filler.Finish();  // a second Finish stores nothing again
  EXPECT_EQ(Contents(filled), Contents(direct));
  EXPECT_EQ(*filled.Find(u"a"), 7);
}

TEST(NameMapFillerTest, KeysDecodedIntoTheMapsStorageMixWithCopiedOnes) {
  // Keys written into the map's own storage (repeated ones too, whose room
  // then stays unused) and copied keys, over many chunks and growths, with
  // the empty key.
  NameMap<int> direct;
  NameMap<int> filled;
  NameMapFiller<int> filler(filled);
  for (int i = 0; i < 40'000; ++i) {
    const std::u16string key = i % 7 == 0 ? std::u16string() : Key(u"dir/item_with_a_longer_name_", 0x100 + i % 30'000);
    direct[key] = i;
    if (i % 3 == 0) {
      filler.Set(key, i);
    } else {
      char16_t* room = filler.NextKeyRoom(key.size());
      std::copy(key.begin(), key.end(), room);
      filler.SetNextStored(std::u16string_view(room, key.size()), i);
    }
  }
  filler.Finish();
  EXPECT_EQ(Contents(filled), Contents(direct));
  EXPECT_EQ(*filled.Find(Key(u"dir/item_with_a_longer_name_", 0x100 + 5)), 30'005);
}

TEST(NameMapFillerTest, KeysWrittenInPlaceAreCutAtNul) {
  NameMap<int> map;
  NameMapFiller<int> filler(map);
  filler.NextKey() = u"one\0two"s;
  filler.SetNext(1);
  filler.NextKey() = u"three";
  filler.SetNext(3);
  filler.Finish();
  EXPECT_EQ(Contents(map), (Pairs{{u"one", 1}, {u"three", 3}}));
}

TEST(CountedStringTest, NullIsNotEmpty) {
  const CountedString byDefault;
  const CountedString fromNull = CountedString::FromWide(static_cast<const char16_t*>(nullptr));
  const CountedString empty = CountedString::FromWide(u"");
  for (const CountedString* s : {&byDefault, &fromNull}) {
    EXPECT_TRUE(s->IsNull());
    EXPECT_EQ(s->CStr(), nullptr);
    EXPECT_TRUE(s->View().empty());
  }
  EXPECT_FALSE(empty.IsNull());
  ASSERT_NE(empty.CStr(), nullptr);
  EXPECT_EQ(empty.CStr()[0], u'\0');
  EXPECT_TRUE(empty.View().empty());
}

TEST(CountedStringTest, CopiesUpToFirstNul) {
  const char16_t buffer[] = u"ab\0cd";
  EXPECT_EQ(CountedString::FromWide(buffer).View(), u"ab");
  EXPECT_EQ(CountedString::FromWide(std::u16string_view(buffer, 5)).View(), u"ab");
  const CountedString leadingNul = CountedString::FromWide(u"\0x"s);
  EXPECT_FALSE(leadingNul.IsNull());
  EXPECT_EQ(leadingNul.View(), u"");
  // The text is copied, not referenced.
  std::u16string source = u"C:\\themes\\blue.zip";
  const CountedString copy = CountedString::FromWide(source);
  source.assign(source.size(), u'x');
  EXPECT_EQ(copy.View(), u"C:\\themes\\blue.zip");
  EXPECT_EQ(copy.CStr()[copy.View().size()], u'\0');
}

TEST(CountedStringTest, CopiesShareOneTextThatOutlivesTheOriginal) {
  auto original = std::make_unique<CountedString>(CountedString::FromWide(u"shared"));
  const CountedString copy = *original;
  CountedString assigned;
  assigned = copy;
  EXPECT_EQ(copy.CStr(), original->CStr());
  EXPECT_EQ(assigned.CStr(), original->CStr());
  original.reset();
  EXPECT_EQ(copy.View(), u"shared");
  EXPECT_EQ(assigned.View(), u"shared");
}

TEST(CountedStringTest, FromAnsiConvertsTheCodePage) {
  const CountedString s = CountedString::FromAnsi("caf\xE9 \x80");
  EXPECT_FALSE(s.IsNull());
  EXPECT_EQ(s.View(), u"caf\u00E9 \u20AC");
  EXPECT_FALSE(CountedString::FromAnsi("").IsNull());
}

}  // namespace
}  // namespace morvanelib::platform
