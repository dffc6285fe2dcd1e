// Opening a package to read (index or walk, nothing written unless asked),
// and reading its items by name: look-up, the checks that keep a stale index
// from giving another item's bytes, and each result.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "libarchive/ItemReader.h"
#include "platform/LittleEndian.h"
#include "tests/support/Deflate.h"
#include "tests/support/MemoryRandomAccessFile.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ZipWriter.h"

namespace morvanelib {
namespace {

using testsupport::DeflatedEntry;
using testsupport::LayOutZip;
using testsupport::MemoryRandomAccessFile;
using testsupport::RandomAccessLog;
using testsupport::StoredEntry;
using testsupport::TempFiles;
using testsupport::U16Path;
using testsupport::ZipArchivePlan;
using testsupport::ZipEntryPlan;
using testsupport::ZipLayout;

std::string Text(size_t size, int seed = 0) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += "item " + std::to_string(seed) + " line " + std::to_string(i) + "\n";
  text.resize(size);
  return text;
}

// Turns the reader's output into a string so it can be compared with literals and printed readably
// when a check fails.
std::string Bytes(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// One index record as the index file stores it.
std::string IndexRecord(std::u16string_view name, int32_t index, int32_t size, uint32_t offset) {
  // A 4-byte name length, the name as 16-bit little-endian units, then three 32-bit fields: index,
  // size, offset; for u"only.txt" that is 4 + 16 + 12 = 32 bytes.
  std::string out(4 + 2 * name.size() + 12, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  // The length is stored in bytes, not characters: 16 for an 8-character name.
  platform::StoreU32LE(p, static_cast<uint32_t>(2 * name.size()));
  for (size_t i = 0; i < name.size(); ++i) platform::StoreU16LE(p + 4 + 2 * i, name[i]);
  platform::StoreU32LE(p + 4 + 2 * name.size(), static_cast<uint32_t>(index));
  platform::StoreU32LE(p + 8 + 2 * name.size(), static_cast<uint32_t>(size));
  platform::StoreU32LE(p + 12 + 2 * name.size(), offset);
  return out;
}

// A theme with every kind of item the reader meets.
ZipArchivePlan Theme() {
  ZipArchivePlan plan;
  // Order matters: the flag and CRC changes below pick entries 5 and 6 by position. The list
  // covers a directory entry, an empty deflated item, and a name with a drive prefix and
  // backslashes.
  plan.entries = {StoredEntry("Theme.ini", "[theme]\nname=blue\n"),
                  DeflatedEntry("Images/Background.png", Text(20'000, 1)),
                  StoredEntry("Images/", ""),
                  DeflatedEntry("Empty.txt", ""),
                  StoredEntry("C:\\dir\\Drive.txt", "from a drive"),
                  DeflatedEntry("Secret.txt", "hidden"),
                  DeflatedEntry("Broken.txt", Text(3000, 2))};
  // Bit 0 of the ZIP general-purpose flags marks the item as encrypted; the reader answers
  // kItemEncrypted for it.
  plan.entries[5].flags = 1;         // encrypted
  plan.entries[6].crc32 ^= 0x1234;  // in both headers: the walk keeps it, the data fails
  return plan;
}

// Each test gets its own temporary directory, so Listing can show exactly which files opening the
// package created.
class ItemReaderTest : public ::testing::Test {
 protected:
  std::u16string Write(const std::string& name, const std::string& bytes) const {
    return U16Path(files.Write(name, bytes));
  }
  // Sorted so the comparison does not depend on the order the directory is walked in.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(files.Root())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(files.Root() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempFiles files;
};

TEST_F(ItemReaderTest, OpeningToReadWritesNothingUnlessAsked) {
  const ZipLayout layout = LayOutZip(Theme());
  const std::u16string path = Write("theme.zip", layout.bytes);
  {
    // The inner scope destroys this archive before the second open of the same path.
    LibArchive archive(path.c_str());
    ASSERT_EQ(archive.OpenToRead(), kResultOk);
    EXPECT_EQ(archive.kind, LibArchiveKind::Zip);
    EXPECT_NE(archive.zipHandle, nullptr);
    // All seven entries are kept by the walk, including the directory, the encrypted item and the
    // one with a bad CRC.
    EXPECT_EQ(archive.zipEntries.Count(), 7u);
    // Only the archive is present: the default OpenToRead wrote no index beside it.
    EXPECT_EQ(Listing(), std::vector<std::string>{"theme.zip"});
  }
  LibArchive archive(path.c_str());
  // Passing true asks for the index to be written, which creates theme.tvh next to the archive.
  ASSERT_EQ(archive.OpenToRead(true), kResultOk);
  ASSERT_EQ(Listing(), (std::vector<std::string>{"theme.tvh", "theme.zip"}));
  // What tvhmake would have written.
  const std::string saved = ReadFile("theme.tvh");
  // Removing the index forces Open() to build and write a fresh one, so the comparison shows both
  // paths write identical bytes.
  std::filesystem::remove(files.Root() / "theme.tvh");
  LibArchive made(path.c_str());
  ASSERT_EQ(made.Open(), kResultOk);
  EXPECT_EQ(ReadFile("theme.tvh"), saved);
}

TEST_F(ItemReaderTest, AnIndexThatLoadsIsTakenAsItStands) {
  const ZipLayout layout = LayOutZip(Theme());
  const std::u16string path = Write("theme.zip", layout.bytes);
  // The single record points at Theme.ini's central header with Theme.ini's own size of 18 bytes,
  // so only the name tells it apart.
  files.Write("theme.tvh", IndexRecord(u"only.txt", 0, 18, layout.centralHeaderOffsets[0]));
  LibArchive archive(path.c_str());
  // Although writing was asked for, the loaded index is used as is: one entry, and the file is
  // left byte for byte unchanged.
  ASSERT_EQ(archive.OpenToRead(true), kResultOk);
  EXPECT_EQ(archive.zipEntries.Count(), 1u);
  EXPECT_NE(archive.zipEntries.Find(u"only.txt"), nullptr);
  EXPECT_EQ(ReadFile("theme.tvh"), IndexRecord(u"only.txt", 0, 18, layout.centralHeaderOffsets[0]));
  // The reader does not take it on trust: that offset holds another name.
  const ItemReader reader(archive);
  std::vector<unsigned char> bytes;
  // The size fits, so the result must come from comparing the name in the header at that offset;
  // the reader returns no bytes of Theme.ini.
  EXPECT_EQ(reader.Read(u"only.txt", bytes), kItemStaleIndex);
}

TEST_F(ItemReaderTest, AnIndexThatFailsToLoadIsReplacedByAWalk) {
  const ZipLayout layout = LayOutZip(Theme());
  const std::u16string path = Write("theme.zip", layout.bytes);
  // A record, then a name length too large to load.
  const std::string damaged = IndexRecord(u"only.txt", 0, 18, 0) + std::string(4, '\xff');
  files.Write("theme.tvh", damaged);
  // The whole index loaded, and only the entries of the names asked for.
  const std::vector<std::u16string> named = {u"only.txt", u"Theme.ini"};
  // Runs once with an empty span, meaning a whole load, and once with a list of names, checking
  // that both recover the same way.
  for (const std::span<const std::u16string> names : {std::span<const std::u16string>(), std::span(named)}) {
    SCOPED_TRACE(names.empty() ? "whole load" : "named entries");
    LibArchive archive(path.c_str());
    ASSERT_EQ(archive.OpenToRead(false, names), kResultOk);
    // The first 32-byte record loads, but the 0xFFFFFFFF length after it cannot, so the index is
    // dropped whole. The walk then yields all seven entries even when only two names were asked
    // for.
    EXPECT_EQ(archive.zipEntries.Count(), 7u);
    // Nothing from the part of the index that did load survives.
    EXPECT_EQ(archive.zipEntries.Find(u"only.txt"), nullptr);
    const ItemReader reader(archive);
    std::vector<unsigned char> bytes;
    EXPECT_EQ(reader.Read(u"Theme.ini", bytes), kItemOk);
    EXPECT_EQ(Bytes(bytes), "[theme]\nname=blue\n");
    EXPECT_EQ(reader.Read(u"only.txt", bytes), kItemNotFound);
    // The damaged index stays on disk untouched, because this open did not ask for an index to be
    // written.
    EXPECT_EQ(ReadFile("theme.tvh"), damaged);
  }
}

TEST_F(ItemReaderTest, OnlyTheNamedEntriesAreLoaded) {
  const ZipLayout layout = LayOutZip(Theme());
  const std::u16string path = Write("theme.zip", layout.bytes);
  {
    // Open() writes the index, so the named open below loads from that file.
    LibArchive maker(path.c_str());
    ASSERT_EQ(maker.Open(), kResultOk);
  }
  LibArchive archive(path.c_str());
  // Names match regardless of case, and "absent" adds nothing, which leaves two entries.
  const std::u16string names[] = {u"THEME.INI", u"C:\\dir\\Drive.txt", u"absent"};
  ASSERT_EQ(archive.OpenToRead(false, names), kResultOk);
  EXPECT_EQ(archive.zipEntries.Count(), 2u);
  const ItemReader reader(archive);
  std::vector<unsigned char> bytes;
  ASSERT_EQ(reader.Read(u"Theme.ini", bytes), kItemOk);
  EXPECT_EQ(Bytes(bytes), "[theme]\nname=blue\n");
  // The drive entry is also found without its "C:\" prefix and in lower case.
  ASSERT_EQ(reader.Read(u"dir\\drive.txt", bytes), kItemOk);
  EXPECT_EQ(Bytes(bytes), "from a drive");
  // The item is in the archive but was not named, so it was never loaded.
  EXPECT_EQ(reader.Read(u"Images/Background.png", bytes), kItemNotFound);
}

TEST_F(ItemReaderTest, NoZipArchiveDoesNotOpen) {
  // The file is not a ZIP, so the open fails and every read reports kItemReadFailed, not
  // kItemNotFound.
  LibArchive archive(Write("table.pkg", "not a zip archive at all").c_str());
  EXPECT_EQ(archive.OpenToRead(), kResultFail);
  EXPECT_EQ(archive.kind, LibArchiveKind::None);
  EXPECT_EQ(archive.zipHandle, nullptr);
  const ItemReader reader(archive);
  EXPECT_EQ(reader.Status(), kItemReadFailed);
  std::vector<unsigned char> bytes;
  EXPECT_EQ(reader.Read(u"x", bytes), kItemReadFailed);
  EXPECT_EQ(Listing(), std::vector<std::string>{"table.pkg"});
}

TEST_F(ItemReaderTest, EachItemGivesItsBytesOrItsResult) {
  const ZipArchivePlan plan = Theme();
  LibArchive archive(Write("theme.zip", LayOutZip(plan).bytes).c_str());
  ASSERT_EQ(archive.OpenToRead(), kResultOk);
  const ItemReader reader(archive);
  ASSERT_EQ(reader.Status(), kItemOk);
  struct Case {
    std::u16string name;
    int32_t result;
    std::string bytes;
  };
  // Lookup ignores case and a leading '/'. The directory entry and the empty file succeed with no
  // bytes, and the empty name is not found.
  const Case cases[] = {
      {u"Theme.ini", kItemOk, "[theme]\nname=blue\n"},
      {u"theme.ini", kItemOk, "[theme]\nname=blue\n"},
      {u"THEME.INI", kItemOk, "[theme]\nname=blue\n"},
      {u"/Theme.ini", kItemOk, "[theme]\nname=blue\n"},
      {u"images/background.png", kItemOk, Text(20'000, 1)},
      {u"Images/", kItemOk, ""},
      {u"empty.txt", kItemOk, ""},
      {u"C:\\dir\\Drive.txt", kItemOk, "from a drive"},
      {u"dir\\drive.txt", kItemOk, "from a drive"},
      {u"Secret.txt", kItemEncrypted, ""},
      {u"Broken.txt", kItemDamaged, ""},
      {u"missing.txt", kItemNotFound, ""},
      {u"", kItemNotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    // The buffer starts non-empty so the test can tell whether a failing read touched it.
    std::vector<unsigned char> bytes = {'k', 'e', 'p', 't'};
    EXPECT_EQ(reader.Read(c.name, bytes), c.result) << ItemResultText(reader.Read(c.name, bytes));
    EXPECT_EQ(Bytes(bytes), c.result == kItemOk ? c.bytes : "kept");  // written only on success
    // Encrypted and damaged items still have entries; only kItemNotFound means Find has nothing.
    EXPECT_EQ(reader.Find(c.name) != nullptr, c.result != kItemNotFound);
  }
}

// Entries that no longer describe the archive, made by hand: every one is
// "stale index", none gives bytes.
TEST_F(ItemReaderTest, EntriesThatDoNotDescribeTheArchiveAreStale) {
  ZipArchivePlan plan = Theme();
  plan.entries.push_back(StoredEntry("LocalDiffers.txt", "abc"));
  plan.entries.back().local.crc32 = 0xDEADBEEF;  // the walk leaves it out
  const ZipLayout layout = LayOutZip(plan);
  LibArchive archive(Write("theme.zip", layout.bytes).c_str());
  ASSERT_EQ(archive.OpenToRead(), kResultOk);
  const ZIPENTRYSMALL theme = *archive.zipEntries.Find(u"theme.ini");
  const ZIPENTRYSMALL background = *archive.zipEntries.Find(u"images/background.png");
  // This is a real central header whose name and size match, so only the check of its local header
  // can catch the entry.
  const uint32_t localDiffers = layout.centralHeaderOffsets.back();
  archive.zipEntries[u"a"] = {0, theme.uncompressedSize, theme.centralHeaderOffset + 1};    // no header there
  archive.zipEntries[u"b"] = {0, theme.uncompressedSize, background.centralHeaderOffset};  // another item
  archive.zipEntries[u"theme.ini"] = {0, theme.uncompressedSize + 1, theme.centralHeaderOffset};  // size
  // Keys are stored in lower case; the read below uses the mixed-case name and still reaches this
  // entry.
  archive.zipEntries[u"localdiffers.txt"] = {7, 3, localDiffers};  // local header
  archive.zipEntries[u"c"] = {0, 1, 0x7FFFFF00};                     // beyond the file
  // Only 10 bytes remain before the directory ends, fewer than a central header's fixed 46, so the
  // header is cut short.
  archive.zipEntries[u"d"] = {0, 1, layout.directoryOffset + layout.directorySize - 10};  // cut header
  const ItemReader reader(archive);
  for (const char16_t* name : {u"a", u"b", u"theme.ini", u"LocalDiffers.txt", u"c", u"d"}) {
    std::vector<unsigned char> bytes;
    // The message prints the first letter of the name to show which case failed.
    EXPECT_EQ(reader.Read(name, bytes), kItemStaleIndex) << static_cast<char>(name[0]);
    ItemStream stream;
    EXPECT_EQ(reader.OpenStream(name, stream), kItemStaleIndex);
    // A stale entry leaves the stream unopened as well.
    EXPECT_FALSE(stream.IsOpen());
  }
}

TEST_F(ItemReaderTest, OtherMethodsAreTheirOwnResult) {
  ZipArchivePlan plan;
  plan.entries = {StoredEntry("bzip.txt", "abc")};
  plan.entries[0].method = 12;
  const ZipLayout layout = LayOutZip(plan);
  // OpenToRead loads this index as it stands, so the entry comes from it and the read reaches the
  // method check.
  files.Write("m.tvh", IndexRecord(u"bzip.txt", 0, 3, layout.centralHeaderOffsets[0]));
  LibArchive archive(Write("m.zip", layout.bytes).c_str());
  ASSERT_EQ(archive.OpenToRead(), kResultOk);
  std::vector<unsigned char> bytes;
  EXPECT_EQ(ItemReader(archive).Read(u"bzip.txt", bytes), kItemUnsupportedMethod);
}

// Bytes ahead of the archive: stored offsets that leave them out, and
// offsets adjusted to count them (a self-extractor).
TEST_F(ItemReaderTest, BytesAheadOfTheArchiveAreAllowedFor) {
  for (const bool adjusted : {false, true}) {
    SCOPED_TRACE(adjusted ? "offsets count the stub" : "offsets leave the stub out");
    ZipArchivePlan plan = Theme();
    // The stub adds 5002 bytes in front of the ZIP data.
    plan.stub = "MZ" + Text(5000);
    plan.offsetsIncludeStub = adjusted;
    LibArchive archive(Write("stub.exe", LayOutZip(plan).bytes).c_str());
    ASSERT_EQ(archive.OpenToRead(), kResultOk);
    const ItemReader reader(archive);
    std::vector<unsigned char> bytes;
    ASSERT_EQ(reader.Read(u"Images/Background.png", bytes), kItemOk);
    EXPECT_EQ(Bytes(bytes), Text(20'000, 1));
  }
}

TEST_F(ItemReaderTest, StreamsDeliverTheItemInPieces) {
  LibArchive archive(Write("theme.zip", LayOutZip(Theme()).bytes).c_str());
  ASSERT_EQ(archive.OpenToRead(), kResultOk);
  const ItemReader reader(archive);
  ItemStream stream;
  ASSERT_EQ(reader.OpenStream(u"Images/Background.png", stream), kItemOk);
  EXPECT_EQ(stream.Size(), 20'000u);
  std::string got;
  // 20,000 bytes in pieces of at most 3000 take at least seven reads.
  char piece[3000];
  while (stream.Remaining() > 0) {
    size_t delivered = 0;
    ASSERT_EQ(stream.Read(piece, sizeof piece, delivered), kItemOk);
    got.append(piece, delivered);
  }
  EXPECT_EQ(got, Text(20'000, 1));
  // Set to 1 so the test can see that a read at the end resets it to 0.
  size_t delivered = 1;
  EXPECT_EQ(stream.Read(piece, sizeof piece, delivered), kItemOk);
  EXPECT_EQ(delivered, 0u);

  // A damaged item fails at its last piece, and stays failed.
  ASSERT_EQ(reader.OpenStream(u"Broken.txt", stream), kItemOk);
  int32_t result = kItemOk;
  while (result == kItemOk && stream.Remaining() > 0) result = stream.Read(piece, 1000, delivered);
  EXPECT_EQ(result, kItemDamaged);
  EXPECT_EQ(delivered, 0u);
  EXPECT_EQ(stream.Read(piece, 1000, delivered), kItemDamaged);

  ItemStream closed;
  // A stream that was never opened reports a read failure.
  EXPECT_EQ(closed.Read(piece, 10, delivered), kItemReadFailed);
  EXPECT_EQ(reader.OpenStream(u"nothing", stream), kItemNotFound);
  // A failed open leaves the stream closed, even though it held Broken.txt before.
  EXPECT_FALSE(stream.IsOpen());
}

TEST_F(ItemReaderTest, FailingReadsOfThePackageAreReadFailures) {
  const ZipLayout layout = LayOutZip(Theme());
  LibArchive archive(Write("theme.zip", layout.bytes).c_str());
  ASSERT_EQ(archive.OpenToRead(), kResultOk);
  auto log = std::make_shared<RandomAccessLog>();
  // The failing range covers the whole package, so every read through this file fails.
  log->failFrom = 0;
  log->failTo = layout.bytes.size();
  // The reader reads through this in-memory file instead of the package on disk.
  const ItemReader reader(archive, std::make_unique<MemoryRandomAccessFile>(layout.bytes, log));
  std::vector<unsigned char> bytes;
  EXPECT_EQ(reader.Read(u"Theme.ini", bytes), kItemReadFailed);
  // The lookup is answered from the entries already in memory, so a missing name is still
  // kItemNotFound.
  EXPECT_EQ(reader.Read(u"missing", bytes), kItemNotFound);
  // Confirms that the reads went through the supplied file.
  EXPECT_GT(log->reads.load(), 0);
}

// The index of an earlier state of the archive, after the archive changed
// the ways users change themes: every read gives the item's bytes as the
// archive now holds them, or "stale index"; never another item's bytes.
struct PlainItem {
  std::string name;
  std::string data;
  // Chooses a deflated entry rather than a stored one.
  bool deflated;
};

ZipArchivePlan PlanOf(const std::vector<PlainItem>& items) {
  ZipArchivePlan plan;
  for (const PlainItem& item : items) {
    plan.entries.push_back(item.deflated ? DeflatedEntry(item.name, item.data) : StoredEntry(item.name, item.data));
  }
  return plan;
}

// Widens each byte to a 16-bit unit and lower-cases it, matching the keys in zipEntries so `now`
// can be looked up by entry.key.
std::u16string KeyOf(const std::string& name) {
  std::u16string key(name.begin(), name.end());
  for (char16_t& c : key) c = platform::AsciiLower(c);
  return key;
}

TEST_F(ItemReaderTest, AStaleIndexNeverGivesAnotherItemsBytes) {
  std::vector<PlainItem> before;
  // Twelve items of 60 to 467 bytes, with the odd-numbered ones deflated.
  for (int i = 0; i < 12; ++i) before.push_back({"Item" + std::to_string(i) + ".txt", Text(60 + 37 * i, i), i % 2 == 1});
  const std::u16string path = Write("theme.zip", LayOutZip(PlanOf(before)).bytes);
  {
    LibArchive maker(path.c_str());
    // Writes the index of this first state; the changes below overwrite only the archive.
    ASSERT_EQ(maker.OpenToRead(true), kResultOk);
  }
  std::vector<std::vector<PlainItem>> changes;
  changes.push_back(before);  // rewritten in another order
  std::reverse(changes.back().begin(), changes.back().end());
  changes.push_back(before);  // one item gone: everything behind it moves
  changes.back().erase(changes.back().begin() + 3);
  changes.push_back(before);  // same names and sizes, other bytes, one in another case
  changes.back()[5].data = std::string(changes.back()[5].data.size(), 'z');
  // Same key once lower-cased and same size, but different bytes.
  changes.back()[4] = {"ITEM4.txt", Text(60 + 37 * 4, 99), false};
  changes.push_back(before);  // an item in front of the rest
  changes.back().insert(changes.back().begin(), {"New.txt", "new", false});
  changes.push_back(before);  // the same items, stored instead of deflated
  for (PlainItem& item : changes.back()) item.deflated = !item.deflated;

  for (size_t change = 0; change < changes.size(); ++change) {
    SCOPED_TRACE("change " + std::to_string(change));
    std::map<std::u16string, std::string> now;
    for (const PlainItem& item : changes[change]) now[KeyOf(item.name)] = item.data;
    Write("theme.zip", LayOutZip(PlanOf(changes[change])).bytes);
    LibArchive archive(path.c_str());
    ASSERT_EQ(archive.OpenToRead(), kResultOk);
    ASSERT_EQ(archive.zipEntries.Count(), 12u);  // the old index, trusted
    const ItemReader reader(archive);
    int stale = 0;
    for (const auto& entry : archive.zipEntries) {
      std::vector<unsigned char> bytes;
      const int32_t result = reader.Read(entry.key, bytes);
      // Any other result, for example a damaged or not-found answer, fails the test.
      ASSERT_TRUE(result == kItemOk || result == kItemStaleIndex) << result;
      if (result == kItemStaleIndex) {
        ++stale;
        continue;
      }
      ASSERT_EQ(now.count(std::u16string(entry.key)), 1u);
      // An entry that reads must yield the item's current bytes under that name.
      EXPECT_EQ(Bytes(bytes), now[std::u16string(entry.key)]);
    }
    EXPECT_GT(stale, 0);
  }
}

}  // namespace
}  // namespace morvanelib
