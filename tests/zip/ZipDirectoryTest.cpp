/*
 * Tests the ZIP reader's central directory layer over archives held in memory. It covers finding
 * the end record, opening a directory from it (with Zip64 records, stubs and damaged fields),
 * walking and decoding central headers, and checking each local header against its central header.
 * Archives are built from a plan by the test support and laid out, so tests can compare the
 * reader's offsets with the layout's own. Directories are opened through SourceOver and OpenOver,
 * which put a memory file under a ZipSource and can log whether that file was closed. The walk is
 * stateful: opening makes the first entry current, MoveToNextEntry advances it and
 * MoveToFirstEntry restarts it, so tests call these in order before reading fields.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/MemoryInputFile.h"
#include "tests/support/MemoryRandomAccessFile.h"
#include "tests/support/ZipWriter.h"
#include "zip/EndRecord.h"
#include "zip/ZipDirectory.h"
#include "zip/ZipResult.h"

namespace morvanelib {
namespace {

using testsupport::BuildZip;
using testsupport::FileAccessLog;
using testsupport::LayOutZip;
using testsupport::MemoryFile;
using testsupport::StoredEntry;
using testsupport::ZipArchivePlan;
using testsupport::ZipEntryPlan;
using testsupport::Zip64EndRecords;

// Opens a ZipSource over the given bytes. The open's result code is discarded, and a null source
// is only recorded as a test failure, so callers that need the source still assert on it.
std::unique_ptr<ZipSource> SourceOver(std::string bytes, std::shared_ptr<FileAccessLog> log = nullptr,
                                      testsupport::MemoryInputFile::Options options = {}) {
  uint32_t result = 0;
  auto source = OpenZipSourceOnFile(MemoryFile(std::move(bytes), std::move(log), options), result);
  EXPECT_NE(source, nullptr);
  return source;
}

// The source is moved into OpenZipDirectory. The optional log lets a test see whether a failed or
// closed directory released its memory file.
std::unique_ptr<ZipDirectory> OpenOver(std::string bytes, std::shared_ptr<FileAccessLog> log = nullptr) {
  return OpenZipDirectory(SourceOver(std::move(bytes), std::move(log)));
}

// The static_cast holds only for directories whose source came from SourceOver, since only then is
// the handle a MemoryInputFile. Tests use it to make later reads fail after a good open.
testsupport::MemoryInputFile& FileOf(ZipDirectory& directory) {
  return static_cast<testsupport::MemoryInputFile&>(*directory.source->handle);
}

// Three stored entries whose extras and comment differ between central and local headers, so a
// central offset cannot pass for a local one. The third entry has no contents.
ZipArchivePlan ThreeEntries() {
  ZipArchivePlan plan;
  plan.entries = {StoredEntry("first.txt", "one"), StoredEntry("dir/second.bin", "second item"),
                  StoredEntry("third", "")};
  // Seven bytes of central extra plus a nine-byte comment lengthen only the second central header.
  plan.entries[1].centralExtra = std::string(7, 'e');
  plan.entries[1].comment = "a comment";
  // A local extra only on the third entry moves its data but leaves its central header plain.
  plan.entries[2].localExtra = std::string(9, 'x');
  return plan;
}

// Reads the current entry's name into a zeroed 300-byte buffer. A name shorter than the buffer
// stays zero-terminated, so the result converts straight to a string.
std::string NameAt(ZipDirectory& directory) {
  unsigned char name[300] = {};
  EXPECT_EQ(ReadEntryHeader(&directory, nullptr, nullptr, name, sizeof name), 0);
  return reinterpret_cast<const char*>(name);
}

TEST(FindEndRecordTest, SmallFilesAndMissingSignatures) {
  const std::string signature("PK\x05\x06", 4);
  struct Case {
    std::string bytes;
    int32_t expected;
  };
  // Each case gives the whole file and the signature's expected offset from the source start, or
  // -1. A three-byte prefix, or a signature with another last byte, is never found.
  const Case cases[] = {
      {"", -1},
      {signature.substr(0, 3), -1},
      {signature, -1},  // four bytes are too few to search
      {signature + "x", 0},
      {"x" + signature, 1},
      {std::string(5000, 'x'), -1},
      {std::string("PK\x05\x05", 4) + std::string(30, 'y'), -1},
      {std::string(3000, 'a') + signature + std::string(17, 'b'), 3000},
      // Signatures at the edges of the first block and across its start,
      // which the overlapping second block finds.
      {std::string(10, 'a') + signature + std::string(1022, 'b'), 10},
      {std::string(2000, 'a') + signature + std::string(1024, 'b'), 2000},
      {std::string(2000, 'a') + signature + std::string(1026, 'b'), 2000},
      {std::string(2000, 'a') + signature + std::string(1027, 'b'), 2000},
  };
  for (const Case& c : cases) {
    auto source = SourceOver(c.bytes);
    ASSERT_NE(source, nullptr);
    // The streamed size names the failing case, since the byte strings are mostly repeated filler.
    EXPECT_EQ(FindEndRecord(*source), c.expected) << c.bytes.size();
  }
}

// For a trailer of 65535 - 22 = 65513 bytes, the 22-byte end record starts exactly 65535 bytes
// before the end and is found at 100, just after the stub. One byte more of trailer puts it 65536
// bytes back, and nothing is found.
TEST(FindEndRecordTest, SearchWindowIsTheLast65535Bytes) {
  // An end record followed by N bytes starts 22 + N bytes before the end.
  const auto withTrailer = [](size_t trailer) {
    ZipArchivePlan plan;
    plan.stub = std::string(100, 's');
    plan.trailer = std::string(trailer, 't');
    return BuildZip(plan);
  };
  auto inside = SourceOver(withTrailer(65535 - 22));
  EXPECT_EQ(FindEndRecord(*inside), 100);
  auto outside = SourceOver(withTrailer(65536 - 22));
  EXPECT_EQ(FindEndRecord(*outside), -1);
}

// Even a well-formed empty archive is not found when the memory file refuses to seek.
TEST(FindEndRecordTest, UnseekableSourceHasNoEndRecord) {
  testsupport::MemoryInputFile::Options options;
  options.seekable = false;
  auto source = SourceOver(BuildZip({}), nullptr, options);
  EXPECT_EQ(FindEndRecord(*source), -1);
}

TEST(ZipDirectoryTest, EmptyArchiveOpensWithoutACurrentEntry) {
  const std::string bytes = BuildZip({});
  // An empty plan builds only the 22-byte end record, so that record sits at offset 0.
  ASSERT_EQ(bytes.size(), 22u);
  auto directory = OpenOver(bytes);
  ASSERT_NE(directory, nullptr);
  EXPECT_EQ(directory->endRecordOffset, 0u);
  EXPECT_EQ(directory->entryCount, 0u);
  EXPECT_EQ(directory->prependedBytes, 0u);
  // With no entries there is no current entry after the open.
  EXPECT_EQ(directory->entryOk, 0);
  // The header read at offset 0 meets the end record's signature.
  EXPECT_EQ(MoveToFirstEntry(directory.get()), kZipBadArchive);
  CloseZipDirectory(std::move(directory));
}

TEST(ZipDirectoryTest, ReadsTheEndRecord) {
  ZipArchivePlan plan = ThreeEntries();
  // A 2000-byte archive comment puts the end record well before the end of the file, and it must
  // still be found.
  plan.comment = std::string(2000, 'c');
  const auto layout = LayOutZip(plan);
  auto directory = OpenOver(layout.bytes);
  ASSERT_NE(directory, nullptr);
  EXPECT_EQ(directory->entryCount, 3u);
  EXPECT_EQ(directory->commentSize, 2000u);
  EXPECT_EQ(directory->endRecordOffset, layout.endRecordPosition);
  EXPECT_EQ(directory->directoryOffset, layout.directoryOffset);
  EXPECT_EQ(directory->directorySize, layout.directorySize);
  EXPECT_EQ(directory->prependedBytes, 0u);
  EXPECT_EQ(directory->entryNumber, 0u);
  // Opening leaves the first entry current: number 0, read successfully, its header at the
  // directory's start.
  EXPECT_EQ(directory->entryOk, 1);
  EXPECT_EQ(directory->entryHeaderOffset, layout.directoryOffset);
  EXPECT_EQ(directory->source->baseOffset, 0u);
}

TEST(ZipDirectoryTest, SignatureInsideTheCommentNearerTheEndWins) {
  // The comment holds a complete end record that describes no entries; the
  // one nearer to the end of the file is taken.
  const std::string fake = BuildZip({});
  ZipArchivePlan plan = ThreeEntries();
  plan.comment = "before" + fake + "after";
  auto directory = OpenOver(BuildZip(plan));
  ASSERT_NE(directory, nullptr);
  EXPECT_EQ(directory->entryCount, 0u);

  // One nearer the end that fails its checks makes the open fail; the true
  // end record is not looked for further back.
  ZipArchivePlan broken = ThreeEntries();
  // The signature plus 18 bytes of 0x01 makes a full 22-byte record whose disk numbers are 0x0101,
  // not 0.
  broken.comment = std::string("PK\x05\x06", 4) + std::string(18, '\x01');
  EXPECT_EQ(OpenOver(BuildZip(broken)), nullptr);
}

TEST(ZipDirectoryTest, StubBeforeTheArchive) {
  ZipArchivePlan plan = ThreeEntries();
  // 1000 bytes stand before the archive while its stored offsets still count from the archive's
  // own start, so the reader must work out the stub's length.
  plan.stub = std::string(1000, 'S');
  const auto layout = LayOutZip(plan);
  auto directory = OpenOver(layout.bytes);
  ASSERT_NE(directory, nullptr);
  EXPECT_EQ(directory->prependedBytes, 1000u);
  EXPECT_EQ(directory->directoryOffset, layout.directoryOffset);
  EXPECT_EQ(directory->entryHeaderOffset, layout.centralHeaderOffsets[0]);
  EXPECT_EQ(directory->endRecordOffset, layout.endRecordPosition);
  EXPECT_EQ(NameAt(*directory), "first.txt");
  MoveToNextEntry(directory.get());
  EXPECT_EQ(directory->entryHeaderOffset, layout.centralHeaderOffsets[1]);
  EXPECT_EQ(NameAt(*directory), "dir/second.bin");
  uint32_t extraOffset = 0;
  uint32_t extraSize = 0;
  EXPECT_EQ(CheckLocalHeader(directory.get(), extraOffset, extraSize), 0);
  // 30 is the fixed local header size and 14 the length of "dir/second.bin", so the extra field
  // starts right after the local name.
  EXPECT_EQ(extraOffset, layout.localHeaderOffsets[1] + 30 + 14);

  // Offsets that already count the stub leave nothing prepended.
  plan.offsetsIncludeStub = true;
  auto adjusted = OpenOver(BuildZip(plan));
  ASSERT_NE(adjusted, nullptr);
  EXPECT_EQ(adjusted->prependedBytes, 0u);
  EXPECT_EQ(NameAt(*adjusted), "first.txt");
}

TEST(ZipDirectoryTest, StubFoldsTheSourceBaseOffset) {
  // A source that starts inside the file counts the bytes before it as
  // prepended too.
  ZipArchivePlan plan = ThreeEntries();
  plan.stub = std::string(64, 'S');
  const auto layout = LayOutZip(plan);
  testsupport::MemoryInputFile::Options options;
  // The source starts 40 bytes into the file. 40 of the 64 stub bytes lie before it and 24 inside
  // it. The 64 prepended bytes cover both parts, while the end record offset counts from the
  // source start.
  options.startPosition = 40;
  auto directory = OpenZipDirectory(SourceOver(layout.bytes, nullptr, options));
  ASSERT_NE(directory, nullptr);
  EXPECT_EQ(directory->endRecordOffset, layout.endRecordPosition - 40);
  EXPECT_EQ(directory->prependedBytes, 64u);
  EXPECT_EQ(directory->source->baseOffset, 0u);
  EXPECT_EQ(NameAt(*directory), "first.txt");
}

TEST(ZipDirectoryTest, EndRecordsThatDoNotOpen) {
  struct Case {
    const char* what;
    void (*change)(ZipArchivePlan&);
  };
  // Each case breaks one end record field of an otherwise intact archive: a disk other than 0,
  // counts that disagree, a directory reaching past the end record, or a signature differing in
  // its low byte.
  const Case cases[] = {
      {"this disk 1", [](ZipArchivePlan& s) { s.end.thisDisk = 1; }},
      {"directory disk 1", [](ZipArchivePlan& s) { s.end.directoryDisk = 1; }},
      {"counts differ", [](ZipArchivePlan& s) { s.end.entriesInAll = 4; }},
      {"counts differ the other way", [](ZipArchivePlan& s) { s.end.entriesOnDisk = 2; }},
      {"directory ends after the end record", [](ZipArchivePlan& s) { s.end.directorySize = 100000; }},
      {"offset past the end record", [](ZipArchivePlan& s) { s.end.directoryOffset = 0x00100000; }},
      {"no signature", [](ZipArchivePlan& s) { s.end.signature = 0x06054B51; }},
  };
  for (const Case& c : cases) {
    ZipArchivePlan plan = ThreeEntries();
    c.change(plan);
    auto log = std::make_shared<FileAccessLog>();
    EXPECT_EQ(OpenOver(BuildZip(plan), log), nullptr) << c.what;
    // A failed open must still close the file it was given.
    EXPECT_TRUE(log->closed) << c.what;
  }
  EXPECT_EQ(OpenZipDirectory(nullptr), nullptr);
}

TEST(ZipDirectoryTest, EndRecordCutByTheEndOfTheFileDoesNotOpen) {
  // Its entry count present, its directory size and offset missing: the
  // missing fields must not read as zeros (an empty directory at offset 0).
  const std::string whole = BuildZip(ThreeEntries());
  // The end record holds a 4-byte signature, two 2-byte disk numbers, two 2-byte counts, a 4-byte
  // size, a 4-byte offset and a 2-byte comment length. Cutting 10 bytes leaves 12: signature,
  // disks and both counts. Cutting 17 leaves 5, and cutting 1 leaves all but the last comment
  // length byte.
  for (const size_t cut : {1u, 10u, 17u}) {
    auto log = std::make_shared<FileAccessLog>();
    EXPECT_EQ(OpenOver(whole.substr(0, whole.size() - cut), log), nullptr) << cut;
    EXPECT_TRUE(log->closed) << cut;
  }
}

TEST(ZipDirectoryTest, Zip64EndRecordsBeforeTheEndRecordAreNoPrependedBytes) {
  for (const std::string& stub : {std::string(), std::string("MZ") + std::string(300, 'x')}) {
    ZipArchivePlan plan = ThreeEntries();
    plan.stub = stub;
    const auto layout = LayOutZip(plan);
    // The Zip64 end record is given the directory's end as its own position, because it is
    // inserted exactly there.
    const uint32_t directoryEnd = layout.directoryOffset + layout.directorySize;
    std::string bytes = layout.bytes;
    // Inserting the records moves the end record back by 76 bytes: 56 for the Zip64 end record and
    // 20 for its locator. They must not be counted as a stub.
    bytes.insert(layout.endRecordPosition, Zip64EndRecords(3, layout.directorySize, layout.directoryOffset, directoryEnd));
    auto directory = OpenOver(bytes);
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(directory->prependedBytes, stub.size());
    EXPECT_EQ(directory->entryOk, 1);
    EXPECT_EQ(NameAt(*directory), "first.txt");

    // 76 other bytes there are still taken for bytes ahead of the archive.
    bytes = layout.bytes;
    // 76 filler bytes without signatures shift the end record by the same amount, so they look to
    // the reader like a longer stub.
    bytes.insert(layout.endRecordPosition, std::string(76, 'z'));
    directory = OpenOver(bytes);
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(directory->prependedBytes, stub.size() + 76);
  }
}

// Zip64 end records: their values stand for the end record's, wherever the
// records lie before it; a locator whose record the end record needs and
// cannot find, and records that contradict themselves, do not open.
TEST(ZipDirectoryTest, Zip64EndRecordsGiveTheDirectory) {
  struct Case {
    const char* what;
    std::string stub;
    void (*change)(ZipArchivePlan&);
    // The records inserted before the end record, from the archive's layout
    // (directory size and offset as stored, where the records start).
    std::string (*records)(uint32_t size, uint32_t offset, uint32_t at);
    bool opens;
    uint64_t entries;  // when it opens
  };
  // The end record's count of 3, repeated with the layout's directory size, offset and record
  // position.
  const auto same = [](uint32_t size, uint32_t offset, uint32_t at) { return Zip64EndRecords(3, size, offset, at); };
  const auto noChange = [](ZipArchivePlan&) {};
  // Every end record field holds its escape value, so only the Zip64 record can supply the counts,
  // size and offset.
  const auto escapes = [](ZipArchivePlan& p) {
    p.end.entriesOnDisk = p.end.entriesInAll = 0xFFFF;
    p.end.directorySize = p.end.directoryOffset = 0xFFFFFFFF;
  };
  const Case cases[] = {
      // Info-ZIP's zip packing standard input: the same values twice.
      {"the end record's values twice", "", noChange, same, true, 3},
      {"the end record's values twice, behind a stub", "MZ stub", noChange, same, true, 3},
      {"every end record value an escape", "", escapes, same, true, 3},
      {"extensible data", "", escapes,
       [](uint32_t size, uint32_t offset, uint32_t at) { return Zip64EndRecords(3, size, offset, at, "ext data"); },
       true, 3},
      {"extensible data behind a stub", "MZ stub", escapes,
       [](uint32_t size, uint32_t offset, uint32_t at) { return Zip64EndRecords(3, size, offset, at, "ext data"); },
       true, 3},
      {"the locator naming no record but the one before it", "", escapes,
       [](uint32_t size, uint32_t offset, uint32_t) { return Zip64EndRecords(3, size, offset, 999999); }, true, 3},
      // A count the end record gives otherwise: the Zip64 record's stands.
      {"a larger count than the end record's", "", noChange,
       [](uint32_t size, uint32_t offset, uint32_t at) { return Zip64EndRecords(4, size, offset, at); }, true, 4},
      {"a locator alone, escape values", "", escapes,
       [](uint32_t size, uint32_t offset, uint32_t at) { return Zip64EndRecords(3, size, offset, at).substr(56); },
       false, 0},
      {"another directory size, past the records", "", escapes,
       [](uint32_t size, uint32_t offset, uint32_t at) { return Zip64EndRecords(3, size + 1, offset, at); }, false,
       0},
      {"a locator of several disks", "", escapes,
       [](uint32_t size, uint32_t offset, uint32_t at) {
         // The locator ends with its 4-byte disk total, so the fourth byte from the end is that
         // field's low byte.
         std::string records = Zip64EndRecords(3, size, offset, at);
         records[records.size() - 4] = 2;  // total disks
         return records;
       },
       false, 0},
      {"counts that differ in the Zip64 record", "", escapes,
       [](uint32_t size, uint32_t offset, uint32_t at) {
         // Offset 24 follows the record's 4-byte signature, 8-byte size, two 2-byte versions and
         // two 4-byte disk numbers: 4 + 8 + 2 + 2 + 4 + 4 = 24.
         std::string records = Zip64EndRecords(3, size, offset, at);
         records[24] = 4;  // entries on this disk
         return records;
       },
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZipArchivePlan plan = ThreeEntries();
    plan.stub = c.stub;
    c.change(plan);
    const auto layout = LayOutZip(plan);
    std::string bytes = layout.bytes;
    // The records go between the central directory and the end record, at the position passed as
    // their own offset.
    bytes.insert(layout.endRecordPosition,
                 c.records(layout.directorySize, layout.directoryOffset, layout.directoryOffset + layout.directorySize));
    EndRecord record;
    // LocateEndRecord reads a random-access copy of the same bytes, so its result and explanation
    // are checked alongside the directory open.
    const ReadProblem located = LocateEndRecord(testsupport::MemoryRandomAccessFile(bytes), record);
    auto log = std::make_shared<FileAccessLog>();
    auto directory = OpenOver(bytes, log);
    // A failing case must be reported as damaged at the lower level, give no directory and still
    // close the file.
    if (!c.opens) {
      EXPECT_EQ(located.result, ReadResult::Damaged) << located.why;
      EXPECT_EQ(directory, nullptr);
      EXPECT_TRUE(log->closed);
      continue;
    }
    ASSERT_TRUE(located.Ok()) << located.why;
    EXPECT_TRUE(record.zip64);
    EXPECT_EQ(record.entryCount, c.entries);
    EXPECT_EQ(record.prependedBytes, c.stub.size());
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(directory->entryCount, c.entries);
    EXPECT_EQ(directory->prependedBytes, c.stub.size());
    EXPECT_EQ(NameAt(*directory), "first.txt");
  }
}

TEST(ZipDirectoryTest, ALocatorNearTheStartOfTheFileIsSeen) {
  // An empty archive of a locator and an end record alone: fewer than a
  // Zip64 end record's bytes lie before the end record.
  ZipArchivePlan plan;
  // Both counts hold their escape value, so the end record needs a Zip64 record.
  plan.end.entriesOnDisk = plan.end.entriesInAll = 0xFFFF;
  std::string bytes = BuildZip(plan);
  // With the 56-byte record dropped, only a 20-byte locator stands at offset 0 before the end
  // record. The open fails, which shows the locator was looked for this close to the file's start.
  bytes.insert(0, Zip64EndRecords(65536, 0, 0, 0).substr(56));
  EXPECT_EQ(OpenOver(bytes), nullptr);
}

// Entries whose sizes and local header offset stand in Zip64 blocks (zip
// -fz) read as the same entries without them.
TEST(ZipDirectoryTest, Zip64ValuesOfAnEntryAreItsOwn) {
  ZipArchivePlan plan = ThreeEntries();
  // Each entry stores its sizes and local offset as Zip64 values, and the archive carries Zip64
  // end records.
  for (ZipEntryPlan& entry : plan.entries) entry.zip64 = true;
  plan.zip64EndRecords = true;
  const auto layout = LayOutZip(plan);
  auto directory = OpenOver(layout.bytes);
  ASSERT_NE(directory, nullptr);
  // The same plan without Zip64 supplies the expected values.
  const ZipArchivePlan plain = ThreeEntries();
  for (size_t i = 0; i < plain.entries.size(); ++i) {
    SCOPED_TRACE(i);
    // The first entry is already current after the open.
    if (i > 0) MoveToNextEntry(directory.get());
    ASSERT_EQ(directory->entryOk, 1);
    EXPECT_EQ(directory->entryInfo.uncompressedSize, plain.entries[i].uncompressedSize);
    EXPECT_EQ(directory->entryInfo.compressedSize, plain.entries[i].compressedSize);
    EXPECT_EQ(directory->entryLocalHeaderOffset, layout.localHeaderOffsets[i]);
    uint32_t extraOffset = 0;
    uint32_t extraSize = 0;
    EXPECT_EQ(CheckLocalHeader(directory.get(), extraOffset, extraSize), 0);
  }
  // A value past 32 bits is not read here.
  plan.entries[1].wideUncompressedSize = uint64_t{1} << 32;
  directory = OpenOver(BuildZip(plan));
  ASSERT_NE(directory, nullptr);
  MoveToNextEntry(directory.get());
  EXPECT_EQ(directory->entryOk, 0);
  EXPECT_TRUE(directory->valuesBeyond32Bits);
}

TEST(ZipDirectoryTest, DirectoryEndingRightAtTheEndRecordOpens) {
  // With a stub the stored offset may be smaller than the real one; the
  // difference becomes prepended bytes, never a negative count.
  ZipArchivePlan plan = ThreeEntries();
  const auto layout = LayOutZip(plan);
  // The stored offset is 10 less than where the directory really lies, with no stub, so those 10
  // bytes are counted as prepended.
  plan.end.directoryOffset = layout.directoryOffset - 10;
  auto directory = OpenOver(BuildZip(plan));
  ASSERT_NE(directory, nullptr);
  EXPECT_EQ(directory->prependedBytes, 10u);
}

TEST(ZipDirectoryTest, DecodesEveryCentralHeaderField) {
  ZipEntryPlan entry = StoredEntry("n.txt", "12345");
  // Each field gets a distinct value, so a field read from the wrong position would show. The open
  // does not check the crc and sizes against the 5-byte contents.
  entry.versionMadeBy = 0x031E;
  entry.versionNeeded = 0x0014;
  entry.flags = 0x0808;
  entry.method = 8;
  entry.dosTimeDate = testsupport::DosTimeDate(2021, 7, 14, 23, 59, 58);
  entry.crc32 = 0xCAFEBABE;
  entry.compressedSize = 0x01020304;
  entry.uncompressedSize = 0x0A0B0C0D;
  entry.centralExtra = "EX";
  entry.comment = "COM";
  entry.diskNumberStart = 0x0102;
  entry.internalAttributes = 0x0001;
  entry.externalAttributes = 0x81A40000;
  ZipArchivePlan plan;
  // There is a 4-byte stub, yet the local offset below reads 0. The offset is delivered as stored,
  // without the prepended bytes.
  plan.stub = "stub";
  plan.entries = {entry};
  const auto layout = LayOutZip(plan);
  auto directory = OpenOver(layout.bytes);
  ASSERT_NE(directory, nullptr);
  ASSERT_EQ(directory->entryOk, 1);

  CentralEntryInfo info;
  // Preset to 99, so the 0 checked below proves the reader wrote it.
  uint32_t localOffset = 99;
  ASSERT_EQ(ReadEntryHeader(directory.get(), &info, &localOffset, nullptr, 0), 0);
  EXPECT_EQ(info.versionMadeBy, 0x031Eu);
  EXPECT_EQ(info.versionNeeded, 0x14u);
  EXPECT_EQ(info.generalFlags, 0x0808u);
  EXPECT_EQ(info.compressionMethod, 8u);
  EXPECT_EQ(info.dosTimeDate, entry.dosTimeDate);
  EXPECT_EQ(info.crc32, 0xCAFEBABEu);
  EXPECT_EQ(info.compressedSize, 0x01020304u);
  EXPECT_EQ(info.uncompressedSize, 0x0A0B0C0Du);
  EXPECT_EQ(info.nameLength, 5u);
  EXPECT_EQ(info.extraLength, 2u);
  EXPECT_EQ(info.commentLength, 3u);
  EXPECT_EQ(info.diskNumberStart, 0x0102u);
  EXPECT_EQ(info.internalAttributes, 1u);
  EXPECT_EQ(info.externalAttributes, 0x81A40000u);
  EXPECT_EQ(info.year, 2021u);
  EXPECT_EQ(info.month, 6u);  // January is 0
  EXPECT_EQ(info.day, 14u);
  EXPECT_EQ(info.hour, 23u);
  EXPECT_EQ(info.minute, 59u);
  EXPECT_EQ(info.second, 58u);
  EXPECT_EQ(localOffset, 0u);
  EXPECT_EQ(directory->entryLocalHeaderOffset, 0u);
  // The caller's copy matches the directory's cached entryInfo byte for byte.
  EXPECT_EQ(std::memcmp(&info, &directory->entryInfo, sizeof info), 0);
}

TEST(ZipDirectoryTest, CalendarFieldsOfOddDates) {
  // The DOS value keeps the date in its high 16 bits and the time in its low 16. The date holds
  // day in bits 0-4, month in 5-8 and year - 1980 in 9-15. The time holds seconds / 2 in bits 0-4,
  // minute in 5-10 and hour in 11-15.
  struct Case {
    uint32_t dosTimeDate;
    uint32_t year, month, day, hour, minute, second;
  };
  // All zeros give year 1980 and a stored month of 0, which minus one wraps to 0xFFFFFFFF.
  // 0x00210000 has date 0x0021, meaning day 1 and month 1, which reads as 0. All ones give 1980 +
  // 127 = 2107, month 15 - 1 = 14, day 31, hour 31, minute 63 and second 31 * 2 = 62.
  const Case cases[] = {
      {0x00000000, 1980, 0xFFFFFFFF, 0, 0, 0, 0},  // a stored month of 0
      {0x00210000, 1980, 0, 1, 0, 0, 0},
      {0xFFFFFFFF, 2107, 14, 31, 31, 63, 62},
  };
  for (const Case& c : cases) {
    ZipEntryPlan entry = StoredEntry("x");
    entry.dosTimeDate = c.dosTimeDate;
    ZipArchivePlan plan;
    plan.entries = {entry};
    auto directory = OpenOver(BuildZip(plan));
    ASSERT_NE(directory, nullptr);
    const CentralEntryInfo& info = directory->entryInfo;
    EXPECT_EQ(info.year, c.year) << std::hex << c.dosTimeDate;
    EXPECT_EQ(info.month, c.month) << std::hex << c.dosTimeDate;
    EXPECT_EQ(info.day, c.day) << std::hex << c.dosTimeDate;
    EXPECT_EQ(info.hour, c.hour) << std::hex << c.dosTimeDate;
    EXPECT_EQ(info.minute, c.minute) << std::hex << c.dosTimeDate;
    EXPECT_EQ(info.second, c.second) << std::hex << c.dosTimeDate;
  }
}

TEST(ZipDirectoryTest, WalksEntriesAndStopsOnTheLast) {
  const auto layout = LayOutZip(ThreeEntries());
  auto directory = OpenOver(layout.bytes);
  ASSERT_NE(directory, nullptr);
  const char* names[] = {"first.txt", "dir/second.bin", "third"};
  // After each entry is checked the walk moves on, three times in all; the last move starts from
  // the final entry.
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(directory->entryNumber, i);
    EXPECT_EQ(directory->entryOk, 1);
    EXPECT_EQ(directory->entryHeaderOffset, layout.centralHeaderOffsets[i]);
    EXPECT_EQ(directory->entryLocalHeaderOffset, layout.localHeaderOffsets[i]);
    EXPECT_EQ(NameAt(*directory), names[i]);
    MoveToNextEntry(directory.get());
  }
  // Moving past the last entry leaves the third entry current.
  EXPECT_EQ(directory->entryNumber, 2u);
  EXPECT_EQ(directory->entryHeaderOffset, layout.centralHeaderOffsets[2]);
  // A null directory is accepted without effect.
  MoveToNextEntry(nullptr);

  EXPECT_EQ(MoveToFirstEntry(directory.get()), 0);
  EXPECT_EQ(directory->entryNumber, 0u);
  EXPECT_EQ(directory->entryHeaderOffset, layout.directoryOffset);
  EXPECT_EQ(MoveToFirstEntry(nullptr), kZipBadParameter);
}

TEST(ZipDirectoryTest, BadHeaderStopsTheWalkUntilItRestarts) {
  ZipArchivePlan plan = ThreeEntries();
  // A signature wrong in its low byte makes the second central header unreadable.
  plan.entries[1].centralSignature = 0x02014B51;
  auto directory = OpenOver(BuildZip(plan));
  ASSERT_NE(directory, nullptr);
  const CentralEntryInfo first = directory->entryInfo;
  MoveToNextEntry(directory.get());
  EXPECT_EQ(directory->entryNumber, 1u);
  // The move still counts, but no entry is current.
  EXPECT_EQ(directory->entryOk, 0);
  // The fields still describe the entry read before.
  EXPECT_EQ(directory->entryInfo.nameLength, first.nameLength);
  EXPECT_EQ(directory->entryInfo.crc32, first.crc32);
  // Once entryOk is 0, further moves do not advance.
  MoveToNextEntry(directory.get());
  EXPECT_EQ(directory->entryNumber, 1u);
  EXPECT_EQ(ReadEntryHeader(directory.get(), nullptr, nullptr, nullptr, 0), kZipBadArchive);
  // Restarting from the first entry clears the failure.
  EXPECT_EQ(MoveToFirstEntry(directory.get()), 0);
  EXPECT_EQ(directory->entryOk, 1);
}

TEST(ZipDirectoryTest, EntryCountLargerThanTheDirectory) {
  // Both counts agree but the directory holds fewer headers: the walk ends
  // on the header that is not there.
  ZipArchivePlan plan = ThreeEntries();
  plan.end.entriesOnDisk = 5;
  plan.end.entriesInAll = 5;
  auto directory = OpenOver(BuildZip(plan));
  ASSERT_NE(directory, nullptr);
  EXPECT_EQ(directory->entryCount, 5u);
  // Starting at entry 0, the first two moves reach 1 and 2. The third lands past the last header
  // and fails at number 3, and the last two stay put.
  for (int i = 0; i < 5; ++i) MoveToNextEntry(directory.get());
  EXPECT_EQ(directory->entryNumber, 3u);
  EXPECT_EQ(directory->entryOk, 0);
}

TEST(ZipDirectoryTest, NamesAgainstTheBufferSize) {
  // Name length, buffer size, how many name bytes are delivered, and whether a terminating zero
  // follows them.
  struct Case {
    size_t nameLength;
    uint32_t bufferSize;
    size_t delivered;
    bool terminated;
  };
  // A terminator is written only when the name is shorter than the buffer. 259 bytes in 260 are
  // terminated, 260 are not, and 300 are cut to 260. A one-byte buffer takes one byte and a
  // zero-size buffer nothing.
  const Case cases[] = {
      {0, 260, 0, true},     {259, 260, 259, true}, {260, 260, 260, false},
      {300, 260, 260, false}, {5, 1, 1, false},      {0, 0, 0, false},
  };
  for (const Case& c : cases) {
    std::string name(c.nameLength, 'n');
    // Letters cycling from a to z make a cut at the wrong place visible.
    for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>('a' + i % 26);
    ZipArchivePlan plan;
    plan.entries = {StoredEntry(name)};
    auto directory = OpenOver(BuildZip(plan));
    ASSERT_NE(directory, nullptr);
    unsigned char buffer[400];
    // The 0xEE fill shows exactly which bytes were written.
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(ReadEntryHeader(directory.get(), nullptr, nullptr, buffer, c.bufferSize), 0);
    EXPECT_EQ(std::memcmp(buffer, name.data(), c.delivered), 0) << c.nameLength;
    EXPECT_EQ(buffer[c.delivered], c.terminated ? 0x00 : 0xEE) << c.nameLength;
    // The byte after the delivered span must be untouched either way.
    EXPECT_EQ(buffer[c.delivered + 1], 0xEE) << c.nameLength;
  }
}

TEST(ZipDirectoryTest, NameCutByTheEndOfFileDeliversNothing) {
  EXPECT_EQ(ReadEntryHeader(nullptr, nullptr, nullptr, nullptr, 0), kZipBadParameter);

  ZipArchivePlan plan;
  plan.entries = {StoredEntry(std::string(40, 'q'))};
  const auto layout = LayOutZip(plan);
  ZipDirectory directory;
  // The file ends 10 bytes into the 40-byte name, after the full 46-byte central header.
  directory.source = SourceOver(layout.bytes.substr(0, layout.centralHeaderOffsets[0] + 46 + 10));
  // A directory set up by hand, pointing at the header without an open.
  directory.entryHeaderOffset = layout.centralHeaderOffsets[0];
  CentralEntryInfo info;
  // The outputs are preset so the checks below show they stay as they were when the name cannot be
  // read.
  info.crc32 = 0x1234;
  uint32_t localOffset = 0x5678;
  unsigned char name[260];
  EXPECT_EQ(ReadEntryHeader(&directory, &info, &localOffset, name, sizeof name), kZipReadFailure);
  EXPECT_EQ(info.crc32, 0x1234u);
  EXPECT_EQ(localOffset, 0x5678u);
  // Without the name the same header reads fine.
  EXPECT_EQ(ReadEntryHeader(&directory, &info, &localOffset, nullptr, 0), 0);
  EXPECT_EQ(info.nameLength, 40u);
}

TEST(ZipDirectoryTest, FailedReadRequestGivesReadFailure) {
  ZipArchivePlan plan = ThreeEntries();
  const auto layout = LayOutZip(plan);
  auto directory = OpenOver(layout.bytes);
  ASSERT_NE(directory, nullptr);
  // Reads touching byte 20 of the second central header fail, inside its fixed part.
  FileOf(*directory).FailReadsTouching(layout.centralHeaderOffsets[1] + 20);
  MoveToNextEntry(directory.get());
  EXPECT_EQ(directory->entryOk, 0);
  EXPECT_EQ(ReadEntryHeader(directory.get(), nullptr, nullptr, nullptr, 0), kZipReadFailure);
}

// Local sizes 0xFFFFFFFF and a local Zip64 block with the uncompressed and
// compressed sizes given.
void SizesInZip64Block(ZipEntryPlan& e, uint32_t size, uint32_t compressed) {
  // The block's data is two 8-byte values, each written as a 32-bit low half and a zero high half.
  // The uncompressed size comes first, then the compressed size, under tag 1.
  e.local.compressedSize = 0xFFFFFFFF;
  e.local.uncompressedSize = 0xFFFFFFFF;
  std::string sizes;
  testsupport::PutU32(sizes, size);
  testsupport::PutU32(sizes, 0);
  testsupport::PutU32(sizes, compressed);
  testsupport::PutU32(sizes, 0);
  e.localExtra = testsupport::ExtraBlock(1, sizes);
}

// A change to one entry's plan and the result CheckLocalHeader should return for it.
struct LocalCase {
  const char* what;
  void (*change)(ZipEntryPlan&);
  int32_t expected;
};

TEST(CheckLocalHeaderTest, ComparesWithTheCentralHeader) {
  const LocalCase cases[] = {
      {"intact", [](ZipEntryPlan&) {}, 0},
      {"deflated", [](ZipEntryPlan& e) { e.method = 8; }, 0},
      {"bit 3 with zeroed crc and sizes",
       [](ZipEntryPlan& e) {
         e.flags = 8;
         e.local.crc32 = 0;
         e.local.compressedSize = 0;
         e.local.uncompressedSize = 0;
       },
       0},
      {"bit 3 only in the local header",
       [](ZipEntryPlan& e) {
         e.local.flags = 8;
         e.local.crc32 = 0;
       },
       0},
      {"bit 3 only in the central header",
       [](ZipEntryPlan& e) {
         e.flags = 8;
         e.local.flags = 0;
         e.local.crc32 = 0;
       },
       kZipBadArchive},
      {"bit 3 with another name length",
       [](ZipEntryPlan& e) {
         e.flags = 8;
         e.local.crc32 = 0;
         e.local.name = "other-name.txt";
       },
       kZipBadArchive},
      {"method 12 in both", [](ZipEntryPlan& e) { e.method = 12; }, kZipBadArchive},
      {"method differs", [](ZipEntryPlan& e) { e.local.method = 8; }, kZipBadArchive},
      {"crc differs", [](ZipEntryPlan& e) { e.local.crc32 = 1; }, kZipBadArchive},
      {"compressed size differs", [](ZipEntryPlan& e) { e.local.compressedSize = 1; }, kZipBadArchive},
      {"uncompressed size differs", [](ZipEntryPlan& e) { e.local.uncompressedSize = 1; }, kZipBadArchive},
      {"signature", [](ZipEntryPlan& e) { e.local.signature = 0x02014B50; }, kZipBadArchive},
      {"version, time and name bytes are not compared",
       [](ZipEntryPlan& e) {
         e.local.versionNeeded = 63;
         e.local.dosTimeDate = 0x12345678;
         e.local.name = "XXXXXXXX";
       },
       0},
      {"local header offset past the end", [](ZipEntryPlan& e) { e.localHeaderOffset = 0x10000000; },
       kZipBadArchive},
      // Info-ZIP's zip reading standard input: local sizes in a Zip64 block.
      {"sizes in a local Zip64 block", [](ZipEntryPlan& e) { SizesInZip64Block(e, 8, 8); }, 0},
      {"only the compressed size in a Zip64 block",
       [](ZipEntryPlan& e) {
         // Only the compressed size is escaped, so the block holds that single 8-byte value.
         e.local.compressedSize = 0xFFFFFFFF;
         std::string sizes;
         testsupport::PutU32(sizes, 8);
         testsupport::PutU32(sizes, 0);
         e.localExtra = testsupport::ExtraBlock(1, sizes);
       },
       0},
      {"a Zip64 block after another block",
       [](ZipEntryPlan& e) {
         SizesInZip64Block(e, 8, 8);
         // A five-byte block comes first, with tag "UT", size 1 and one data byte, so the Zip64
         // block must be found by walking the extra field.
         e.localExtra = std::string("UT\x01\x00\x01", 5) + e.localExtra;
       },
       0},
      {"a Zip64 block with other sizes", [](ZipEntryPlan& e) { SizesInZip64Block(e, 8, 9); }, kZipBadArchive},
      {"sizes marked for Zip64 without a block",
       [](ZipEntryPlan& e) {
         e.local.compressedSize = 0xFFFFFFFF;
         e.local.uncompressedSize = 0xFFFFFFFF;
       },
       kZipBadArchive},
      {"a Zip64 block cut by the end of the extra field",
       [](ZipEntryPlan& e) {
         SizesInZip64Block(e, 8, 8);
         // Dropping the last byte cuts the block's compressed size short.
         e.localExtra.resize(e.localExtra.size() - 1);
       },
       kZipBadArchive},
      {"a Zip64 block and another crc",
       [](ZipEntryPlan& e) {
         SizesInZip64Block(e, 8, 8);
         e.local.crc32 = 1;
       },
       kZipBadArchive},
  };
  for (const LocalCase& c : cases) {
    // "contents" is 8 bytes, the size the Zip64 cases write. The 4-byte local extra applies to
    // every case that does not replace it.
    ZipEntryPlan entry = StoredEntry("item.txt", "contents");
    entry.localExtra = "LX12";
    c.change(entry);
    ZipArchivePlan plan;
    plan.stub = "MZ";
    // A first entry and a 2-byte stub keep the checked local header away from offset 0.
    plan.entries = {StoredEntry("before"), entry};
    const auto layout = LayOutZip(plan);
    auto directory = OpenOver(layout.bytes);
    ASSERT_NE(directory, nullptr);
    MoveToNextEntry(directory.get());
    ASSERT_EQ(directory->entryOk, 1) << c.what;
    const uint32_t headerOffset = directory->entryHeaderOffset;
    // Preset to 1, so the checks below show they were written.
    uint32_t extraOffset = 1;
    uint32_t extraSize = 1;
    EXPECT_EQ(CheckLocalHeader(directory.get(), extraOffset, extraSize), c.expected) << c.what;
    // Checking the local header leaves the walk where it was.
    EXPECT_EQ(directory->entryNumber, 1u) << c.what;
    EXPECT_EQ(directory->entryHeaderOffset, headerOffset) << c.what;
    EXPECT_EQ(directory->entryOk, 1) << c.what;
    // Only checked when the local header lies where the layout put it; a changed offset points
    // past the file.
    if (!entry.localHeaderOffset) {
      // Delivered whatever the result, from the local name length.
      const uint32_t localName = static_cast<uint32_t>(entry.local.name.value_or(entry.name).size());
      // 30 is the fixed local header size, followed by the local name.
      EXPECT_EQ(extraOffset, layout.localHeaderOffsets[1] + 30 + localName) << c.what;
      EXPECT_EQ(extraSize, entry.localExtra.size()) << c.what;
    }
  }
}

TEST(CheckLocalHeaderTest, ReadFailureAndBadParameter) {
  ZipArchivePlan plan;
  plan.entries = {StoredEntry("a.txt", "abc")};
  const auto layout = LayOutZip(plan);
  auto directory = OpenOver(layout.bytes);
  ASSERT_NE(directory, nullptr);
  // Reads touching byte 10, inside the only local header at offset 0, fail.
  FileOf(*directory).FailReadsTouching(10);
  uint32_t extraOffset = 7;
  uint32_t extraSize = 7;
  EXPECT_EQ(CheckLocalHeader(directory.get(), extraOffset, extraSize), kZipReadFailure);
  // On a read failure the extra size is reset to 0.
  EXPECT_EQ(extraSize, 0u);
  EXPECT_EQ(CheckLocalHeader(nullptr, extraOffset, extraSize), kZipBadParameter);
}

TEST(ZipDirectoryTest, CloseReleasesTheFile) {
  auto log = std::make_shared<FileAccessLog>();
  auto directory = OpenOver(BuildZip(ThreeEntries()), log);
  ASSERT_NE(directory, nullptr);
  EXPECT_FALSE(log->closed);
  // Closing the directory closes the memory file under it.
  CloseZipDirectory(std::move(directory));
  EXPECT_TRUE(log->closed);
}

}  // namespace
}  // namespace morvanelib
