// The index file: its path, the save, and the load with every way a file can
// end early or lie about its lengths.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "index/IndexPath.h"
#include "libarchive/LibArchive.h"
#include "platform/LittleEndian.h"
#include "platform/Text.h"
#include "tests/support/TempFiles.h"
#include "tests/support/TestBytes.h"

namespace morvanelib {
namespace {

using testsupport::TempFiles;
using testsupport::U16Path;

struct Record {
  std::u16string name;
  ZIPENTRYSMALL value;
};

// One index record as the helper lays it out, built from the three values that operator==
// compares.
std::string Encode(const std::u16string& name, const ZIPENTRYSMALL& v) {
  return testsupport::IndexRecordBytes(name, v.index, v.uncompressedSize, v.centralHeaderOffset);
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<Record> Entries(const LibArchive& archive) {
  std::vector<Record> out;
  for (const auto& e : archive.zipEntries) out.push_back({std::u16string(e.key), e.value});
  return out;
}

// Equality over the same three fields Encode writes, so whole record lists can be compared with
// EXPECT_EQ.
bool operator==(const ZIPENTRYSMALL& a, const ZIPENTRYSMALL& b) {
  return a.index == b.index && a.uncompressedSize == b.uncompressedSize &&
         a.centralHeaderOffset == b.centralHeaderOffset;
}
bool operator==(const Record& a, const Record& b) { return a.name == b.name && a.value == b.value; }

class IndexFileTest : public ::testing::Test {
 protected:
  std::filesystem::path Package() const { return files.Root() / "theme.zip"; }
  std::filesystem::path Index() const { return files.Root() / "theme.tvh"; }
  // Each call gives a new LibArchive for the same package path, so a reload starts from an empty
  // map.
  LibArchive Archive() const { return LibArchive(U16Path(Package()).c_str()); }

  // Loads `bytes` as the index file and returns the result.
  int32_t Load(LibArchive& archive, const std::string& bytes) const {
    files.Write("theme.tvh", bytes);
    // With false, SaveLoadIndex loads the index file into the map; with true, it saves the map.
    return archive.SaveLoadIndex(false);
  }

  TempFiles files;
};

TEST(IndexPathTest, OnlyADotInTheFileNameCounts) {
  // Whether "themes.old\\blue" has a dot in its file name depends on the platform treating a
  // backslash as a separator.
  const bool backslashSeparates = platform::IsPathSeparator(u'\\');
  struct Case {
    std::u16string package;
    std::optional<std::u16string> index;
  };
  // Only a dot in the last path component counts. The extension after it is replaced by "tvh", and
  // a package already ending in .tvh in any case gets no index. For example, "theme.tvh2" gives
  // "theme.tvh" and "dir/blue." gives "dir/blue.tvh".
  const std::vector<Case> cases = {
      {u"themes/blue.zip", u"themes/blue.tvh"},
      {u"themes/blue.dark.zip", u"themes/blue.dark.tvh"},
      {u"dir/blue.", u"dir/blue.tvh"},
      {u"a.b/c.d.zip", u"a.b/c.d.tvh"},
      {u"themes.old/blue", std::nullopt},
      {u"./blue", std::nullopt},
      {u"blue", std::nullopt},
      {u"dir/", std::nullopt},
      {u"", std::nullopt},
      {u".zip", u".tvh"},
      {u"theme.tvh", std::nullopt},
      {u"theme.TVH", std::nullopt},
      {u"theme.tVh", std::nullopt},
      {u"theme.tvh2", u"theme.tvh"},
      {u"themes.old\\blue", backslashSeparates ? std::nullopt : std::optional<std::u16string>(u"themes.tvh")},
      {u"C:blue", std::nullopt},
      {u"C:theme.zip", u"C:theme.tvh"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IndexPathFor(c.package), c.index) << std::string(c.package.begin(), c.package.end());
  }
}

TEST_F(IndexFileTest, SaveWritesLowerCaseNamesInInsertionOrderAndKeepsTheMap) {
  LibArchive archive = Archive();
  archive.zipEntries[u"Images/Back.PNG"] = {0, 10, 100};
  // Only ASCII capitals are lowered in the saved name; U+00C4 is written as it is.
  archive.zipEntries[u"\u00C4rger"] = {1, 20, 200};  // capitals outside ASCII stay
  archive.zipEntries[u""] = {2, 0, 300};
  ASSERT_EQ(archive.SaveLoadIndex(true), 0);
  EXPECT_EQ(ReadAll(Index()), Encode(u"images/back.png", {0, 10, 100}) + Encode(u"\u00C4rger", {1, 20, 200}) +
                                  Encode(u"", {2, 0, 300}));
  // The save lowers names only in the file; the map keeps the key it was given.
  EXPECT_NE(archive.zipEntries.Find(u"Images/Back.PNG"), nullptr);

  LibArchive reloaded = Archive();
  ASSERT_EQ(reloaded.SaveLoadIndex(false), 0);
  EXPECT_EQ(Entries(reloaded), (std::vector<Record>{{u"images/back.png", {0, 10, 100}},
                                                    {u"\u00C4rger", {1, 20, 200}},
                                                    {u"", {2, 0, 300}}}));
}

TEST_F(IndexFileTest, KeysDifferingInCaseGiveTwoRecordsAndTheLaterWinsOnLoad) {
  LibArchive archive = Archive();
  archive.zipEntries[u"A"] = {0, 1, 1};
  archive.zipEntries[u"a"] = {1, 2, 2};
  ASSERT_EQ(archive.SaveLoadIndex(true), 0);
  // "A" and "a" are two keys in the map but both are written as "a". The load stores them in
  // order, so the second value {1, 2, 2} replaces the first.
  EXPECT_EQ(ReadAll(Index()), Encode(u"a", {0, 1, 1}) + Encode(u"a", {1, 2, 2}));
  ASSERT_EQ(archive.SaveLoadIndex(false), 0);
  EXPECT_EQ(Entries(archive), (std::vector<Record>{{u"a", {1, 2, 2}}}));
}

TEST_F(IndexFileTest, LargeIndexRoundTripsAcrossReadAndWriteBlocks) {
  // Thousands of records of every name length up to 300 units, so that
  // records straddle the blocks the save and the load work in, and names
  // longer than a block (one over 200,000 units).
  LibArchive archive = Archive();
  std::string expected;
  std::vector<Record> records;
  for (int i = 0; i < 12000; ++i) {
    // Name lengths run from 0 to 300 units before the '/' and a unit unique to i. Two names of
    // 70,000 and 200,001 units are larger than any single block.
    std::u16string name(static_cast<size_t>(i % 301), static_cast<char16_t>(u'A' + i % 26));
    name += std::u16string(u"/") + static_cast<char16_t>(0x100 + i);  // unique
    if (i == 5000) name = std::u16string(70'000, u'L');
    if (i == 9000) name = std::u16string(200'001, u'M');
    // The negative second value checks that signed fields survive the round trip.
    const ZIPENTRYSMALL value{i, -i, static_cast<uint32_t>(i) * 7919u};
    archive.zipEntries[name] = value;
    std::u16string lower = name;
    platform::AsciiLowerCase(lower);
    expected += Encode(lower, value);
    records.push_back({lower, value});
  }
  ASSERT_EQ(archive.SaveLoadIndex(true), 0);
  ASSERT_EQ(ReadAll(Index()), expected);

  LibArchive reloaded = Archive();
  ASSERT_EQ(reloaded.SaveLoadIndex(false), 0);
  EXPECT_EQ(Entries(reloaded), records);
}

// Saving an empty map leaves an empty index file rather than keeping the old record.
TEST_F(IndexFileTest, EmptyMapTruncatesAnExistingIndex) {
  files.Write("theme.tvh", Encode(u"old", {1, 2, 3}));
  LibArchive archive = Archive();
  ASSERT_EQ(archive.SaveLoadIndex(true), 0);
  EXPECT_EQ(ReadAll(Index()), "");
}

TEST_F(IndexFileTest, LoadOfAFileCutAtEveryLength) {
  const std::string full = Encode(u"ab", {1, 2, 3}) + Encode(u"c", {4, 5, 6});
  // The first record is 4 length bytes, 4 bytes for the two UTF-16 units of "ab", and 12 value
  // bytes, so it ends at 20.
  const size_t firstEnd = 4 + 4 + 12;
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    LibArchive archive = Archive();
    ASSERT_EQ(Load(archive, full.substr(0, cut)), 0) << cut;
    std::vector<Record> expected;
    // A record is stored once its name is whole and a byte of its value came;
    // missing value bytes read as zero.
    const auto partial = [&](const std::string& record, size_t have) {
      unsigned char value[12] = {};
      // The value starts after the name; value bytes not yet present stay zero.
      const size_t nameEnd = record.size() - 12;
      for (size_t i = nameEnd; i < have; ++i) value[i - nameEnd] = static_cast<unsigned char>(record[i]);
      return ZIPENTRYSMALL{static_cast<int32_t>(platform::LoadU32LE(value)),
                           static_cast<int32_t>(platform::LoadU32LE(value + 4)), platform::LoadU32LE(value + 8)};
    };
    // The name of "ab" is whole at 8 bytes, so a cut of 9 or more stores it. For example, a cut of
    // 9 has one value byte, which becomes the low byte of index, with everything else zero.
    if (cut > firstEnd - 12) expected.push_back({u"ab", partial(full.substr(0, firstEnd), std::min(cut, firstEnd))});
    // The second record starts at 20 and its name ends at 26 (38 - 12), so it appears only for
    // cuts from 27 to 38.
    if (cut > full.size() - 12) expected.push_back({u"c", partial(full.substr(firstEnd), cut - firstEnd)});
    EXPECT_EQ(Entries(archive), expected) << cut;
  }
}

TEST_F(IndexFileTest, NameLengthEdgeCases) {
  // A whole record before each tail shows that a bad tail keeps what was already loaded.
  const std::string first = Encode(u"kept", {7, 7, 7});
  struct Case {
    const char* what;
    std::string tail;
    int32_t result;
    std::vector<Record> records;
  };
  const std::vector<Case> cases = {
      {"odd length drops the last byte", testsupport::U32Bytes(3) + "x\0y" + std::string(12, '\0'), 0,
       {{u"kept", {7, 7, 7}}, {u"x", {0, 0, 0}}}},
      {"a NUL unit ends the key", Encode(std::u16string(u"a\0b", 3), {1, 1, 1}), 0,
       {{u"kept", {7, 7, 7}}, {u"a", {1, 1, 1}}}},
      {"length 0 is an empty key and the load goes on", Encode(u"", {2, 2, 2}) + Encode(u"z", {3, 3, 3}), 0,
       {{u"kept", {7, 7, 7}}, {u"", {2, 2, 2}}, {u"z", {3, 3, 3}}}},
      {"length 0xFFFFFFFF fails", testsupport::U32Bytes(0xFFFFFFFF) + "rest", kResultFail, {{u"kept", {7, 7, 7}}}},
      {"length 0x7FFFFFFE fails", testsupport::U32Bytes(0x7FFFFFFE), kResultFail, {{u"kept", {7, 7, 7}}}},
      {"length 0x7FFFFFFD runs past the end", testsupport::U32Bytes(0x7FFFFFFD) + "ab", 0, {{u"kept", {7, 7, 7}}}},
      {"length past the end is a name cut short", testsupport::U32Bytes(1000) + std::string(20, 'x'), 0, {{u"kept", {7, 7, 7}}}},
      {"no value byte at all", Encode(u"n", {0, 0, 0}).substr(0, 6), 0, {{u"kept", {7, 7, 7}}}},
  };
  for (const Case& c : cases) {
    LibArchive archive = Archive();
    // The result and the map are checked apart, since some cases succeed while storing nothing
    // from the tail.
    EXPECT_EQ(Load(archive, first + c.tail), c.result) << c.what;
    EXPECT_EQ(Entries(archive), c.records) << c.what;
  }
}

TEST_F(IndexFileTest, RefusalsTouchNothing) {
  // A package path without a dot has no index path. Load and save both return 1, leave the map as
  // it was and create no file.
  LibArchive noDot(U16Path(files.Root() / "theme").c_str());
  noDot.zipEntries[u"x"] = {1, 1, 1};
  EXPECT_EQ(noDot.SaveLoadIndex(false), 1);
  EXPECT_EQ(noDot.zipEntries.Count(), 1u);  // untouched
  EXPECT_EQ(noDot.SaveLoadIndex(true), 1);
  EXPECT_TRUE(std::filesystem::is_empty(files.Root()));

  LibArchive missing = Archive();
  missing.zipEntries[u"x"] = {1, 1, 1};
  EXPECT_EQ(missing.SaveLoadIndex(false), 1);
  // A missing index file also returns 1, but the map has already been emptied.
  EXPECT_EQ(missing.zipEntries.Count(), 0u);  // emptied before the open

  LibArchive noDirectory(U16Path(files.Root() / "absent" / "theme.zip").c_str());
  // Saving into a directory that does not exist returns 1.
  EXPECT_EQ(noDirectory.SaveLoadIndex(true), 1);
}

TEST_F(IndexFileTest, FailedSaveLeavesWhatStoodThereAndNoTemporaryFile) {
  // A directory standing where the index should be makes the save fail; the directory and its file
  // survive.
  std::filesystem::create_directory(Index());
  files.Write("theme.tvh/keep", "k");
  LibArchive archive = Archive();
  archive.zipEntries[u"x"] = {1, 1, 1};
  EXPECT_EQ(archive.SaveLoadIndex(true), kResultFail);
  EXPECT_EQ(ReadAll(Index() / "keep"), "k");
  // Only the directory remains in the root, so the failed save left no other file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.Root()), {}), 1);
  EXPECT_EQ(archive.SaveLoadIndex(false), 1);  // a directory is no index
}

}  // namespace
}  // namespace morvanelib
