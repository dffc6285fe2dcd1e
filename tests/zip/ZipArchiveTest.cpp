/*
 * Checks the archive API that tools use: opening by path or over a given file, getting item
 * records by index or as a summary, and closing. Archives are built in memory from a
 * ZipArchivePlan and served through a MemoryFile, whose FileAccessLog counts reads and records the
 * close. Each call leaves its result in lastZipResult, so the tests first set that to a different
 * value and then check that it was overwritten. Besides the records, the tests look into the
 * handle's ZipReader: its cached record and index, and the directory walker's current entry
 * number, header offset and entryOk flag.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/MemoryInputFile.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ZipWriter.h"
#include "tests/zip/TestTimes.h"
#include "zip/ZipArchive.h"
#include "zip/ZipReader.h"

namespace morvanelib {
namespace {

using platform::FileTime;
using testing_times::FromCalendar;
using testing_times::FromUnix;
using testsupport::BuildZip;
using testsupport::DosTimeDate;
using testsupport::ExtraBlock;
using testsupport::FileAccessLog;
using testsupport::LayOutZip;
using testsupport::MemoryFile;
using testsupport::StoredEntry;
using testsupport::UtBlock;
using testsupport::ZipArchivePlan;
using testsupport::ZipEntryPlan;

// A record whose every byte shows whether anything was written.
ZIPITEMINFO Untouched() {
  // Filling every byte, padding included, with 0xAB lets a bytewise compare detect any write to
  // the record, even a zero.
  ZIPITEMINFO record;
  std::memset(static_cast<void*>(&record), 0xAB, sizeof record);
  return record;
}

bool IsUntouched(const ZIPITEMINFO& record) {
  const ZIPITEMINFO pattern = Untouched();
  return std::memcmp(&record, &pattern, sizeof record) == 0;
}

// Compares every byte of both records, so the name buffer's tail and any padding must match as
// well.
bool SameRecord(const ZIPITEMINFO& a, const ZIPITEMINFO& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Closes the handle when the test ends, whatever it asserted.
struct HandleCloser {
  // unique_ptr calls this only for a non-null pointer, so a failed open never reaches
  // CloseZipArchive.
  void operator()(ZipHandle* handle) const { CloseZipArchive(handle); }
};
using OpenHandle = std::unique_ptr<ZipHandle, HandleCloser>;

OpenHandle OpenOver(std::string bytes, std::shared_ptr<FileAccessLog> log = nullptr,
                    testsupport::MemoryInputFile::Options options = {}) {
  // Holds null when the open fails, so tests can compare the result against nullptr.
  return OpenHandle(OpenZipArchiveOnFile(MemoryFile(std::move(bytes), std::move(log), options)));
}

// Five entries with distinct names, sizes, attributes and times.
ZipArchivePlan FiveEntries() {
  ZipArchivePlan plan;
  for (int i = 0; i < 5; ++i) {
    // Data sizes are 10·i+1 (1, 11, 21, 31 and 41 bytes). The comment has i characters and the
    // central extra field 2·i bytes, so the central headers differ in length and lie at uneven
    // offsets. Item 2's time is 2002-03-12 02:04:08.
    ZipEntryPlan e = StoredEntry("item" + std::to_string(i) + ".dat", std::string(10 * i + 1, 'd'));
    e.dosTimeDate = DosTimeDate(2000 + i, 1 + i, 10 + i, i, 2 * i, 4 * i);
    e.versionMadeBy = 0x0014;
    e.externalAttributes = 0x20 | static_cast<uint32_t>(i & 1);
    e.comment = std::string(static_cast<size_t>(i), 'c');
    e.centralExtra = std::string(static_cast<size_t>(2 * i), 'x');
    plan.entries.push_back(e);
  }
  return plan;
}

// Reads up to the first zero in the record's name buffer.
std::u16string NameOf(const ZIPITEMINFO& record) { return std::u16string(record.name); }

TEST(OpenZipArchiveTest, FailuresGiveOpenFile) {
  testsupport::TempFiles files;
  const std::u16string missing = testsupport::U16Path(files.Root() / "missing.zip");
  const std::u16string directory = testsupport::U16Path(files.Root());
  const std::u16string notZip = testsupport::U16Path(files.Write("text.zip", "just some text, no archive here"));
  const std::u16string tiny = testsupport::U16Path(files.Write("tiny.zip", "PK"));
  const char16_t* paths[] = {nullptr, u"", missing.c_str(), directory.c_str(), notZip.c_str(), tiny.c_str()};
  for (const char16_t* path : paths) {
    // Preset to something other than the expected result, so the check shows that the call set it.
    // Null and empty paths fail as OPENFILE too, not as BADARGS.
    lastZipResult = ZIPRC_BADARGS;
    EXPECT_EQ(OpenZipArchive(path), nullptr);
    EXPECT_EQ(lastZipResult, ZIPRC_OPENFILE);
    char16_t message[kZipResultBufferSize];
    // ZIPRC_RECENT formats the last result; 25 is the length of the message text below.
    EXPECT_EQ(FormatZipResult(ZIPRC_RECENT, message), 25u);
    EXPECT_EQ(std::u16string(message), u"Couldn't create/open file");
  }
}

TEST(OpenZipArchiveTest, SourcesThatCannotServeAnArchive) {
  const std::string archive = BuildZip(FiveEntries());
  struct Case {
    const char* what;
    testsupport::MemoryInputFile::Options options;
  };
  testsupport::MemoryInputFile::Options pipe;
  pipe.seekable = false;
  testsupport::MemoryInputFile::Options huge;
  // 0x80000000 bytes is 2 GiB. Both this source and the unseekable one are refused, and the file
  // is closed even though the open failed.
  huge.reportedLength = 0x80000000ULL;
  const Case cases[] = {{"not seekable", pipe}, {"2 GiB", huge}};
  for (const Case& c : cases) {
    auto log = std::make_shared<FileAccessLog>();
    lastZipResult = ZIPRC_OK;
    EXPECT_EQ(OpenOver(archive, log, c.options), nullptr) << c.what;
    EXPECT_EQ(lastZipResult, ZIPRC_OPENFILE) << c.what;
    EXPECT_TRUE(log->closed) << c.what;
  }
}

TEST(OpenZipArchiveTest, OpensByPathAndCloses) {
  testsupport::TempFiles files;
  const auto path = testsupport::U16Path(files.Write("five.zip", BuildZip(FiveEntries())));
  lastZipResult = ZIPRC_BADARGS;
  ZipHandle* handle = OpenZipArchive(path.c_str());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(lastZipResult, ZIPRC_OK);
  // After a successful open the handle is in mode 1 with a directory, and no record is cached yet
  // (index -1).
  EXPECT_EQ(handle->mode, 1);
  ASSERT_NE(handle->reader, nullptr);
  EXPECT_NE(handle->reader->directory, nullptr);
  EXPECT_EQ(handle->reader->cachedIndex, -1);
  ZIPITEMINFO record;
  EXPECT_EQ(GetZipArchiveItem(handle, 4, &record), ZIPRC_OK);
  EXPECT_EQ(NameOf(record), u"item4.dat");
  lastZipResult = ZIPRC_BADARGS;
  EXPECT_EQ(CloseZipArchive(handle), ZIPRC_OK);
  EXPECT_EQ(lastZipResult, ZIPRC_OK);
  // The file is closed: it can be removed (Windows refuses while open).
  EXPECT_TRUE(std::filesystem::remove(files.Root() / "five.zip"));
}

// The summary (index -1) zeroes the whole record except `index`, which holds the item count: 5
// here.
TEST(GetZipArchiveItemTest, Summary) {
  auto handle = OpenOver(BuildZip(FiveEntries()));
  ASSERT_NE(handle, nullptr);
  ZIPITEMINFO record = Untouched();
  EXPECT_EQ(GetZipArchiveItem(handle.get(), -1, &record), ZIPRC_OK);
  EXPECT_EQ(lastZipResult, ZIPRC_OK);
  ZIPITEMINFO expected{};
  expected.index = 5;
  EXPECT_TRUE(SameRecord(record, expected));
}

// With no items, the summary reports 0, and every index, even 0, is rejected with the record left
// untouched.
TEST(GetZipArchiveItemTest, EmptyArchive) {
  auto handle = OpenOver(BuildZip({}));
  ASSERT_NE(handle, nullptr);
  ZIPITEMINFO record = Untouched();
  EXPECT_EQ(GetZipArchiveItem(handle.get(), -1, &record), ZIPRC_OK);
  EXPECT_EQ(record.index, 0);
  for (const int32_t index : {0, 1, 65535}) {
    record = Untouched();
    EXPECT_EQ(GetZipArchiveItem(handle.get(), index, &record), ZIPRC_BADARGS);
    EXPECT_TRUE(IsUntouched(record));
  }
}

TEST(GetZipArchiveItemTest, BadArgumentsLeaveTheRecord) {
  auto handle = OpenOver(BuildZip(FiveEntries()));
  ASSERT_NE(handle, nullptr);
  struct Case {
    ZipHandle* handle;
    int32_t index;
  };
  // Indexes below -1 or at and above the count are rejected, and so is a null handle, even when it
  // asks for the summary.
  const Case cases[] = {{handle.get(), -2}, {handle.get(), 5},     {handle.get(), INT32_MIN},
                        {handle.get(), INT32_MAX}, {nullptr, 0}, {nullptr, -1}};
  for (const Case& c : cases) {
    ZIPITEMINFO record = Untouched();
    lastZipResult = ZIPRC_OK;
    EXPECT_EQ(GetZipArchiveItem(c.handle, c.index, &record), ZIPRC_BADARGS) << c.index;
    EXPECT_EQ(lastZipResult, ZIPRC_BADARGS);
    EXPECT_TRUE(IsUntouched(record)) << c.index;
  }
}

TEST(GetZipArchiveItemTest, FullRecordsAndCentralHeaderOffsets) {
  ZipArchivePlan plan = FiveEntries();
  plan.stub = std::string(100, '\x7F');
  // Only item 3 differs: a local UT block with two Unix times, method 8, and 32-bit sizes with the
  // top bit set.
  plan.entries[3].localExtra = UtBlock(3, {1000000000, 1234567890});
  plan.entries[3].versionMadeBy = 0x031E;
  plan.entries[3].externalAttributes = 0x41ED0000;
  plan.entries[3].method = 8;
  plan.entries[3].compressedSize = 0x80000001;  // sizes are delivered as signed
  plan.entries[3].uncompressedSize = 0xFFFFFFFF;
  plan.entries[3].local.compressedSize = 0x80000001;
  plan.entries[3].local.uncompressedSize = 0xFFFFFFFF;
  const auto layout = LayOutZip(plan);
  auto handle = OpenOver(layout.bytes);
  ASSERT_NE(handle, nullptr);
  for (int32_t i = 0; i < 5; ++i) {
    ZIPITEMINFO record = Untouched();
    ASSERT_EQ(GetZipArchiveItem(handle.get(), i, &record), ZIPRC_OK) << i;
    // After each get, the walker sits on that item's central header. Its offset equals the
    // layout's offset with no stub length added.
    EXPECT_EQ(handle->reader->directory->entryHeaderOffset, layout.centralHeaderOffsets[i]) << i;
    EXPECT_EQ(record.index, i);
    EXPECT_EQ(NameOf(record), u"item" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".dat");
    // The name buffer is zero from the end of the name through to kItemNameSize.
    for (size_t k = NameOf(record).size(); k < kItemNameSize; ++k) ASSERT_EQ(record.name[k], 0) << i;
    const FileTime dos = FromCalendar(2000 + i, 1 + i, 10 + i, i, 2 * i, 4 * i);
    if (i == 3) {
      EXPECT_EQ(record.attributes, 0x30u);
      // 0x80000001 read as a signed 32-bit value is INT32_MIN + 1, and 0xFFFFFFFF is -1.
      EXPECT_EQ(record.compressedSize, INT32_MIN + 1);
      EXPECT_EQ(record.uncompressedSize, -1);
      // The UT block's first time becomes the modification time and its second the access time.
      // The creation time stays the DOS time.
      EXPECT_EQ(record.modificationTime, FromUnix(1000000000));
      EXPECT_EQ(record.accessTime, FromUnix(1234567890));
      EXPECT_EQ(record.creationTime, dos);
    } else {
      EXPECT_EQ(record.attributes, 0x20u | static_cast<uint32_t>(i & 1));
      EXPECT_EQ(record.compressedSize, 10 * i + 1);
      EXPECT_EQ(record.uncompressedSize, 10 * i + 1);
      // Without a UT block, all three times are the entry's DOS time.
      EXPECT_EQ(record.modificationTime, dos);
      EXPECT_EQ(record.accessTime, dos);
      EXPECT_EQ(record.creationTime, dos);
    }
  }
}

TEST(GetZipArchiveItemTest, LocalExtraFieldsCountTheStub) {
  // The UT block only gives the right time if it is read 64 bytes further on
  // than its local header offset says; the stub is full of other UT blocks.
  std::string stub;
  while (stub.size() < 64) stub += UtBlock(1, {42});
  stub.resize(64);
  ZipArchivePlan plan;
  plan.stub = stub;
  plan.entries = {StoredEntry("a", "x"), StoredEntry("b", "y")};
  plan.entries[1].localExtra = UtBlock(1, {1000000000});
  auto handle = OpenOver(BuildZip(plan));
  ASSERT_NE(handle, nullptr);
  ZIPITEMINFO record;
  ASSERT_EQ(GetZipArchiveItem(handle.get(), 1, &record), ZIPRC_OK);
  // A reader that ignored the stub would land among the stub's UT blocks and get 42 instead.
  EXPECT_EQ(record.modificationTime, FromUnix(1000000000));
}

TEST(GetZipArchiveItemTest, LocalExtraFieldOfTheFullSixteenBitLength) {
  // 65,535 bytes: another block of 0xFFF2 data bytes, then the UT block. The
  // central header has no extra field, so nothing hints at the local one's
  // length before the local header is read.
  ZipArchivePlan plan;
  plan.entries = {StoredEntry("a", "x"), StoredEntry("b", "y")};
  plan.entries[0].localExtra = ExtraBlock(0x7875, std::string(0xFFF2, 'u')) + UtBlock(1, {1000000000});
  // 4 + 0xFFF2 bytes for the first block plus 9 for the UT block with one time gives 65,535.
  ASSERT_EQ(plan.entries[0].localExtra.size(), 65535u);
  auto handle = OpenOver(BuildZip(plan));
  ASSERT_NE(handle, nullptr);
  ZIPITEMINFO record;
  ASSERT_EQ(GetZipArchiveItem(handle.get(), 0, &record), ZIPRC_OK);
  EXPECT_EQ(record.modificationTime, FromUnix(1000000000));
  // Item 1 still reads after item 0's full-length local extra field.
  ASSERT_EQ(GetZipArchiveItem(handle.get(), 1, &record), ZIPRC_OK);
  EXPECT_EQ(NameOf(record), u"b");
}

TEST(GetZipArchiveItemTest, CacheHitTouchesNoFile) {
  auto log = std::make_shared<FileAccessLog>();
  auto handle = OpenOver(BuildZip(FiveEntries()), log);
  ASSERT_NE(handle, nullptr);
  ZIPITEMINFO first;
  ASSERT_EQ(GetZipArchiveItem(handle.get(), 2, &first), ZIPRC_OK);
  // A successful get caches its record and index.
  EXPECT_EQ(handle->reader->cachedIndex, 2);

  // Counts start at zero, so only the accesses made by the gets that follow are seen.
  log->ResetCounts();
  ZIPITEMINFO again = Untouched();
  lastZipResult = ZIPRC_BADARGS;
  ASSERT_EQ(GetZipArchiveItem(handle.get(), 2, &again), ZIPRC_OK);
  EXPECT_EQ(lastZipResult, ZIPRC_OK);
  EXPECT_TRUE(SameRecord(first, again));
  // A summary in between neither reads nor disturbs the cache.
  ZIPITEMINFO summary;
  ASSERT_EQ(GetZipArchiveItem(handle.get(), -1, &summary), ZIPRC_OK);
  ASSERT_EQ(GetZipArchiveItem(handle.get(), 2, &again), ZIPRC_OK);
  EXPECT_TRUE(SameRecord(first, again));
  // No file access for the repeated index or for the summary, and the walker has stayed on entry
  // 2.
  EXPECT_EQ(log->Accesses(), 0);
  EXPECT_EQ(handle->reader->directory->entryNumber, 2u);

  // Another index reads again.
  ASSERT_EQ(GetZipArchiveItem(handle.get(), 3, &again), ZIPRC_OK);
  // An index other than the cached one goes back to the file.
  EXPECT_GT(log->reads, 0);
}

TEST(GetZipArchiveItemTest, WalksBackwardsFromTheFirstEntry) {
  const auto layout = LayOutZip(FiveEntries());
  auto handle = OpenOver(layout.bytes);
  ASSERT_NE(handle, nullptr);
  ZIPITEMINFO forward[5];
  for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(GetZipArchiveItem(handle.get(), i, &forward[i]), ZIPRC_OK);
  // This order includes steps backward and a repeat. Each record must equal the one from the
  // forward pass, with the walker on entry i at its central header offset.
  for (const int32_t i : {4, 2, 0, 3, 1, 1, 4}) {
    ZIPITEMINFO record;
    ASSERT_EQ(GetZipArchiveItem(handle.get(), i, &record), ZIPRC_OK) << i;
    EXPECT_TRUE(SameRecord(record, forward[i])) << i;
    EXPECT_EQ(handle->reader->directory->entryNumber, static_cast<uint32_t>(i));
    EXPECT_EQ(handle->reader->directory->entryHeaderOffset, layout.centralHeaderOffsets[i]);
  }
}

TEST(GetZipArchiveItemTest, LocalHeaderFailures) {
  struct Case {
    const char* what;
    void (*change)(ZipEntryPlan&);
    uint32_t expected;
  };
  // Each case alters item 2 only. An extra field that runs past the file gives READFILE, the other
  // faults give BADARCHIVE.
  const Case cases[] = {
      {"local name length differs", [](ZipEntryPlan& e) { e.local.name = "x"; }, ZIPRC_BADARCHIVE},
      {"crc differs", [](ZipEntryPlan& e) { e.local.crc32 = 7; }, ZIPRC_BADARCHIVE},
      {"method 12", [](ZipEntryPlan& e) { e.method = 12; }, ZIPRC_BADARCHIVE},
      {"local signature", [](ZipEntryPlan& e) { e.local.signature = 0; }, ZIPRC_BADARCHIVE},
      {"local header past the end", [](ZipEntryPlan& e) { e.localHeaderOffset = 0x7FFFFF00; }, ZIPRC_BADARCHIVE},
      {"extra field longer than the file", [](ZipEntryPlan& e) { e.local.extraLength = 60000; }, ZIPRC_READFILE},
      {"bit 3 with zeroed crc and sizes",
       [](ZipEntryPlan& e) {
         // With bit 3 set, a zero CRC and zero sizes in the local header are accepted, as the ZIP
         // format allows for items followed by a data descriptor.
         e.flags = 8;
         e.local.crc32 = 0;
         e.local.compressedSize = 0;
         e.local.uncompressedSize = 0;
       },
       ZIPRC_OK},
  };
  for (const Case& c : cases) {
    ZipArchivePlan plan = FiveEntries();
    c.change(plan.entries[2]);
    auto handle = OpenOver(BuildZip(plan));
    ASSERT_NE(handle, nullptr) << c.what;
    ZIPITEMINFO cached;
    // Item 1 is fetched first so that the cache holds a record. A failed get on item 2 must leave
    // that cached record, the caller's record and the walk's progress as they were.
    ASSERT_EQ(GetZipArchiveItem(handle.get(), 1, &cached), ZIPRC_OK) << c.what;
    ZIPITEMINFO record = Untouched();
    EXPECT_EQ(GetZipArchiveItem(handle.get(), 2, &record), c.expected) << c.what;
    EXPECT_EQ(lastZipResult, c.expected) << c.what;
    if (c.expected == ZIPRC_OK) continue;
    EXPECT_TRUE(IsUntouched(record)) << c.what;
    EXPECT_EQ(handle->reader->cachedIndex, 1) << c.what;
    EXPECT_TRUE(SameRecord(handle->reader->cachedItem, cached)) << c.what;
    // The walk reached item 2 and goes on from there.
    EXPECT_EQ(handle->reader->directory->entryNumber, 2u) << c.what;
    ASSERT_EQ(GetZipArchiveItem(handle.get(), 3, &record), ZIPRC_OK) << c.what;
    EXPECT_EQ(NameOf(record), u"item3.dat") << c.what;
  }
}

TEST(GetZipArchiveItemTest, WalkThatCannotReachTheItem) {
  ZipArchivePlan plan = FiveEntries();
  // Item 2's central header is unreadable, so items 2 to 4 cannot be reached. Item 4 is asked for
  // first, before the walk has gone past item 1.
  plan.entries[2].centralSignature = 0x12345678;
  auto handle = OpenOver(BuildZip(plan));
  ASSERT_NE(handle, nullptr);
  ZIPITEMINFO record = Untouched();
  EXPECT_EQ(GetZipArchiveItem(handle.get(), 4, &record), ZIPRC_BADARCHIVE);
  EXPECT_TRUE(IsUntouched(record));
  EXPECT_EQ(GetZipArchiveItem(handle.get(), 2, &record), ZIPRC_BADARCHIVE);
  EXPECT_EQ(GetZipArchiveItem(handle.get(), 3, &record), ZIPRC_BADARCHIVE);
  EXPECT_TRUE(IsUntouched(record));
  // Items before the bad header are still reachable.
  ASSERT_EQ(GetZipArchiveItem(handle.get(), 1, &record), ZIPRC_OK);
  EXPECT_EQ(NameOf(record), u"item1.dat");
}

TEST(GetZipArchiveItemTest, FirstHeaderUnreadable) {
  ZipArchivePlan plan = FiveEntries();
  plan.entries[0].centralSignature = 0;
  auto handle = OpenOver(BuildZip(plan));
  ASSERT_NE(handle, nullptr);
  // The open still succeeds with the first header unreadable, and entryOk records that it could
  // not be read.
  EXPECT_EQ(handle->reader->directory->entryOk, 0);
  ZIPITEMINFO record = Untouched();
  EXPECT_EQ(GetZipArchiveItem(handle.get(), 0, &record), ZIPRC_BADARCHIVE);
  EXPECT_EQ(GetZipArchiveItem(handle.get(), 1, &record), ZIPRC_BADARCHIVE);
  EXPECT_TRUE(IsUntouched(record));
  // The summary still reports 5 items even though none can be read.
  EXPECT_EQ(GetZipArchiveItem(handle.get(), -1, &record), ZIPRC_OK);
  EXPECT_EQ(record.index, 5);
}

TEST(GetZipArchiveItemTest, NameThatCannotBeReadFailsTheGet) {
  // The header states a longer name than the file holds after it.
  ZipArchivePlan plan;
  plan.entries = {StoredEntry("n")};
  // Both headers claim a 200-byte name where only one byte follows. The open reads the header as
  // valid (entryOk 1), so the fault shows only on the get, which leaves the cache empty.
  plan.entries[0].centralNameLength = 200;
  plan.entries[0].local.nameLength = 200;
  auto handle = OpenOver(BuildZip(plan));
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(handle->reader->directory->entryOk, 1);
  ZIPITEMINFO record = Untouched();
  EXPECT_EQ(GetZipArchiveItem(handle.get(), 0, &record), ZIPRC_BADARCHIVE);
  EXPECT_TRUE(IsUntouched(record));
  EXPECT_EQ(handle->reader->cachedIndex, -1);
}

TEST(GetZipArchiveItemTest, NamesThroughTheApi) {
  struct Case {
    std::string name;
    std::u16string expected;
  };
  // At most 259 characters are kept, and longer names are cut to 259. Each invalid UTF-8 byte
  // becomes U+FFFD, and a four-byte sequence becomes a UTF-16 surrogate pair.
  const Case cases[] = {
      {std::string(259, 'n'), std::u16string(259, u'n')},
      {std::string(260, 'n'), std::u16string(259, u'n')},
      {std::string(300, 'n'), std::u16string(259, u'n')},
      {"", u""},
      {"C:\\Themes\\..\\..\\win.ini", u"..\\win.ini"},  // a ".." left at the start stays
      {"bad\xC0\xAFname", u"bad\uFFFD\uFFFDname"},
      {"\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x8E\xA8.png", u"\u65E5\u672C/\U0001F3A8.png"},
  };
  for (const Case& c : cases) {
    ZipArchivePlan plan;
    plan.entries = {StoredEntry("first"), StoredEntry(c.name, "data")};
    auto handle = OpenOver(BuildZip(plan));
    ASSERT_NE(handle, nullptr);
    ZIPITEMINFO record;
    ASSERT_EQ(GetZipArchiveItem(handle.get(), 1, &record), ZIPRC_OK) << c.name;
    EXPECT_EQ(NameOf(record), c.expected) << c.name;
    // 4 is the length of "data", which shows that the record belongs to the named item.
    EXPECT_EQ(record.uncompressedSize, 4);
  }
}

TEST(ZipHandleTest, OtherModesAreRefused) {
  auto handle = OpenOver(BuildZip(FiveEntries()));
  ASSERT_NE(handle, nullptr);
  // Any mode other than 1 makes both get and close fail with MIXEDMODE and leaves the record
  // untouched. Mode 1 is restored afterwards, and this also lets the OpenHandle's close succeed
  // when the test ends.
  handle->mode = 2;
  ZIPITEMINFO record = Untouched();
  EXPECT_EQ(GetZipArchiveItem(handle.get(), 0, &record), ZIPRC_MIXEDMODE);
  EXPECT_EQ(lastZipResult, ZIPRC_MIXEDMODE);
  EXPECT_TRUE(IsUntouched(record));
  lastZipResult = ZIPRC_OK;
  EXPECT_EQ(CloseZipArchive(handle.get()), ZIPRC_MIXEDMODE);
  EXPECT_EQ(lastZipResult, ZIPRC_MIXEDMODE);
  // Still open and usable.
  handle->mode = 1;
  EXPECT_EQ(GetZipArchiveItem(handle.get(), 0, &record), ZIPRC_OK);
}

TEST(ZipHandleTest, CloseReleasesEverythingAndIgnoresNull) {
  auto log = std::make_shared<FileAccessLog>();
  ZipHandle* handle = OpenZipArchiveOnFile(MemoryFile(BuildZip(FiveEntries()), log));
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(CloseZipArchive(handle), ZIPRC_OK);
  // Closing the handle also closes the underlying file.
  EXPECT_TRUE(log->closed);

  // Closing null changes nothing: the preset READFILE survives.
  lastZipResult = ZIPRC_READFILE;
  CloseZipArchive(nullptr);
  EXPECT_EQ(lastZipResult, ZIPRC_READFILE);
}

TEST(ZipReaderTest, OpenTwiceIsRefused) {
  testsupport::TempFiles files;
  const auto path = testsupport::U16Path(files.Write("a.zip", BuildZip(FiveEntries())));
  ZipReader reader;
  ASSERT_EQ(reader.Open(path.c_str()), ZIPRC_OK);
  // A second Open on an open reader is refused. After Close the directory is gone, and the reader
  // can open again.
  EXPECT_EQ(reader.Open(path.c_str()), ZIPRC_NOTINIT);
  EXPECT_EQ(reader.Close(), ZIPRC_OK);
  EXPECT_EQ(reader.directory, nullptr);
  EXPECT_EQ(reader.Open(path.c_str()), ZIPRC_OK);
  EXPECT_EQ(reader.Close(), ZIPRC_OK);
}

TEST(ZipReaderTest, SequentialWalkReadsEachHeaderInOneRequest) {
  // Guards the cost of a walk: a handful of file reads per item, never one
  // per header field.
  ZipArchivePlan plan;
  for (int i = 0; i < 1000; ++i) plan.entries.push_back(StoredEntry(std::to_string(i) + ".f", "x"));
  auto log = std::make_shared<FileAccessLog>();
  auto handle = OpenOver(BuildZip(plan), log);
  ASSERT_NE(handle, nullptr);
  log->ResetCounts();
  ZIPITEMINFO record;
  for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(GetZipArchiveItem(handle.get(), i, &record), ZIPRC_OK);
  // Five reads per item at most, over 1000 items of one byte each.
  EXPECT_LE(log->reads, 5 * 1000);
}

}  // namespace
}  // namespace morvanelib
