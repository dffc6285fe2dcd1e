// The package object: Open's dispatch between the two routes, Close, and the
// ZIP route's walk, index load and save.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "libarchive/LibArchive.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ZipWriter.h"

namespace morvanelib {
namespace {

using testsupport::BuildZip;
using testsupport::LayOutZip;
using testsupport::StoredEntry;
using testsupport::TempFiles;
using testsupport::U16Path;
using testsupport::ZipArchivePlan;

struct Row {
  std::u16string key;
  int32_t index;
  int32_t size;
  uint32_t offset;
  bool operator==(const Row&) const = default;
};

std::vector<Row> Rows(const LibArchive& archive) {
  std::vector<Row> rows;
  for (const auto& e : archive.zipEntries)
    rows.push_back({std::u16string(e.key), e.value.index, e.value.uncompressedSize, e.value.centralHeaderOffset});
  return rows;
}

std::string OneItemZip() {
  ZipArchivePlan plan;
  plan.entries = {StoredEntry("a", "1")};
  return BuildZip(plan);
}

std::string ItemTablePackage() {
  std::string trailer = "tbl;4";
  trailer.resize(30, '\0');
  return std::string("DATAa;1;2") + '\0' + trailer;
}

class LibArchiveTest : public ::testing::Test {
 protected:
  std::u16string Write(const std::string& name, const std::string& bytes) const {
    return U16Path(files.Write(name, bytes));
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(files.Root() / name); }
  std::string Read(const std::string& name) const {
    std::ifstream in(files.Root() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempFiles files;
};

TEST_F(LibArchiveTest, UnopenedObjectClosesCleanly) {
  LibArchive archive(u"nothing.zip");
  EXPECT_EQ(archive.kind, LibArchiveKind::None);
  archive.Close();
  archive.Close();
  EXPECT_EQ(archive.zipHandle, nullptr);
  LibArchive nullPath(nullptr);
  EXPECT_TRUE(nullPath.path.IsNull());
  EXPECT_EQ(nullPath.Open(), kResultFail);
}

TEST_F(LibArchiveTest, PathIsCopiedUpToItsFirstNul) {
  const std::u16string withNul(u"a.zip\0b.zip", 11);
  LibArchive archive(withNul.c_str());
  EXPECT_EQ(archive.path.View(), u"a.zip");
}

TEST_F(LibArchiveTest, ZipRouteWalksSavesAndKeepsTheArchiveOpen) {
  ZipArchivePlan plan;
  plan.entries = {StoredEntry("Images/Back.PNG", "0123456789"), StoredEntry("dir/", ""),
                  StoredEntry("C:\\themes\\a.png", "xy")};
  plan.entries[1].centralExtra = "EXTRA";
  plan.entries[1].comment = "comment";
  const auto layout = LayOutZip(plan);
  LibArchive archive(Write("three.zip", layout.bytes).c_str());
  ASSERT_EQ(archive.Open(), 0);
  EXPECT_EQ(archive.kind, LibArchiveKind::Zip);
  EXPECT_NE(archive.zipHandle, nullptr);
  const std::vector<Row> expected = {{u"images/back.png", 0, 10, layout.directoryOffset},
                                     {u"dir/", 1, 0, layout.directoryOffset + 46 + 15},
                                     {u"themes\\a.png", 2, 2, layout.directoryOffset + 46 + 15 + 46 + 4 + 5 + 7}};
  EXPECT_EQ(Rows(archive), expected);
  EXPECT_TRUE(Exists("three.tvh"));
  EXPECT_EQ(archive.tableItems.Count(), 0u);

  archive.Close();
  EXPECT_EQ(archive.zipHandle, nullptr);
  archive.Close();
  EXPECT_EQ(archive.kind, LibArchiveKind::Zip);
  EXPECT_EQ(Rows(archive), expected);  // entries survive the close and can still be saved
  EXPECT_EQ(archive.SaveLoadIndex(true), 0);

  // The next open loads what was saved instead of walking.
  LibArchive again(Write("three.zip", layout.bytes).c_str());
  ASSERT_EQ(again.Open(), 0);
  EXPECT_EQ(Rows(again), expected);
}

TEST_F(LibArchiveTest, IndexFileIsTrustedWithoutLookingAtTheArchive) {
  const std::string zip = OneItemZip();
  files.Write("t.tvh", "");  // zero bytes: an archive with no items
  LibArchive archive(Write("t.zip", zip).c_str());
  ASSERT_EQ(archive.Open(), 0);
  EXPECT_EQ(archive.zipEntries.Count(), 0u);
  EXPECT_EQ(Read("t.tvh"), "");
}

TEST_F(LibArchiveTest, WalkSkipsItemsThatFailAndKeepsFirstPlaceForRepeatedKeys) {
  ZipArchivePlan plan;
  plan.entries = {StoredEntry("Dir/Readme.TXT", "1"), StoredEntry("bad", "22"), StoredEntry("x", "333"),
                  StoredEntry("dir/readme.txt", "4444")};
  plan.entries[1].local.crc32 = 0xDEADBEEF;
  const auto layout = LayOutZip(plan);
  LibArchive archive(Write("w.zip", layout.bytes).c_str());
  ASSERT_EQ(archive.Open(), 0);
  EXPECT_EQ(Rows(archive), (std::vector<Row>{{u"dir/readme.txt", 3, 4, layout.centralHeaderOffsets[3]},
                                             {u"x", 2, 3, layout.centralHeaderOffsets[2]}}));
}

TEST_F(LibArchiveTest, EmptyArchiveSavesAnEmptyIndex) {
  LibArchive archive(Write("e.zip", BuildZip({})).c_str());
  ASSERT_EQ(archive.Open(), 0);
  EXPECT_EQ(archive.zipEntries.Count(), 0u);
  EXPECT_TRUE(Exists("e.tvh"));
  EXPECT_EQ(Read("e.tvh"), "");
}

TEST_F(LibArchiveTest, NotAZipFallsBackToTheItemTable) {
  LibArchive archive(Write("lib.pkg", ItemTablePackage()).c_str());
  archive.zipEntries[u"left"] = {1, 2, 3};
  ASSERT_EQ(archive.Open(), 0);
  EXPECT_EQ(archive.kind, LibArchiveKind::Table);
  EXPECT_EQ(archive.zipHandle, nullptr);
  ASSERT_EQ(archive.tableItems.Count(), 1u);
  EXPECT_EQ(archive.zipEntries.Count(), 1u);  // a failed ZIP route leaves the map as it was

  // A second Open with the table loaded: the ZIP route fails again, and 1.
  EXPECT_EQ(archive.Open(), 1);
  EXPECT_EQ(archive.kind, LibArchiveKind::Table);
  EXPECT_EQ(archive.tableItems.Count(), 1u);

  archive.Close();  // for the kind Table, Close empties the item table
  EXPECT_EQ(archive.tableItems.Count(), 0u);
}

TEST_F(LibArchiveTest, NeitherKindReportsTheItemTableFailure) {
  LibArchive missing(U16Path(files.Root() / "absent.zip").c_str());
  EXPECT_EQ(missing.Open(), kResultFail);
  EXPECT_EQ(missing.kind, LibArchiveKind::Table);
  LibArchive far(Write("far.pkg", std::string(70, 'x') + "tbl;999" + std::string(23, ' ')).c_str());
  EXPECT_EQ(far.Open(), kResultOutOfMemory);
  EXPECT_FALSE(Exists("absent.tvh"));
  EXPECT_FALSE(Exists("far.tvh"));
}

TEST_F(LibArchiveTest, SecondOpenAfterTheZipRouteDoesNotLeakTheArchive) {
  LibArchive archive(Write("z.zip", OneItemZip()).c_str());
  ASSERT_EQ(archive.Open(), 0);
  ASSERT_EQ(archive.Open(), 0);
  EXPECT_EQ(archive.kind, LibArchiveKind::Zip);
  EXPECT_NE(archive.zipHandle, nullptr);
}

}  // namespace
}  // namespace morvanelib
