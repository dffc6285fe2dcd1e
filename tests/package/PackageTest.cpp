// The front door: opening by path and from memory under each index policy,
// the open-time check that the index fits the archive, look-up, stat,
// reads into a caller's buffer, streams that outlive their package, and the
// results that tell a missing file, no ZIP archive and a damaged one apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "libarchive/LibArchive.h"
#include "tvhmaker/Package.h"
#include "platform/LittleEndian.h"
#include "platform/Text.h"
#include "tests/support/Deflate.h"
#include "tests/support/TempFiles.h"
#include "tests/support/TestBytes.h"
#include "tests/support/ZipWriter.h"
#include "zip/EndRecord.h"

namespace morvanelib {
namespace {

using testsupport::BuildZip;
using testsupport::DeflatedEntry;
using testsupport::LayOutZip;
using testsupport::AsString;
using testsupport::IndexRecordBytes;
using testsupport::StoredEntry;
using testsupport::Text;
using testsupport::TempFiles;
using testsupport::ZipArchivePlan;
using testsupport::ZipLayout;

ZipArchivePlan Theme() {
  ZipArchivePlan plan;
  plan.entries = {StoredEntry("Theme.ini", "[theme]\nname=blue\n"),
                  DeflatedEntry("Images/Background.png", Text(20'000, 1)),
                  StoredEntry("Images/", ""),
                  DeflatedEntry("Empty.txt", ""),
                  StoredEntry("C:\\dir\\Drive.txt", "from a drive"),
                  DeflatedEntry("Secret.txt", "hidden"),
                  DeflatedEntry("Broken.txt", Text(3000, 2))};
  plan.entries[5].flags = 1;         // encrypted
  plan.entries[6].crc32 ^= 0x1234;  // in both headers: the walk keeps it, the data fails
  return plan;
}

class PackageTest : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& name, const std::string& bytes) const {
    return files.Write(name, bytes);
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(files.Root() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(files.Root() / name); }
  // The index tvhmake writes for the package at `path`.
  void MakeIndex(const std::filesystem::path& path) const {
    LibArchive archive(path.u16string().c_str());
    ASSERT_EQ(archive.Open(), kResultOk);
  }

  TempFiles files;
};

TEST_F(PackageTest, PoliciesReadTheIndexWalkOrWriteIt) {
  const auto path = Write("theme.zip", LayOutZip(Theme()).bytes);
  Package package;
  ASSERT_EQ(Package::Open(path, IndexPolicy::Use, package), PackageResult::Ok);
  EXPECT_FALSE(package.FromIndex());  // no index yet: walked, nothing written
  EXPECT_EQ(package.Count(), 7u);
  EXPECT_FALSE(Exists("theme.tvh"));

  ASSERT_EQ(Package::Open(path, IndexPolicy::Rebuild, package), PackageResult::Ok);
  ASSERT_TRUE(Exists("theme.tvh"));
  const std::string written = ReadFile("theme.tvh");
  std::filesystem::remove(files.Root() / "theme.tvh");
  MakeIndex(path);
  EXPECT_EQ(ReadFile("theme.tvh"), written);  // what tvhmake writes

  ASSERT_EQ(Package::Open(path, IndexPolicy::Use, package), PackageResult::Ok);
  EXPECT_TRUE(package.FromIndex());
  EXPECT_EQ(package.Count(), 7u);
  ASSERT_EQ(Package::Open(path, IndexPolicy::Ignore, package), PackageResult::Ok);
  EXPECT_FALSE(package.FromIndex());
}

TEST_F(PackageTest, EachItemGivesItsBytesOrItsResultFromTheIndexAndFromAWalk) {
  const auto path = Write("theme.zip", LayOutZip(Theme()).bytes);
  MakeIndex(path);
  for (const IndexPolicy policy : {IndexPolicy::Use, IndexPolicy::Ignore}) {
    Package package;
    ASSERT_EQ(Package::Open(path, policy, package), PackageResult::Ok);
    struct Case {
      std::string name;
      PackageResult result;
      std::string bytes;
    };
    const Case cases[] = {
        {"Theme.ini", PackageResult::Ok, "[theme]\nname=blue\n"},
        {"theme.ini", PackageResult::Ok, "[theme]\nname=blue\n"},
        {"THEME.INI", PackageResult::Ok, "[theme]\nname=blue\n"},
        {"/Theme.ini", PackageResult::Ok, "[theme]\nname=blue\n"},
        {"./Theme.ini", PackageResult::NotFound, ""},  // "./" is part of a name
        {"images/background.png", PackageResult::Ok, Text(20'000, 1)},
        {"images\\background.png", PackageResult::NotFound, ""},  // '\' is not '/'
        {"Images/", PackageResult::Ok, ""},
        {"empty.txt", PackageResult::Ok, ""},
        {"C:\\dir\\Drive.txt", PackageResult::Ok, "from a drive"},
        {"dir\\drive.txt", PackageResult::Ok, "from a drive"},
        {"Secret.txt", PackageResult::Encrypted, ""},
        {"Broken.txt", PackageResult::Damaged, ""},
        {"missing.txt", PackageResult::NotFound, ""},
        {"", PackageResult::NotFound, ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (policy == IndexPolicy::Use ? " (index)" : " (walk)"));
      std::vector<unsigned char> bytes = {'k', 'e', 'p', 't'};
      EXPECT_EQ(package.Read(c.name, bytes), c.result);
      EXPECT_EQ(AsString(bytes), c.result == PackageResult::Ok ? c.bytes : "kept");
      EXPECT_EQ(package.Contains(c.name), c.result != PackageResult::NotFound);
    }
    // Every name the package lists reads (or gives its item's own result).
    for (size_t i = 0; i < package.Count(); ++i) {
      std::vector<unsigned char> bytes;
      const PackageResult result = package.Read(package.Name(i), bytes);
      EXPECT_TRUE(result == PackageResult::Ok || result == PackageResult::Encrypted ||
                  result == PackageResult::Damaged)
          << package.Name(i);
      EXPECT_EQ(package.Read(package.Key(i), bytes), result);
    }
    EXPECT_TRUE(package.Name(package.Count()).empty());
  }
}

TEST_F(PackageTest, StatChecksTheHeadersWithoutReadingTheData) {
  ZipArchivePlan plan = Theme();
  plan.entries[0].dosTimeDate = testsupport::DosTimeDate(2024, 3, 14, 9, 26, 52);
  plan.entries[0].versionMadeBy = 0x031E;          // Unix
  plan.entries[2].externalAttributes = 0x10;      // a DOS directory
  const auto path = Write("theme.zip", LayOutZip(plan).bytes);
  Package package;
  ASSERT_EQ(Package::Open(path, IndexPolicy::Use, package), PackageResult::Ok);
  ItemInfo info;
  ASSERT_EQ(package.Stat("Theme.ini", info), PackageResult::Ok);
  EXPECT_EQ(info.size, 18u);
  EXPECT_EQ(info.compressedSize, 18u);
  EXPECT_EQ(info.crc32, testsupport::Crc32("[theme]\nname=blue\n"));
  EXPECT_EQ(info.method, 0);
  EXPECT_FALSE(info.isDirectory);
  EXPECT_EQ(info.modified, 1710408412);  // 2024-03-14T09:26:52Z (TZ=UTC)
  ASSERT_EQ(package.Stat("images/background.png", info), PackageResult::Ok);
  EXPECT_EQ(info.size, 20'000u);
  EXPECT_EQ(info.method, 8);
  ASSERT_EQ(package.Stat("Images/", info), PackageResult::Ok);
  EXPECT_TRUE(info.isDirectory);
  // The data is not read: a damaged item stats, an encrypted one does not.
  EXPECT_EQ(package.Stat("Broken.txt", info), PackageResult::Ok);
  EXPECT_EQ(package.Stat("Secret.txt", info), PackageResult::Encrypted);
  EXPECT_EQ(package.Stat("nothing", info), PackageResult::NotFound);
}

TEST_F(PackageTest, ReadIntoABufferSaysTheSizeWhenTooSmall) {
  const auto path = Write("theme.zip", LayOutZip(Theme()).bytes);
  Package package;
  ASSERT_EQ(Package::Open(path, IndexPolicy::Use, package), PackageResult::Ok);
  size_t size = 0;
  EXPECT_EQ(package.Read("Theme.ini", nullptr, 0, size), PackageResult::BufferTooSmall);
  EXPECT_EQ(size, 18u);
  std::string buffer(17, '#');
  EXPECT_EQ(package.Read("Theme.ini", buffer.data(), buffer.size(), size), PackageResult::BufferTooSmall);
  EXPECT_EQ(buffer, std::string(17, '#'));  // nothing written
  buffer.assign(30, '#');
  ASSERT_EQ(package.Read("Theme.ini", buffer.data(), buffer.size(), size), PackageResult::Ok);
  EXPECT_EQ(buffer.substr(0, size), "[theme]\nname=blue\n");
  EXPECT_EQ(buffer.substr(size), std::string(12, '#'));
  EXPECT_EQ(package.Read("Empty.txt", nullptr, 0, size), PackageResult::Ok);
  EXPECT_EQ(size, 0u);
}

TEST_F(PackageTest, AStreamKeepsItsPackageOpen) {
  const auto path = Write("theme.zip", LayOutZip(Theme()).bytes);
  ItemStream stream;
  {
    Package package;
    ASSERT_EQ(Package::Open(path, IndexPolicy::Use, package), PackageResult::Ok);
    ASSERT_EQ(package.OpenStream("Images/Background.png", stream), PackageResult::Ok);
  }
  std::error_code refused;  // Windows refuses while the file is open; POSIX removes it and the open file stays readable
  std::filesystem::remove(path, refused);
  std::string got;
  char piece[777];
  size_t delivered = 0;
  do {
    ASSERT_EQ(stream.Read(piece, sizeof piece, delivered), PackageResult::Ok);
    got.append(piece, delivered);
  } while (delivered > 0);
  EXPECT_EQ(got, Text(20'000, 1));
  EXPECT_EQ(stream.Remaining(), 0u);
  stream.Close();
  EXPECT_EQ(stream.Read(piece, 1, delivered), PackageResult::InvalidArgument);
}

TEST_F(PackageTest, MissingFileNoZipAndDamagedZipAreTold) {
  const std::string zip = LayOutZip(Theme()).bytes;
  std::filesystem::create_directory(files.Root() / "folder");
  struct Case {
    std::string name;
    std::string bytes;  // empty: not written
    PackageResult result;
  };
  const Case cases[] = {
      {"missing.zip", "", PackageResult::ReadFailed},
      {"folder", "", PackageResult::ReadFailed},
      {"text.zip", "just some text, no archive at all\n", PackageResult::NotAPackage},
      {"tiny.zip", "PK\x05\x06", PackageResult::NotAPackage},
      {"cut.zip", zip.substr(0, zip.size() / 2), PackageResult::Damaged},            // no end record
      {"cut-end.zip", zip.substr(0, zip.size() - 10), PackageResult::Damaged},       // end record cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.bytes.empty()) Write(c.name, c.bytes);
    Package package;
    OpenProblem problem;
    EXPECT_EQ(Package::Open(files.Root() / c.name, IndexPolicy::Use, package, &problem), c.result);
    EXPECT_FALSE(package.IsOpen());
    EXPECT_EQ(problem.result, c.result);
    EXPECT_FALSE(problem.detail.empty());
  }
  Package package;
  OpenProblem problem;
  ASSERT_EQ(Package::Open(files.Root() / "missing.zip", IndexPolicy::Use, package, &problem),
            PackageResult::ReadFailed);
  EXPECT_EQ(problem.systemError, ENOENT);
}

// An index made, then the package updated in place: new data, a new central
// directory and a new end record appended, the old ones left in the file.
// Archives this reader does not read whole are refused at open as
// unsupported, saying why, never read as fewer items or called cut short.
TEST_F(PackageTest, ArchivesWithACommentLongerThanTheSearchWindowAreUnsupported) {
  const auto items = static_cast<uint32_t>(Theme().entries.size());
  auto commented = [](size_t commentSize) {
    ZipArchivePlan plan = Theme();
    plan.comment = std::string(commentSize, 'c');
    return BuildZip(plan);
  };
  const std::string commentText = "the archive comment is longer than this reader takes (65,513 bytes at most)";
  struct Case {
    std::string name;
    std::string bytes;
    PackageResult result;
    std::string detail;  // for Ok: none
  };
  const Case cases[] = {
      {"comment-65535.zip", commented(65535), PackageResult::UnsupportedMethod, commentText},
      {"comment-65514.zip", commented(65514), PackageResult::UnsupportedMethod, commentText},
      {"comment-65513.zip", commented(65513), PackageResult::Ok, ""},
      // Not an end record: its comment length does not reach the file's end.
      {"cut-comment.zip", commented(65535).substr(0, commented(65535).size() - 1), PackageResult::Damaged,
       "no end of central directory record: a ZIP archive cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, c.bytes);
    for (const IndexPolicy policy : {IndexPolicy::Use, IndexPolicy::Rebuild}) {
      Package package;
      OpenProblem problem;
      EXPECT_EQ(Package::Open(files.Root() / c.name, policy, package, &problem), c.result);
      EXPECT_EQ(problem.detail, c.detail);
      if (c.result == PackageResult::Ok) {
        EXPECT_EQ(package.Count(), items);
      }
    }
    const std::string index = c.name.substr(0, c.name.size() - 3) + "tvh";
    EXPECT_EQ(Exists(index), c.result == PackageResult::Ok);
  }
}

// As zip -fz writes it: every value in Zip64 blocks, the end record's
// counts and offset marked, a Zip64 end record and locator before it.
ZipArchivePlan MarkedZip64(ZipArchivePlan plan) {
  for (testsupport::ZipEntryPlan& entry : plan.entries) entry.zip64 = true;
  plan.zip64EndRecords = true;
  plan.end.entriesOnDisk = plan.end.entriesInAll = 0xFFFF;
  plan.end.directorySize = plan.end.directoryOffset = 0xFFFFFFFF;
  return plan;
}

TEST_F(PackageTest, ArchivesMarkedZip64AreReadAndIndexedAsWithoutTheMarks) {
  const ZipLayout plain = LayOutZip(Theme());
  const ZipLayout marked = LayOutZip(MarkedZip64(Theme()));
  const auto plainPath = Write("plain.zip", plain.bytes);
  const auto path = Write("theme.zip", marked.bytes);
  MakeIndex(plainPath);
  MakeIndex(path);
  ASSERT_TRUE(Exists("theme.tvh"));
  const std::string made = ReadFile("theme.tvh");
  // The same records, but for the central headers' places (a record's
  // last four bytes, after its item's position).
  std::string expected = ReadFile("plain.tvh");
  ASSERT_FALSE(expected.empty());
  for (size_t at = 0; at + 4 <= expected.size();) {
    const size_t values = at + 4 + platform::LoadU32LE(reinterpret_cast<const unsigned char*>(&expected[at]));
    ASSERT_LE(values + 12, expected.size());
    const uint32_t position = platform::LoadU32LE(reinterpret_cast<const unsigned char*>(&expected[values]));
    ASSERT_LT(position, marked.centralHeaderOffsets.size());
    expected.replace(values + 8, 4, testsupport::U32Bytes(marked.centralHeaderOffsets[position]));
    at = values + 12;
  }
  EXPECT_EQ(made, expected);

  std::filesystem::remove(files.Root() / "theme.tvh");
  Package package;
  OpenProblem problem;
  ASSERT_EQ(Package::Open(path, IndexPolicy::Rebuild, package, &problem), PackageResult::Ok);
  EXPECT_EQ(problem.detail, "");
  EXPECT_EQ(ReadFile("theme.tvh"), made);  // as tvhmake writes it
  for (const IndexPolicy policy : {IndexPolicy::Use, IndexPolicy::Ignore}) {
    ASSERT_EQ(Package::Open(path, policy, package), PackageResult::Ok);
    EXPECT_EQ(package.FromIndex(), policy == IndexPolicy::Use);
    std::vector<unsigned char> bytes;
    EXPECT_EQ(package.Read("theme.ini", bytes), PackageResult::Ok);
    EXPECT_EQ(AsString(bytes), "[theme]\nname=blue\n");
    EXPECT_EQ(package.Read("images/background.png", bytes), PackageResult::Ok);
    EXPECT_EQ(AsString(bytes), Text(20'000, 1));
    EXPECT_EQ(package.Read("broken.txt", bytes), PackageResult::Damaged);
  }
}

TEST_F(PackageTest, AnItemLargerThanTheIndexHoldsIsReadWithoutAnIndex) {
  // The headers say 3 GiB: the walk keeps the item (nothing is read of its
  // data), and the index cannot hold its size.
  ZipArchivePlan plan;
  plan.entries = {StoredEntry("Theme.ini", "x"), StoredEntry("Video.bin", "frames")};
  plan.entries[1].zip64 = true;
  plan.entries[1].wideUncompressedSize = plan.entries[1].wideCompressedSize = uint64_t{3} << 30;
  const auto path = Write("big.zip", BuildZip(plan));
  const std::string old = "an index left alone";
  Write("big.tvh", old);
  Package package;
  OpenProblem problem;
  ASSERT_EQ(Package::Open(path, IndexPolicy::Rebuild, package, &problem), PackageResult::Ok);
  EXPECT_FALSE(package.FromIndex());
  EXPECT_EQ(problem.detail,
            "an index cannot hold this package: its item video.bin is larger than 2 GiB - 1 bytes; the package is "
            "read without one, and no index was written");
  EXPECT_EQ(ReadFile("big.tvh"), old);
  EXPECT_TRUE(package.Contains("Video.bin"));
  std::vector<unsigned char> bytes;
  EXPECT_EQ(package.Read("theme.ini", bytes), PackageResult::Ok);
  EXPECT_EQ(package.Read("video.bin", bytes), PackageResult::Damaged);  // the file holds six bytes
  // tvhmake's walk refuses it as it refuses what it cannot read.
  std::filesystem::remove(files.Root() / "big.tvh");
  LibArchive archive(path.u16string().c_str());
  EXPECT_NE(archive.Open(), kResultOk);
  EXPECT_FALSE(Exists("big.tvh"));
}

// Hand-made Zip64 records and fields at the edges: what the open answers,
// how many items it finds, and whether tvhmake indexes the archive.
TEST_F(PackageTest, Zip64RecordsAtTheEdges) {
  const ZipArchivePlan theme = Theme();
  const ZipLayout layout = LayOutZip(theme);
  const uint32_t directoryEnd = layout.directoryOffset + layout.directorySize;
  const auto items = static_cast<uint32_t>(theme.entries.size());
  // The plain archive with `records` between its directory and end record,
  // whose counts and offset are marked when `marked`.
  auto withRecords = [&](const std::string& records, bool marked, const std::string& stub = "") {
    ZipArchivePlan plan = theme;
    plan.stub = stub;
    if (marked) {
      plan.end.entriesOnDisk = plan.end.entriesInAll = 0xFFFF;
      plan.end.directoryOffset = 0xFFFFFFFF;
    }
    std::string bytes = BuildZip(plan);
    bytes.insert(stub.size() + directoryEnd, records);
    return bytes;
  };
  const std::string records = testsupport::Zip64EndRecords(items, layout.directorySize, layout.directoryOffset,
                                                           directoryEnd);
  const std::string locatorOnly = records.substr(records.size() - 20);
  std::string otherDisk = records;
  otherDisk[16] = 1;  // the record's own disk
  std::string directoryPastRecord = records;
  directoryPastRecord.replace(40, 8, testsupport::U32Bytes(layout.directorySize + 1) + std::string(4, '\0'));
  // The locator names the record as if no stub stood before the archive:
  // the record is found by its signature.
  const std::string stub(100, 's');
  const std::string extensible = testsupport::Zip64EndRecords(items, layout.directorySize, layout.directoryOffset,
                                                              directoryEnd, "extensible data");
  // One fewer item in the Zip64 record than in the end record: the Zip64
  // record holds, as zipfile and Info-ZIP read it.
  const std::string fewer = testsupport::Zip64EndRecords(items - 1, layout.directorySize, layout.directoryOffset,
                                                         directoryEnd);
  // The second entry marks its local header offset too, but its block holds
  // the sizes only: that entry is damaged, the rest read.
  ZipArchivePlan cut = theme;
  cut.entries[1].centralExtra = testsupport::Zip64Block({cut.entries[1].uncompressedSize,
                                                         cut.entries[1].compressedSize});
  cut.entries[1].localHeaderOffset = 0xFFFFFFFF;
  const std::string missing = "the Zip64 end of central directory record that the end record needs is missing";
  struct Case {
    std::string name;
    std::string bytes;
    PackageResult result;
    std::string detail;
    uint32_t count;  // for Ok
    bool indexed;    // tvhmake writes an index
  };
  const Case cases[] = {
      {"locator-alone-marked", withRecords(locatorOnly, true), PackageResult::Damaged, missing, 0, false},
      {"locator-alone", withRecords(locatorOnly, false), PackageResult::Ok, "", items, true},
      {"other-disk", withRecords(otherDisk, true), PackageResult::Damaged, "the archive spans several disks", 0,
       false},
      {"directory-past-record", withRecords(directoryPastRecord, true), PackageResult::Damaged,
       "the central directory would end after the end record", 0, false},
      {"extensible-after-stub", withRecords(extensible, true, stub), PackageResult::Ok, "", items, true},
      {"record-disagrees", withRecords(fewer, false), PackageResult::Ok, "", items - 1, true},
      {"field-cut-short", BuildZip(cut), PackageResult::Ok, "", items - 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = Write(c.name + ".zip", c.bytes);
    for (const IndexPolicy policy : {IndexPolicy::Ignore, IndexPolicy::Rebuild, IndexPolicy::Use}) {
      Package package;
      OpenProblem problem;
      EXPECT_EQ(Package::Open(path, policy, package, &problem), c.result);
      EXPECT_EQ(problem.detail.substr(0, c.detail.size()), c.detail);
      if (c.result == PackageResult::Ok) {
        EXPECT_EQ(problem.detail, "");
        EXPECT_EQ(package.Count(), c.count);
        EXPECT_EQ(package.FromIndex(), policy == IndexPolicy::Use);
      }
    }
    const std::string index = c.name + ".tvh";
    const std::string rebuilt = Exists(index) ? ReadFile(index) : "";
    std::filesystem::remove(files.Root() / index);
    LibArchive archive(path.u16string().c_str());
    EXPECT_EQ(archive.Open() == kResultOk, c.indexed);
    EXPECT_EQ(Exists(index), c.indexed);
    if (c.indexed) {
      EXPECT_EQ(ReadFile(index), rebuilt);
    }
  }
}

TEST_F(PackageTest, AnIndexOfAnArchiveUpdatedInPlaceIsStaleAtOpen) {
  for (const bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "Zip64" : "plain");
    const auto mark = [&](ZipArchivePlan plan) { return zip64 ? MarkedZip64(std::move(plan)) : plan; };
    ZipArchivePlan before;
    before.entries = {StoredEntry("a.txt", "old a"), StoredEntry("b.txt", "old b")};
    const std::string old = LayOutZip(mark(before)).bytes;
    const auto path = Write("theme.zip", old);
    std::filesystem::remove(files.Root() / "theme.tvh");
    MakeIndex(path);
    ZipArchivePlan after;
    after.stub = old;
    after.offsetsIncludeStub = true;
    after.entries = {StoredEntry("a.txt", "new a!"), StoredEntry("b.txt", "new b!")};
    Write("theme.zip", LayOutZip(mark(after)).bytes);

    Package package;
    OpenProblem problem;
    EXPECT_EQ(Package::Open(path, IndexPolicy::Use, package, &problem), PackageResult::StaleIndex);
    EXPECT_NE(problem.detail.find("theme.tvh"), std::string::npos);
    ASSERT_EQ(Package::Open(path, IndexPolicy::Rebuild, package), PackageResult::Ok);
    std::vector<unsigned char> bytes;
    ASSERT_EQ(package.Read("a.txt", bytes), PackageResult::Ok);
    EXPECT_EQ(AsString(bytes), "new a!");
    ASSERT_EQ(Package::Open(path, IndexPolicy::Use, package), PackageResult::Ok);
    EXPECT_TRUE(package.FromIndex());
    ASSERT_EQ(package.Read("b.txt", bytes), PackageResult::Ok);
    EXPECT_EQ(AsString(bytes), "new b!");
  }
}

TEST_F(PackageTest, AnIndexThatDoesNotLoadIsWalkedOverAndLeftAlone) {
  const auto path = Write("theme.zip", LayOutZip(Theme()).bytes);
  const std::string damaged = IndexRecordBytes(u"only.txt", 0, 18, 0) + std::string(4, '\xff');
  Write("theme.tvh", damaged);
  Package package;
  ASSERT_EQ(Package::Open(path, IndexPolicy::Use, package), PackageResult::Ok);
  EXPECT_FALSE(package.FromIndex());
  EXPECT_EQ(package.Count(), 7u);
  EXPECT_EQ(ReadFile("theme.tvh"), damaged);
}

TEST_F(PackageTest, IndexLookupsMatchTheLoadedMap) {
  // Keys as a load takes them: the later of two records wins, a NUL ends a
  // key, an odd last byte is ignored; and past a number of look-ups the
  // whole map answers the same.
  const ZipLayout layout = LayOutZip(Theme());
  const auto path = Write("theme.zip", layout.bytes);
  const uint32_t theme = layout.centralHeaderOffsets[0];
  const uint32_t drive = layout.centralHeaderOffsets[4];
  std::string index = IndexRecordBytes(u"theme.ini", 1, 18, drive) + IndexRecordBytes(u"theme.ini", 0, 18, theme) +
                      IndexRecordBytes(std::u16string(u"dir\\drive.txt\0junk", 18), 4, 12, drive);
  Write("theme.tvh", index);
  Package package;
  ASSERT_EQ(Package::Open(path, IndexPolicy::Use, package), PackageResult::Ok);
  ASSERT_TRUE(package.FromIndex());
  for (int round = 0; round < 20; ++round) {
    std::vector<unsigned char> bytes;
    ASSERT_EQ(package.Read("Theme.ini", bytes), PackageResult::Ok) << round;
    EXPECT_EQ(AsString(bytes), "[theme]\nname=blue\n");
    ASSERT_EQ(package.Read("C:\\dir\\Drive.txt", bytes), PackageResult::Ok) << round;
    EXPECT_EQ(AsString(bytes), "from a drive");
    EXPECT_EQ(package.Read("Images/Background.png", bytes), PackageResult::NotFound);
  }
  EXPECT_EQ(package.Count(), 2u);
  EXPECT_EQ(package.Name(0), "theme.ini");
  EXPECT_EQ(package.Name(1), "dir\\drive.txt");
}

TEST_F(PackageTest, ANulEndsTheKeyWhereverItStands) {
  // Names of every length around the sizes the scan for a NUL treats apart
  // (eight units, 72, 80), with the NUL right after the key and further on,
  // and without one.
  for (size_t units : {1u, 7u, 8u, 9u, 40u, 71u, 72u, 73u, 79u, 80u, 81u, 120u}) {
    for (size_t junk : {0u, 1u, 9u, 90u}) {
      SCOPED_TRACE(testing::Message() << units << " units, " << junk << " after the NUL");
      const std::string key(units, 'k');
      ZipArchivePlan plan;
      plan.entries = {StoredEntry(key, "found")};
      const ZipLayout layout = LayOutZip(plan);
      std::u16string stored(key.begin(), key.end());
      if (junk > 0) {
        stored.push_back(u'\0');
        stored.append(junk - 1, u'j');
      }
      const auto path = Write("n.zip", layout.bytes);
      Write("n.tvh", IndexRecordBytes(stored, 0, 5, layout.centralHeaderOffsets[0]));
      Package package;
      ASSERT_EQ(Package::Open(path, IndexPolicy::Use, package), PackageResult::Ok);
      ASSERT_TRUE(package.FromIndex());
      std::vector<unsigned char> bytes;
      ASSERT_EQ(package.Read(key, bytes), PackageResult::Ok);
      EXPECT_EQ(AsString(bytes), "found");
    }
  }
}

// Long names: the walk keys an item by the first 260 bytes of its name, so
// names that share those bytes share a key and the later item keeps it. A
// name longer than that finds an item only when the item carries it whole
// (as its key uncut, or as stored in any ASCII case); a key finds its item
// as every key does.
TEST_F(PackageTest, ANameLongerThanAKeyFindsOnlyTheItemThatCarriesIt) {
  const std::string shared = "theme/" + std::string(270, 'x');
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";  // U+00E9, two bytes each
  const auto upper = [](std::string text) {
    for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
  };
  ZipArchivePlan plan;
  plan.entries = {StoredEntry(shared + "_first.png", "FIRST"), DeflatedEntry(shared + "_second.png", "SECOND"),
                  StoredEntry("Theme.ini", "ini"), StoredEntry("unique/" + std::string(300, 'u') + ".png", "UNIQUE"),
                  StoredEntry("C:/Climb/" + std::string(300, 'c') + ".txt", "CLIMB"), StoredEntry(accents, "ACCENT")};
  const auto path = Write("long.zip", LayOutZip(plan).bytes);
  const char* const kNotFound = nullptr;
  struct Case {
    std::string name;
    const char* bytes;  // kNotFound: no such item
  };
  const Case cases[] = {
      {shared + "_first.png", kNotFound},  // its key is the second's: another item's name
      {shared + "_second.png", "SECOND"},
      {upper(shared + "_second.png"), "SECOND"},
      {shared, kNotFound},                      // only the start of a name
      {shared.substr(0, 259), "SECOND"},        // the key itself
      {"Theme.ini", "ini"},
      {"THEME.INI", "ini"},
      {"unique/" + std::string(300, 'u') + ".png", "UNIQUE"},
      {upper("unique/" + std::string(300, 'u') + ".png"), "UNIQUE"},
      {"unique/" + std::string(299, 'u') + ".png", kNotFound},
      {"c:/CLIMB/" + std::string(300, 'c') + ".TXT", "CLIMB"},  // as stored, drive and all
      {"C:/Climb/" + std::string(300, 'c') + ".tx", kNotFound},
      {accents, "ACCENT"},
      {accents.substr(0, 300), kNotFound},
      {accents.substr(0, 260), "ACCENT"},  // the key itself: the 130 characters the walk reads
  };
  for (const IndexPolicy policy : {IndexPolicy::Rebuild, IndexPolicy::Use, IndexPolicy::Ignore}) {
    Package package;
    ASSERT_EQ(Package::Open(path, policy, package), PackageResult::Ok);
    ASSERT_EQ(package.FromIndex(), policy == IndexPolicy::Use);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "case " << (&c - cases) << " (" << c.name.size() << " bytes), policy "
                                      << static_cast<int>(policy));
      const PackageResult expected = c.bytes != kNotFound ? PackageResult::Ok : PackageResult::NotFound;
      const std::u16string wide = platform::Utf8ToUtf16(c.name);
      std::vector<unsigned char> bytes;
      EXPECT_EQ(package.Read(c.name, bytes), expected);
      if (c.bytes != kNotFound) {
        EXPECT_EQ(AsString(bytes), c.bytes);
      }
      bytes.clear();
      EXPECT_EQ(package.Read(std::u16string_view(wide), bytes), expected);
      if (c.bytes != kNotFound) {
        EXPECT_EQ(AsString(bytes), c.bytes);
      }
      ItemInfo info;
      EXPECT_EQ(package.Stat(c.name, info), expected);
      if (c.bytes != kNotFound) {
        EXPECT_EQ(info.size, std::string_view(c.bytes).size());
      }
      EXPECT_EQ(package.Stat(std::u16string_view(wide), info), expected);
      ItemStream stream;
      EXPECT_EQ(package.OpenStream(c.name, stream), expected);
      EXPECT_EQ(package.OpenStream(std::u16string_view(wide), stream), expected);
      EXPECT_EQ(package.Contains(c.name), c.bytes != kNotFound);
      EXPECT_EQ(package.Contains(std::u16string_view(wide)), c.bytes != kNotFound);
    }
  }
}

// A package opened from its index reads the central headers for their
// stored infos at the first call, not at open: a header changed after the
// open is met then, and is a stale index; a fresh open that fits gives them.
TEST_F(PackageTest, StoredInfosAreReadWhenFirstAskedFor) {
  ZipArchivePlan plan = Theme();
  plan.entries[0].comment = "settings";
  plan.entries[0].externalAttributes = 0100644u << 16;
  plan.entries[0].versionMadeBy = 0x0314;
  const ZipLayout layout = LayOutZip(plan);
  const auto path = Write("theme.zip", layout.bytes);
  MakeIndex(path);
  Package package;
  ASSERT_EQ(Package::Open(path, IndexPolicy::Use, package), PackageResult::Ok);
  ASSERT_TRUE(package.FromIndex());
  Package fresh;
  ASSERT_EQ(Package::Open(path, IndexPolicy::Use, fresh), PackageResult::Ok);
  StoredInfo info;
  ASSERT_EQ(fresh.StoredInfoOf("theme.ini", info), PackageResult::Ok);
  EXPECT_EQ(info.name, "Theme.ini");
  EXPECT_EQ(info.comment, "settings");
  EXPECT_EQ(info.externalAttributes, 0100644u << 16);
  EXPECT_EQ(info.versionMadeBy, 0x0314);
  EXPECT_EQ(DecodeStoredName(info.name), u"Theme.ini");

  EXPECT_EQ(fresh.StoredInfoAt(fresh.Count(), info), PackageResult::NotFound);

  // The first item's stored name, changed in its central header in place
  // (where the system lets a file being read be written: Windows does not).
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) GTEST_SKIP() << "a file being read cannot be written here";
    file.seekp(layout.centralHeaderOffsets[0] + 46);
    file.write("X", 1);
  }
  EXPECT_EQ(package.StoredInfoAt(0, info), PackageResult::StaleIndex);
  // What the other package read before the change stays as it was read.
  ASSERT_EQ(fresh.StoredInfoAt(0, info), PackageResult::Ok);
  EXPECT_EQ(info.name, "Theme.ini");
}

TEST_F(PackageTest, PackagesInMemory) {
  const std::string bytes = LayOutZip(Theme()).bytes;
  Package package;
  ASSERT_EQ(Package::OpenMemory(bytes.data(), bytes.size(), IndexPolicy::Use, package), PackageResult::Ok);
  EXPECT_EQ(package.Count(), 7u);
  std::vector<unsigned char> item;
  ASSERT_EQ(package.Read("images/background.png", item), PackageResult::Ok);
  EXPECT_EQ(AsString(item), Text(20'000, 1));
  EXPECT_EQ(Package::OpenMemory(bytes.data(), bytes.size(), IndexPolicy::Rebuild, package),
            PackageResult::InvalidArgument);
  EXPECT_EQ(Package::OpenMemory(nullptr, 0, IndexPolicy::Use, package), PackageResult::NotAPackage);
  EXPECT_EQ(Package::OpenMemory(nullptr, 10, IndexPolicy::Use, package), PackageResult::InvalidArgument);
}

TEST_F(PackageTest, AClosedPackageAnswersInvalidArgument) {
  Package package;
  std::vector<unsigned char> bytes;
  ItemInfo info;
  ItemStream stream;
  EXPECT_EQ(package.Read("x", bytes), PackageResult::InvalidArgument);
  EXPECT_EQ(package.Stat("x", info), PackageResult::InvalidArgument);
  EXPECT_EQ(package.OpenStream("x", stream), PackageResult::InvalidArgument);
  EXPECT_EQ(package.Count(), 0u);
  EXPECT_EQ(Package::Open("", IndexPolicy::Use, package), PackageResult::InvalidArgument);
  EXPECT_EQ(Package::Open(static_cast<const char*>(nullptr), IndexPolicy::Use, package),
            PackageResult::InvalidArgument);
  EXPECT_EQ(Package::Open("x.zip", static_cast<IndexPolicy>(7), package), PackageResult::InvalidArgument);
}

}  // namespace
}  // namespace morvanelib
