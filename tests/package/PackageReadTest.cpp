// Reading items through the front door when the index and the archive do not
// agree, or the file fails: every entry that does not describe the archive
// is "stale index" (at open, or at the read), never another item's bytes;
// other methods, bytes ahead of the archive, streams in pieces, and a read
// error anywhere is "cannot be read", never a missing item.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "libarchive/LibArchive.h"
#include "tvhmaker/Package.h"
#include "package/PackageState.h"
#include "platform/LittleEndian.h"
#include "platform/Text.h"
#include "tests/support/Deflate.h"
#include "tests/support/MemoryRandomAccessFile.h"
#include "tests/support/TempFiles.h"
#include "tests/support/TestBytes.h"
#include "tests/support/ZipWriter.h"

namespace morvanelib {
namespace {

using testsupport::DeflatedEntry;
using testsupport::LayOutZip;
using testsupport::MemoryRandomAccessFile;
using testsupport::RandomAccessLog;
using testsupport::AsString;
using testsupport::IndexRecordBytes;
using testsupport::StoredEntry;
using testsupport::Text;
using testsupport::TempFiles;
using testsupport::ZipArchivePlan;
using testsupport::ZipLayout;

ZipArchivePlan Theme() {
  ZipArchivePlan plan;
  plan.entries = {StoredEntry("Theme.ini", "[theme]\nname=blue\n"), DeflatedEntry("Images/Background.png", Text(20'000, 1)),
                  StoredEntry("Images/", ""), DeflatedEntry("Broken.txt", Text(3000, 2))};
  plan.entries[3].crc32 ^= 0x1234;  // in both headers: the walk keeps it, the data fails
  return plan;
}

class PackageReadTest : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& name, const std::string& bytes) const {
    return files.Write(name, bytes);
  }
  void MakeIndex(const std::filesystem::path& path) const {
    LibArchive archive(path.u16string().c_str());
    ASSERT_EQ(archive.Open(), kResultOk);
  }

  TempFiles files;
};

// Entries made by hand that do not describe the archive: those that do not
// even fit it stop the open, and under IndexPolicy::Verify those that point
// at no header of its directory's chain too; the others each read as "stale
// index" (between entries that do, first and last in the directory, which
// the open checks).
TEST_F(PackageReadTest, EntriesThatDoNotDescribeTheArchiveAreStale) {
  ZipArchivePlan plan = Theme();
  plan.entries.push_back(StoredEntry("LocalDiffers.txt", "abc"));
  plan.entries.back().local.crc32 = 0xDEADBEEF;  // the walk leaves it out
  const ZipLayout layout = LayOutZip(plan);
  const auto path = Write("theme.zip", layout.bytes);
  const uint32_t theme = layout.centralHeaderOffsets[0];
  const uint32_t background = layout.centralHeaderOffsets[1];
  const uint32_t directoryEnd = layout.directoryOffset + layout.directorySize;
  const std::string good = IndexRecordBytes(u"theme.ini", 0, 18, theme);
  const std::string last = IndexRecordBytes(u"localdiffers.txt", 4, 3, layout.centralHeaderOffsets[4]);

  struct Case {
    const char* what;
    std::string record;
    std::u16string name;
    bool fitsArchive;  // else the open says "stale index"
    bool onTheChain;   // it fits and points at a header of the chain; else the open under Verify says "stale index"
  };
  const Case cases[] = {
      {"no header there", IndexRecordBytes(u"a", 0, 18, theme + 1), u"a", true, false},
      {"another item's header", IndexRecordBytes(u"b", 1, 20'000, background), u"b", true, true},
      {"another size", IndexRecordBytes(u"c", 0, 19, theme), u"c", true, true},
      {"local header differs", IndexRecordBytes(u"localdiffers.txt", 4, 3, layout.centralHeaderOffsets[4]),
       u"LocalDiffers.txt", true, true},
      {"beyond the file", IndexRecordBytes(u"d", 0, 1, 0x7FFFFF00), u"d", false, false},
      {"header cut by the directory's end", IndexRecordBytes(u"e", 0, 1, directoryEnd - 10), u"e", false, false},
      {"inside an item's data", IndexRecordBytes(u"f", 0, 1, layout.localHeaderOffsets[1] + 40), u"f", false, false},
      {"position past the entry count", IndexRecordBytes(u"theme.ini", 5, 18, theme), u"theme.ini", false, false},
      {"negative position", IndexRecordBytes(u"theme.ini", -1, 18, theme), u"theme.ini", false, false},
  };
  for (const Case& c : cases) {
    for (const IndexPolicy policy : {IndexPolicy::Use, IndexPolicy::Verify}) {
      SCOPED_TRACE(std::string(c.what) + (policy == IndexPolicy::Verify ? ", verified" : ""));
      const bool admitted = policy == IndexPolicy::Verify ? c.onTheChain : c.fitsArchive;
      if (admitted) {
        // First or last in the directory, an entry that finds no central
        // header of its own (a rewritten archive's moved directory) stops the
        // open; one whose central header is its own is left to the read. Each
        // package is closed before the index is written again (Windows keeps
        // an open file from being written).
        for (const std::string& index : {c.record, good + c.record}) {
          files.Write("theme.tvh", index);
          Package alone;
          EXPECT_EQ(Package::Open(path, policy, alone),
                    c.record == last ? PackageResult::Ok : PackageResult::StaleIndex);
        }
      }
      files.Write("theme.tvh", good + c.record + last);
      Package package;
      const PackageResult opened = Package::Open(path, policy, package);
      if (!admitted) {
        EXPECT_EQ(opened, PackageResult::StaleIndex);
        continue;
      }
      ASSERT_EQ(opened, PackageResult::Ok);
      std::vector<unsigned char> bytes;
      EXPECT_EQ(package.Read(c.name, bytes), PackageResult::StaleIndex);
      ItemStream stream;
      EXPECT_EQ(package.OpenStream(c.name, stream), PackageResult::StaleIndex);
      EXPECT_FALSE(stream.IsOpen());
      ItemInfo info;
      EXPECT_EQ(package.Stat(c.name, info), PackageResult::StaleIndex);
    }
  }
}

TEST_F(PackageReadTest, OtherMethodsAreTheirOwnResult) {
  ZipArchivePlan plan;
  plan.entries = {StoredEntry("bzip.txt", "abc")};
  plan.entries[0].method = 12;
  const ZipLayout layout = LayOutZip(plan);
  files.Write("m.tvh", IndexRecordBytes(u"bzip.txt", 0, 3, layout.centralHeaderOffsets[0]));
  Package package;
  ASSERT_EQ(Package::Open(Write("m.zip", layout.bytes), IndexPolicy::Use, package), PackageResult::Ok);
  std::vector<unsigned char> bytes;
  EXPECT_EQ(package.Read("bzip.txt", bytes), PackageResult::UnsupportedMethod);
}

// Bytes ahead of the archive: stored offsets that leave them out, and
// offsets adjusted to count them (a self-extractor).
TEST_F(PackageReadTest, BytesAheadOfTheArchiveAreAllowedFor) {
  for (const bool adjusted : {false, true}) {
    for (const IndexPolicy policy : {IndexPolicy::Ignore, IndexPolicy::Rebuild, IndexPolicy::Use}) {
      SCOPED_TRACE(adjusted ? "offsets count the stub" : "offsets leave the stub out");
      ZipArchivePlan plan = Theme();
      plan.stub = "MZ" + Text(5000);
      plan.offsetsIncludeStub = adjusted;
      Package package;
      ASSERT_EQ(Package::Open(Write("stub.exe", LayOutZip(plan).bytes), policy, package), PackageResult::Ok);
      std::vector<unsigned char> bytes;
      ASSERT_EQ(package.Read("Images/Background.png", bytes), PackageResult::Ok);
      EXPECT_EQ(AsString(bytes), Text(20'000, 1));
    }
    std::filesystem::remove(files.Root() / "stub.tvh");
  }
}

TEST_F(PackageReadTest, StreamsDeliverTheItemInPieces) {
  Package package;
  ASSERT_EQ(Package::Open(Write("theme.zip", LayOutZip(Theme()).bytes), IndexPolicy::Use, package),
            PackageResult::Ok);
  ItemStream stream;
  ASSERT_EQ(package.OpenStream("Images/Background.png", stream), PackageResult::Ok);
  EXPECT_EQ(stream.Size(), 20'000u);
  std::string got;
  char piece[3000];
  while (stream.Remaining() > 0) {
    size_t delivered = 0;
    ASSERT_EQ(stream.Read(piece, sizeof piece, delivered), PackageResult::Ok);
    got.append(piece, delivered);
  }
  EXPECT_EQ(got, Text(20'000, 1));
  size_t delivered = 1;
  EXPECT_EQ(stream.Read(piece, sizeof piece, delivered), PackageResult::Ok);
  EXPECT_EQ(delivered, 0u);

  // A damaged item fails at its last piece, and stays failed.
  ASSERT_EQ(package.OpenStream("Broken.txt", stream), PackageResult::Ok);
  PackageResult result = PackageResult::Ok;
  while (result == PackageResult::Ok && stream.Remaining() > 0) result = stream.Read(piece, 1000, delivered);
  EXPECT_EQ(result, PackageResult::Damaged);
  EXPECT_EQ(delivered, 0u);
  EXPECT_EQ(stream.Read(piece, 1000, delivered), PackageResult::Damaged);

  ItemStream closed;
  EXPECT_EQ(closed.Read(piece, 10, delivered), PackageResult::InvalidArgument);
  EXPECT_EQ(package.OpenStream("nothing", stream), PackageResult::NotFound);
  EXPECT_FALSE(stream.IsOpen());
}

// An archive that contradicts itself: the last central header's extra
// field runs past the directory's end, which the walk takes (as tvhmake
// does) and the reader refuses. Opened without its index, the entries are
// the archive's own, so the item is damaged: "stale index" would ask for a
// rebuilt index, which would hold the same entry.
TEST_F(PackageReadTest, AWalkedArchiveThatContradictsItselfIsDamaged) {
  ZipArchivePlan plan;
  plan.entries = {StoredEntry("Theme.ini", "[theme]\nname=blue\n"), DeflatedEntry("Last.txt", Text(3000, 3))};
  ZipLayout layout = LayOutZip(plan);
  platform::StoreU16LE(reinterpret_cast<unsigned char*>(layout.bytes.data()) + layout.centralHeaderOffsets[1] + 30,
                       0xC200);
  const auto path = Write("theme.zip", layout.bytes);
  for (const IndexPolicy policy : {IndexPolicy::Ignore, IndexPolicy::Rebuild, IndexPolicy::Use}) {
    SCOPED_TRACE(static_cast<int>(policy));
    Package package;
    ASSERT_EQ(policy == IndexPolicy::Use ? Package::OpenMemory(layout.bytes.data(), layout.bytes.size(), policy, package)
                                         : Package::Open(path, policy, package),
              PackageResult::Ok);
    ASSERT_EQ(package.Count(), 2u);
    std::vector<unsigned char> bytes;
    EXPECT_EQ(package.Read("Last.txt", bytes), PackageResult::Damaged);
    ItemStream stream;
    EXPECT_EQ(package.OpenStream("last.txt", stream), PackageResult::Damaged);
    ItemInfo info;
    EXPECT_EQ(package.Stat("Last.txt", info), PackageResult::Damaged);
    EXPECT_EQ(package.Read("Theme.ini", bytes), PackageResult::Ok);
  }
  // Through the index the rebuild wrote, the same entry cannot be told from
  // one that no longer describes the archive; its central header is still
  // its own, so the open, which looks at the last one, goes through.
  Package indexed;
  ASSERT_EQ(Package::Open(path, IndexPolicy::Use, indexed), PackageResult::Ok);
  ASSERT_TRUE(indexed.FromIndex());
  std::vector<unsigned char> bytes;
  EXPECT_EQ(indexed.Read("Last.txt", bytes), PackageResult::StaleIndex);
}

// A read error at any read of the package, from the open's walk to the
// item's last byte: the open or the read says the package cannot be read
// (or the read was met again and served whole); never a missing item, a
// damaged one, or a stale index.
TEST_F(PackageReadTest, AReadErrorAnywhereIsAReadFailure) {
  ZipArchivePlan plan = Theme();
  std::map<std::string, std::string> plain = {{"Theme.ini", "[theme]\nname=blue\n"},
                                              {"Images/Background.png", Text(20'000, 1)},
                                              {"Images/", ""}};
  for (int i = 0; i < 30; ++i) {
    plan.entries.push_back(StoredEntry("More/Item" + std::to_string(i), Text(i * 50, i)));
    plain[plan.entries.back().name] = Text(i * 50, i);
  }
  const std::string bytes = LayOutZip(plan).bytes;
  int opened = 0;
  int readsFailed = 0;
  for (uint64_t at = 0; at < bytes.size(); at += 97) {
    SCOPED_TRACE("reads touching byte " + std::to_string(at));
    auto log = std::make_shared<RandomAccessLog>();
    log->failFrom = at;
    log->failTo = at + 1;
    std::shared_ptr<const detail::PackageState> state;
    OpenProblem problem;
    const PackageResult result = detail::PackageState::Open(std::make_shared<MemoryRandomAccessFile>(bytes, log),
                                                            nullptr, IndexPolicy::Ignore, state, problem);
    if (result != PackageResult::Ok) {
      EXPECT_EQ(result, PackageResult::ReadFailed);
      continue;
    }
    ++opened;
    EXPECT_EQ(state->Count(), plan.entries.size());
    for (const auto& entry : plan.entries) {
      ItemCentralHeader central;
      std::unique_ptr<ItemDataReader> data;
      std::u16string key = platform::Wtf8ToUtf16(entry.name);
      platform::AsciiLowerCase(key);
      const PackageResult item = state->OpenItem(ItemName{{key}, std::nullopt}, central, data);
      if (item != PackageResult::Ok) {
        EXPECT_EQ(item, PackageResult::ReadFailed) << entry.name;
        ++readsFailed;
        continue;
      }
      std::string got(static_cast<size_t>(data->Size()), '\0');
      size_t delivered = 0;
      const ReadResult read = data->Read(reinterpret_cast<unsigned char*>(got.data()), got.size(), delivered);
      if (entry.name == "Broken.txt" && read == ReadResult::Damaged) continue;
      EXPECT_TRUE(read == ReadResult::Ok || read == ReadResult::ReadFailed) << entry.name;
      if (read == ReadResult::Ok) {
        EXPECT_EQ(got, plain[entry.name]) << entry.name;
      } else {
        ++readsFailed;
      }
    }
  }
  // Failures met both while opening and while reading items.
  EXPECT_GT(opened, 0);
  EXPECT_GT(readsFailed, 0);
}

// The index of an earlier state of the archive, after the archive changed
// the ways users change themes: the open says "stale index", or every read
// gives the item's bytes as the archive now holds them or "stale index";
// never another item's bytes.
struct PlainItem {
  std::string name;
  std::string data;
  bool deflated;
};

ZipArchivePlan PlanOf(const std::vector<PlainItem>& items) {
  ZipArchivePlan plan;
  for (const PlainItem& item : items) {
    plan.entries.push_back(item.deflated ? DeflatedEntry(item.name, item.data) : StoredEntry(item.name, item.data));
  }
  return plan;
}

void SetU16(std::string& bytes, size_t at, uint32_t value) {
  std::string field;
  testsupport::PutU16(field, value);
  bytes.replace(at, field.size(), field);
}

void SetU32(std::string& bytes, size_t at, uint32_t value) {
  std::string field;
  testsupport::PutU32(field, value);
  bytes.replace(at, field.size(), field);
}

// The archive laid out by `plan` changed so that a copy of its directory
// sits in the first entry's comment at the old offsets, the copy's header of
// entry 1 re-pointed at a forged local header of as many bytes ('F'); the
// directory's own chain reaches the real headers after the comment.
std::string ForgedDirectoryCopy(ZipArchivePlan plan) {
  const ZipLayout old = LayOutZip(plan);
  const uint32_t directoryEnd = old.directoryOffset + old.directorySize;
  std::string copy = old.bytes.substr(old.centralHeaderOffsets[1], directoryEnd - old.centralHeaderOffsets[1]);
  const std::string& name = plan.entries[1].name;
  const std::string forged(plan.entries[1].uncompressedSize, 'F');
  const uint32_t crc = testsupport::Crc32(forged);
  const auto size = static_cast<uint32_t>(forged.size());
  SetU16(copy, 10, 0);  // stored
  SetU32(copy, 16, crc);
  SetU32(copy, 20, size);
  SetU32(copy, 24, size);
  SetU32(copy, 42, directoryEnd + static_cast<uint32_t>(copy.size()));
  plan.entries[0].comment = copy + testsupport::StoredLocalHeader(name, crc, size) + forged;
  return LayOutZip(plan).bytes;
}

TEST_F(PackageReadTest, AStaleIndexNeverGivesAnotherItemsBytes) {
  std::vector<PlainItem> before;
  for (int i = 0; i < 12; ++i) before.push_back({"Item" + std::to_string(i) + ".txt", Text(60 + 37 * i, i), i % 2 == 1});
  const std::string original = LayOutZip(PlanOf(before)).bytes;
  const auto path = Write("theme.zip", original);
  MakeIndex(path);

  struct Change {
    const char* what;
    std::vector<PlainItem> items;
    bool appended = false;  // written after the old archive, whose directory stays in the file
    // The bytes written instead of the items laid out, and whether the
    // default open's checks miss the change (IndexPolicy::Verify's finds it).
    std::string bytes = {};
    bool offTheChain = false;
  };
  std::vector<Change> changes;
  changes.push_back({"rewritten in another order", before});
  std::reverse(changes.back().items.begin(), changes.back().items.end());
  changes.push_back({"one item gone", before});
  changes.back().items.erase(changes.back().items.begin() + 3);
  changes.push_back({"same names and sizes, other bytes", before});
  changes.back().items[5].data = std::string(changes.back().items[5].data.size(), 'z');
  changes.back().items[4] = {"ITEM4.txt", Text(60 + 37 * 4, 99), false};
  changes.push_back({"an item in front", before});
  changes.back().items.insert(changes.back().items.begin(), {"New.txt", "new", false});
  changes.push_back({"stored instead of deflated", before});
  for (PlainItem& item : changes.back().items) item.deflated = !item.deflated;
  changes.push_back({"updated in place", before, true});
  changes.back().items[2].data = Text(60 + 37 * 2, 77);
  changes.push_back(
      {"a copy of the old directory in a comment", before, false, ForgedDirectoryCopy(PlanOf(before)), true});
  // Header 3 reaches one byte further: no reader finds the headers after it.
  std::string longerName = original;
  const size_t third = LayOutZip(PlanOf(before)).centralHeaderOffsets[3];
  const auto* nameLength = reinterpret_cast<const unsigned char*>(original.data()) + third + 28;
  SetU16(longerName, third + 28, platform::LoadU16LE(nameLength) + 1u);
  changes.push_back({"a name length changed in the directory", {}, false, longerName, true});

  int staleAtOpen = 0;
  for (const Change& change : changes) {
    for (const IndexPolicy policy : {IndexPolicy::Use, IndexPolicy::Verify}) {
      SCOPED_TRACE(std::string(change.what) + (policy == IndexPolicy::Verify ? ", verified" : ""));
      std::map<std::u16string, std::string> now;
      for (const PlainItem& item : change.items) {
        std::u16string key = platform::Wtf8ToUtf16(item.name);
        platform::AsciiLowerCase(key);
        now[key] = item.data;
      }
      ZipArchivePlan plan = PlanOf(change.items);
      if (change.appended) {
        plan.stub = original;
        plan.offsetsIncludeStub = true;
      }
      Write("theme.zip", change.bytes.empty() ? LayOutZip(plan).bytes : change.bytes);
      Package package;
      const PackageResult opened = Package::Open(path, policy, package);
      if (change.offTheChain) {
        // Offsets inside the directory, its first and last entries in place.
        EXPECT_EQ(opened, policy == IndexPolicy::Verify ? PackageResult::StaleIndex : PackageResult::Ok);
        continue;
      }
      if (opened == PackageResult::StaleIndex) {
        ++staleAtOpen;
        continue;
      }
      ASSERT_EQ(opened, PackageResult::Ok);
      ASSERT_TRUE(package.FromIndex());
      int stale = 0;
      for (size_t i = 0; i < package.Count(); ++i) {
        std::vector<unsigned char> bytes;
        const PackageResult result = package.Read(package.Key(i), bytes);
        ASSERT_TRUE(result == PackageResult::Ok || result == PackageResult::StaleIndex) << static_cast<int>(result);
        if (result == PackageResult::StaleIndex) {
          ++stale;
          continue;
        }
        const std::u16string key(package.Key(i));
        ASSERT_EQ(now.count(key), 1u);
        EXPECT_EQ(AsString(bytes), now[key]);
      }
      EXPECT_GT(stale, 0);
    }
  }
  EXPECT_GT(staleAtOpen, 0);
}

}  // namespace
}  // namespace morvanelib
