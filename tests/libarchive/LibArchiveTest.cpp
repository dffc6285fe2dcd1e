// The package object: Open's dispatch between the two routes, Close, and the
// ZIP route's walk, index load and save.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "libarchive/LibArchive.h"
#include "platform/LittleEndian.h"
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

// One zipEntries element flattened into plain fields, so whole entry lists compare with == and
// print on failure. The defaulted operator== compares all four fields.
struct Row {
  std::u16string key;
  int32_t index;
  int32_t size;
  uint32_t offset;
  bool operator==(const Row&) const = default;
};

// Lists the rows in the map's own iteration order, so the expected vectors also check that order.
// The order is the walk's, with a repeated key staying where it first appeared.
std::vector<Row> Rows(const LibArchive& archive) {
  std::vector<Row> rows;
  for (const auto& e : archive.zipEntries)
    rows.push_back({std::u16string(e.key), e.value.index, e.value.uncompressedSize, e.value.centralHeaderOffset});
  return rows;
}

// Index file bytes for `rows`, written out field by field.
std::string IndexBytes(const std::vector<Row>& rows) {
  std::string out;
  const auto put = [&out](uint32_t value) {
    unsigned char bytes[4];
    platform::StoreU32LE(bytes, value);
    out.append(reinterpret_cast<const char*>(bytes), 4);
  };
  // Each row is a 4-byte little-endian byte length of the key, then the key's UTF-16 units low
  // byte first, then index, size and offset as 4-byte little-endian values. For example, u"x"
  // takes 4 + 2 + 12 = 18 bytes.
  for (const Row& row : rows) {
    // The length counts bytes, not UTF-16 units, so a 9-unit key writes 18.
    put(static_cast<uint32_t>(row.key.size() * 2));
    for (const char16_t unit : row.key) {
      out.push_back(static_cast<char>(unit & 0xFF));
      out.push_back(static_cast<char>(unit >> 8));
    }
    put(static_cast<uint32_t>(row.index));
    put(static_cast<uint32_t>(row.size));
    put(row.offset);
  }
  return out;
}

std::string OneItemZip() {
  ZipArchivePlan plan;
  plan.entries = {StoredEntry("a", "1")};
  return BuildZip(plan);
}

// 40 bytes that do not form a ZIP: "DATAa;1;2", a NUL, and a 30-byte trailer that starts "tbl;4"
// and is padded with NULs. Open reads it as an item table holding one item.
std::string ItemTablePackage() {
  std::string trailer = "tbl;4";
  trailer.resize(30, '\0');
  return std::string("DATAa;1;2") + '\0' + trailer;
}

class LibArchiveTest : public ::testing::Test {
 protected:
  // Writes the bytes under the temporary root and returns the path as UTF-16, the form LibArchive
  // takes. Exists and Read look at files beside it, such as the .tvh index written next to a .zip.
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
  // Constructing opens nothing, so kind stays None and Close, even when repeated, has no handle to
  // release.
  LibArchive archive(u"nothing.zip");
  EXPECT_EQ(archive.kind, LibArchiveKind::None);
  archive.Close();
  archive.Close();
  EXPECT_EQ(archive.zipHandle, nullptr);
  // A null path stays null rather than becoming empty, and Open fails on it with kResultFail.
  LibArchive nullPath(nullptr);
  EXPECT_TRUE(nullPath.path.IsNull());
  EXPECT_EQ(nullPath.Open(), kResultFail);
}

TEST_F(LibArchiveTest, PathIsCopiedUpToItsFirstNul) {
  // The 11 units hold an embedded NUL, and only the 5 units before it reach the path.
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
  // Each expected offset adds the previous central header's 46 fixed bytes plus its name, extra
  // and comment. The second is 46 + 15 for "Images/Back.PNG". The third adds 46 + 4 for "dir/",
  // then 5 + 7 for its extra and comment. Keys are lower-cased, and "C:\\" is dropped while the
  // inner backslash stays.
  const std::vector<Row> expected = {{u"images/back.png", 0, 10, layout.directoryOffset},
                                     {u"dir/", 1, 0, layout.directoryOffset + 46 + 15},
                                     {u"themes\\a.png", 2, 2, layout.directoryOffset + 46 + 15 + 46 + 4 + 5 + 7}};
  EXPECT_EQ(Rows(archive), expected);
  // The walk writes its index beside the archive: three.zip gives three.tvh.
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

TEST_F(LibArchiveTest, OffsetsBehindAStubAreTheArchivesOwn) {
  // Bytes before the archive (a program stub) are not counted in the central
  // header offsets unless the archive's stored offsets count them, as those
  // of a self-extractor adjusted for its stub do. The index file holds the
  // same offsets, and a load gives them back without looking at the archive.
  struct Case {
    const char* what;
    size_t stub;
    bool offsetsIncludeStub;
  };
  const Case cases[] = {
      {"no stub", 0, false},
      {"1,000-byte stub, offsets without it", 1000, false},
      {"1,000-byte stub, offsets with it", 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZipArchivePlan plan;
    plan.stub.assign(c.stub, '\0');
    if (c.stub >= 2) plan.stub.replace(0, 2, "MZ");
    plan.offsetsIncludeStub = c.offsetsIncludeStub;
    plan.entries = {StoredEntry("Theme.ini", "[theme]"), StoredEntry("images/", ""), StoredEntry("b.png", "PNG")};
    const auto layout = LayOutZip(plan);
    // With a 1,000-byte stub that the stored offsets count, each expected offset is the layout's
    // offset plus 1,000. In the other two cases the layout's offsets stand unchanged.
    const uint32_t bias = c.offsetsIncludeStub ? static_cast<uint32_t>(c.stub) : 0;
    const std::vector<Row> expected = {{u"theme.ini", 0, 7, layout.centralHeaderOffsets[0] + bias},
                                       {u"images/", 1, 0, layout.centralHeaderOffsets[1] + bias},
                                       {u"b.png", 2, 3, layout.centralHeaderOffsets[2] + bias}};
    ASSERT_EQ(layout.centralHeaderOffsets[0], layout.directoryOffset);

    const std::u16string package = Write("stub.zip", layout.bytes);
    // Every case reuses the name stub.zip, so the previous case's index is removed; otherwise Open
    // would load it and never walk this archive.
    std::filesystem::remove(files.Root() / "stub.tvh");
    LibArchive archive(package.c_str());
    ASSERT_EQ(archive.Open(), 0);
    EXPECT_EQ(Rows(archive), expected);
    // The saved index matches, byte for byte, what IndexBytes builds from the same rows.
    EXPECT_EQ(Read("stub.tvh"), IndexBytes(expected));

    LibArchive loaded(package.c_str());
    // A fresh object that was never opened loads the index the first Open wrote.
    ASSERT_EQ(loaded.SaveLoadIndex(false), 0);
    EXPECT_EQ(Rows(loaded), expected);
  }
}

TEST_F(LibArchiveTest, IndexFileIsTrustedWithoutLookingAtTheArchive) {
  const std::string zip = OneItemZip();
  files.Write("t.tvh", "");  // zero bytes: an archive with no items
  LibArchive archive(Write("t.zip", zip).c_str());
  // The empty index wins over the archive's one item, and Open leaves the index file as it was.
  ASSERT_EQ(archive.Open(), 0);
  EXPECT_EQ(archive.zipEntries.Count(), 0u);
  EXPECT_EQ(Read("t.tvh"), "");
}

TEST_F(LibArchiveTest, WalkSkipsItemsThatFailAndKeepsFirstPlaceForRepeatedKeys) {
  ZipArchivePlan plan;
  plan.entries = {StoredEntry("Dir/Readme.TXT", "1"), StoredEntry("bad", "22"), StoredEntry("x", "333"),
                  StoredEntry("dir/readme.txt", "4444")};
  // Only item 1's local-header CRC-32 is changed, so the walk's check fails for it and it gets no
  // row. Indices 2 and 3 keep their places in the archive.
  plan.entries[1].local.crc32 = 0xDEADBEEF;
  const auto layout = LayOutZip(plan);
  LibArchive archive(Write("w.zip", layout.bytes).c_str());
  ASSERT_EQ(archive.Open(), 0);
  // "Dir/Readme.TXT" and "dir/readme.txt" lower-case to the same key. The row stays first, where
  // index 0 put it, but holds index 3's values.
  EXPECT_EQ(Rows(archive), (std::vector<Row>{{u"dir/readme.txt", 3, 4, layout.centralHeaderOffsets[3]},
                                             {u"x", 2, 3, layout.centralHeaderOffsets[2]}}));
}

TEST_F(LibArchiveTest, EmptyArchiveSavesAnEmptyIndex) {
  LibArchive archive(Write("e.zip", BuildZip({})).c_str());
  ASSERT_EQ(archive.Open(), 0);
  EXPECT_EQ(archive.zipEntries.Count(), 0u);
  EXPECT_TRUE(Exists("e.tvh"));
  // With no items, the index file is still created, holding zero bytes, which a later load reads
  // as no items.
  EXPECT_EQ(Read("e.tvh"), "");
}

TEST_F(LibArchiveTest, NotAZipFallsBackToTheItemTable) {
  LibArchive archive(Write("lib.pkg", ItemTablePackage()).c_str());
  // A row placed in the map before Open shows that the failed ZIP route neither clears the map nor
  // adds to it.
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
  // A missing file fails both routes, and kind is left as Table, the route tried last.
  LibArchive missing(U16Path(files.Root() / "absent.zip").c_str());
  EXPECT_EQ(missing.Open(), kResultFail);
  EXPECT_EQ(missing.kind, LibArchiveKind::Table);
  // A 100-byte file (70 'x' bytes, "tbl;999", 23 spaces) is not a ZIP, and its item-table read
  // gives kResultOutOfMemory, which Open returns.
  LibArchive far(Write("far.pkg", std::string(70, 'x') + "tbl;999" + std::string(23, ' ')).c_str());
  EXPECT_EQ(far.Open(), kResultOutOfMemory);
  // Neither failed open writes an index.
  EXPECT_FALSE(Exists("absent.tvh"));
  EXPECT_FALSE(Exists("far.tvh"));
}

TEST_F(LibArchiveTest, SecondOpenAfterTheZipRouteDoesNotLeakTheArchive) {
  LibArchive archive(Write("z.zip", OneItemZip()).c_str());
  // The second Open goes through the ZIP route again and still ends holding a handle.
  ASSERT_EQ(archive.Open(), 0);
  ASSERT_EQ(archive.Open(), 0);
  EXPECT_EQ(archive.kind, LibArchiveKind::Zip);
  EXPECT_NE(archive.zipHandle, nullptr);
}

}  // namespace
}  // namespace morvanelib
