// The record reader of tvhinfo must load exactly what the library's load
// does, and say where it stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "app/TvhInfoIndexScan.h"
#include "tests/support/TempFiles.h"
#include "tests/support/TestBytes.h"

namespace tvhinfo {
namespace {

using morvanelib::ZIPENTRYSMALL;
using morvanelib::testsupport::IndexRecordBytes;
using morvanelib::testsupport::U32Bytes;

// Serves a byte string as a file, so no case needs the disk; Remaining counts to the string's end
// whatever failAt says, and Identity gives a default identity.
class MemoryReader : public morvanelib::platform::FileReader {
 public:
  explicit MemoryReader(std::string bytes, size_t failAt = std::string::npos) : bytes_(std::move(bytes)), failAt_(failAt) {}
  // Bytes before `failAt` are delivered; a read that starts there fails, as
  // a read up to a bad block and then into it does.
  size_t Read(void* buffer, size_t size) override {
    if (position_ >= failAt_) throw morvanelib::platform::FileError("read failed");
    // The default failAt of npos is never reached, so only a given failAt cuts reads short; e.g.
    // with failAt 30 at position 26, a 4-byte read gets all 4 bytes and the next read throws.
    const size_t count = std::min({size, bytes_.size() - position_, failAt_ - position_});
    std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    return count;
  }
  uint64_t Remaining() const override { return bytes_.size() - position_; }
  morvanelib::platform::FileIdentity Identity() const override { return {}; }

 private:
  std::string bytes_;
  size_t position_ = 0;
  size_t failAt_;
};

// Every record a scanner yields, and where it stopped.
struct Scanned {
  std::vector<IndexRecord> records;
  IndexEnd end;
};

// Calls Next until it returns false and only then asks End, since the stop is known once the scan
// has run out.
Scanned ScanAll(morvanelib::platform::FileReader& reader) {
  Scanned scan;
  IndexScanner scanner(reader);
  IndexRecord record;
  while (scanner.Next(record)) scan.records.push_back(record);
  scan.end = scanner.End();
  return scan;
}

Scanned Scan(const std::string& bytes) {
  MemoryReader reader(bytes);
  return ScanAll(reader);
}

// A record is a 4-byte name length counted in bytes, the name's UTF-16 bytes and three 4-byte
// values, index first: 4 + 10 + 12 = 26 for a five-letter name.
const std::string kA = IndexRecordBytes(u"a.png", 0, 10, 100);      // 26 bytes
const std::string kB = IndexRecordBytes(u"dir/b", 1, 20, 200);      // 26 bytes
// The scan yields both records; a fold by name keeps only this one's values.
const std::string kDupA = IndexRecordBytes(u"a.png", 2, 30, 300);   // the same name again

struct Case {
  const char* what;
  std::string bytes;
  size_t records;
  IndexStop stop;
  uint64_t stopOffset;
};

// stopOffset is where the record holding the stop begins (26, just past kA, in most cases) and is
// checked only when the stop is not End.
const Case kCases[] = {
    {"empty file", "", 0, IndexStop::End, 0},
    {"two records", kA + kB, 2, IndexStop::End, 52},
    {"repeated name kept twice", kA + kDupA, 2, IndexStop::End, 52},
    {"cut inside a length", kA + "\x05\x00", 1, IndexStop::LengthCut, 26},
    {"name length at the limit", kA + U32Bytes(0x7FFFFFFE) + "xx", 1, IndexStop::NameTooLong, 26},
    {"name length all ones", U32Bytes(0xFFFFFFFF), 0, IndexStop::NameTooLong, 0},
    {"name cut short", kA + U32Bytes(40) + "abcd", 1, IndexStop::NameCut, 26},
    {"file ends after a name", kA + U32Bytes(2) + std::string("x\0", 2), 1, IndexStop::ValueMissing, 26},
    {"values cut short", kA + kB.substr(0, 18), 2, IndexStop::ValueCut, 26},
    {"empty name goes on", U32Bytes(0) + U32Bytes(7) + U32Bytes(8) + U32Bytes(9) + kB, 2, IndexStop::End, 42},
    {"odd name length", U32Bytes(3) + std::string("a\0b", 3) + U32Bytes(1) + U32Bytes(2) + U32Bytes(3), 1, IndexStop::End, 0},
    {"name with NUL", IndexRecordBytes(std::u16string(u"ab\0cd", 5), 4, 5, 6), 1, IndexStop::End, 0},
};

TEST(IndexScanTest, RecordsAndStops) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const Scanned scan = Scan(c.bytes);
    EXPECT_EQ(scan.records.size(), c.records);
    EXPECT_EQ(scan.end.stop, c.stop);
    if (scan.end.stop != IndexStop::End) {
      EXPECT_EQ(scan.end.stopOffset, c.stopOffset);
    }
  }
}

TEST(IndexScanTest, RecordFieldsAndOffsets) {
  // kA fills bytes 0 to 25, the empty-name record takes 4 + 0 + 12 = 16 bytes from 26, and the cut
  // kB starts at 42 with its length, its name and its index value only.
  const Scanned scan = Scan(kA + U32Bytes(0) + U32Bytes(7) + U32Bytes(8) + U32Bytes(9) + kB.substr(0, 18));
  ASSERT_EQ(scan.records.size(), 3u);
  EXPECT_EQ(scan.records[0].name, u"a.png");
  EXPECT_EQ(scan.records[0].value.uncompressedSize, 10);
  EXPECT_EQ(scan.records[0].value.centralHeaderOffset, 100u);
  EXPECT_EQ(scan.records[1].offset, 26u);
  EXPECT_EQ(scan.records[1].name, u"");
  EXPECT_EQ(scan.records[1].value.index, 7);
  // Four of the twelve value bytes are present: size and offset read as 0.
  EXPECT_EQ(scan.records[2].offset, 42u);
  EXPECT_EQ(scan.records[2].value.index, 1);
  EXPECT_EQ(scan.records[2].value.uncompressedSize, 0);
  EXPECT_EQ(scan.records[2].value.centralHeaderOffset, 0u);
  EXPECT_NE(DescribeStop(scan.end).find("4 of 12"), std::string::npos);
}

TEST(IndexScanTest, KeysCutAsTheLoadCutsThem) {
  // An odd byte length loses its last half character and an embedded NUL ends the key, so both
  // keys come out shorter than their bytes; a lone surrogate with neither stays unchanged.
  EXPECT_EQ(Scan(U32Bytes(3) + std::string("a\0b", 3) + U32Bytes(1) + U32Bytes(2) + U32Bytes(3)).records.at(0).name, u"a");
  EXPECT_EQ(Scan(IndexRecordBytes(std::u16string(u"ab\0cd", 5), 4, 5, 6)).records.at(0).name, u"ab");
  EXPECT_EQ(Scan(IndexRecordBytes(u"\xDC80x", 1, 2, 3)).records.at(0).name, u"\xDC80x");
}

TEST(IndexScanTest, ReadFailureStopsWithTheLoadsFailure) {
  // failAt 30 lets kA (26 bytes) and the next name length (bytes 26 to 29) through, so the read of
  // kB's name throws after one record.
  MemoryReader reader(kA + kB, 30);
  const Scanned scan = ScanAll(reader);
  EXPECT_EQ(scan.records.size(), 1u);
  EXPECT_EQ(scan.end.stop, IndexStop::ReadFailed);
  EXPECT_EQ(scan.end.LoadResult(), morvanelib::kResultFail);
}

TEST(IndexScanTest, StopsOnceAndStaysStopped) {
  // The record whose values are cut short comes first, then the stop.
  MemoryReader reader(kA + kB.substr(0, 20));
  IndexScanner scanner(reader);
  IndexRecord record;
  ASSERT_TRUE(scanner.Next(record));
  EXPECT_EQ(record.name, u"a.png");
  ASSERT_TRUE(scanner.Next(record));
  EXPECT_EQ(record.name, u"dir/b");
  EXPECT_EQ(record.offset, 26u);
  EXPECT_FALSE(scanner.Next(record));
  EXPECT_FALSE(scanner.Next(record));
  EXPECT_EQ(scanner.End().stop, IndexStop::ValueCut);
  EXPECT_EQ(scanner.End().stopOffset, 26u);
  // Here that is the 20 bytes of the cut kB, from stopOffset 26 to the end of the 46-byte file.
  EXPECT_EQ(scanner.End().bytesLeft, 20u);
  EXPECT_EQ(record.name, u"dir/b");  // a stop leaves the last record alone
}

TEST(IndexScanTest, ReusedRecordTakesEachNameWhole) {
  // Names go from long to short to empty, so a Next that kept the old name's tail in the reused
  // record would show it here.
  MemoryReader reader(IndexRecordBytes(u"a-long-name.png", 0, 1, 2) + IndexRecordBytes(u"b", 1, 2, 3) + IndexRecordBytes(u"", 2, 3, 4));
  IndexScanner scanner(reader);
  IndexRecord record;
  std::vector<std::u16string> names;
  while (scanner.Next(record)) names.push_back(record.name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a-long-name.png", u"b", u""}));
  // Three whole records that end exactly at the end of the file count as no damage.
  EXPECT_FALSE(scanner.End().Damaged());
}

// Whatever the scan lists, folded under last-wins, is the map the library's
// own load gives for the same file, with the same result.
TEST(IndexScanTest, AgreesWithTheLibraryLoad) {
  morvanelib::testsupport::TempFiles files;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    files.Write("p.tvh", c.bytes);
    // The archive for p.zip reads its index from p.tvh beside it; the zip itself is never written,
    // and the result that SaveLoadIndex(false) gives is what the scan's LoadResult must equal.
    morvanelib::LibArchive archive(morvanelib::testsupport::U16Path(files.Root() / "p.zip").c_str());
    const int32_t loaded = archive.SaveLoadIndex(false);

    const Scanned scan = Scan(c.bytes);
    EXPECT_EQ(scan.end.LoadResult(), loaded);
    morvanelib::platform::NameMap<ZIPENTRYSMALL> folded;
    // Folding with operator[] keeps each name's last values, so the repeated-name case goes from
    // two scanned records to one entry.
    for (const IndexRecord& record : scan.records) folded[record.name] = record.value;
    ASSERT_EQ(folded.Count(), archive.zipEntries.Count());
    auto expected = archive.zipEntries.begin();
    // Entries are compared in iteration order, so the fold must also leave its keys in the order
    // the load leaves them.
    for (const auto& entry : folded) {
      EXPECT_EQ(entry.key, expected->key);
      EXPECT_EQ(entry.value.index, expected->value.index);
      EXPECT_EQ(entry.value.uncompressedSize, expected->value.uncompressedSize);
      EXPECT_EQ(entry.value.centralHeaderOffset, expected->value.centralHeaderOffset);
      ++expected;
    }
  }
}

}  // namespace
}  // namespace tvhinfo
