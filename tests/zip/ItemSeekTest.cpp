// Seeks in an item's data: every byte read after a seek is the item's byte
// at that place, deflated items move forward by decoding and back through
// the checkpoints kept on the way (or from the start), and the CRC-32 check
// at the end keeps what it promises.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "tests/support/Deflate.h"
#include "tests/support/MemoryRandomAccessFile.h"
#include "tests/support/TestBytes.h"
#include "tests/support/ZipWriter.h"
#include "zip/InflateCheckpoints.h"
#include "zip/ItemData.h"

namespace morvanelib {
namespace {

using testsupport::DeflatedEntry;
using testsupport::LayOutZip;
using testsupport::MemoryRandomAccessFile;
using testsupport::RandomAccessLog;
using testsupport::StoredEntry;
using testsupport::ZipArchivePlan;
using testsupport::ZipEntryPlan;
using testsupport::ZipLayout;

// Text that deflates well with noise between, so that the deflate stream
// has blocks of both kinds.
std::string Mixed(size_t size) {
  std::string data;
  for (int i = 0; data.size() < size; ++i) data += testsupport::Text(5000, i) + testsupport::Noise(700, i);
  data.resize(size);
  return data;
}

// The first entry of an archive of `entry` and one more, ready to read.
struct OpenedItem {
  explicit OpenedItem(ZipEntryPlan entry, std::shared_ptr<RandomAccessLog> log = nullptr)
      : layout(LayOutZip(Plan(std::move(entry)))), file(layout.bytes, std::move(log)) {
    EXPECT_EQ(ReadItemCentralHeader(file, layout.centralHeaderOffsets[0], header), ReadResult::Ok);
    data = std::make_unique<ItemDataReader>(file, header);
    EXPECT_EQ(data->CheckLocalHeader(header.values.localHeaderOffset), ReadResult::Ok);
  }
  static ZipArchivePlan Plan(ZipEntryPlan entry) {
    ZipArchivePlan plan;
    plan.entries = {std::move(entry), StoredEntry("after.txt", "the next item")};
    return plan;
  }
  // Reads up to `size` bytes at the reader's position.
  ReadResult ReadSome(size_t size, std::string& bytes) {
    bytes.assign(size, '\0');
    size_t delivered = 0;
    const ReadResult read = data->Read(reinterpret_cast<unsigned char*>(bytes.data()), size, delivered);
    bytes.resize(delivered);
    return read;
  }

  ZipLayout layout;
  MemoryRandomAccessFile file;
  ItemCentralHeader header;
  std::unique_ptr<ItemDataReader> data;
};

struct SeekCase {
  const char* what;
  bool deflated;
  uint64_t spacing;  // the least between checkpoints; 0: none
};

TEST(ItemSeekTest, ReadsAfterRandomSeeksGiveTheItemsBytes) {
  const std::string content = Mixed(300'000);
  const SeekCase cases[] = {{"stored", false, 0},
                            {"deflated, starting again for every seek back", true, 0},
                            {"deflated, checkpoints 4 KiB apart", true, 4096},
                            {"deflated, checkpoints 100,000 bytes apart", true, 100'000},
                            {"deflated, the default checkpoints (none in so small an item)", true,
                             InflateCheckpoints::kLeastSpacing}};
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.what);
    OpenedItem item(c.deflated ? DeflatedEntry("a.bin", content) : StoredEntry("a.bin", content));
    item.data->SetCheckpointSpacing(c.spacing);
    std::mt19937 random(29);
    for (int i = 0; i < 60; ++i) {
      // Places all over the item, its very end and past it included.
      const uint64_t place = random() % (content.size() + 10);
      const size_t size = random() % 3000;
      item.data->Seek(place);
      const uint64_t at = std::min<uint64_t>(place, content.size());
      ASSERT_EQ(item.data->Position(), at);
      std::string bytes;
      ASSERT_EQ(item.ReadSome(size, bytes), ReadResult::Ok) << "at " << place;
      ASSERT_EQ(bytes, content.substr(static_cast<size_t>(at), size)) << "at " << place;
      EXPECT_EQ(item.data->Position(), at + bytes.size());
    }
    // From the middle to the end: a deflated item's check passes through
    // the checkpoint it resumes from.
    item.data->Seek(content.size() / 2 + 1);
    std::string rest;
    ASSERT_EQ(item.ReadSome(content.size(), rest), ReadResult::Ok);
    EXPECT_EQ(rest, content.substr(content.size() / 2 + 1));
    // Back to the start, and the whole item in order: checked at its end.
    item.data->Seek(0);
    std::string all;
    ASSERT_EQ(item.ReadSome(content.size() + 1, all), ReadResult::Ok);
    EXPECT_EQ(all, content);
  }
}

// A seek back goes to the nearest checkpoint before the place: the
// compressed bytes read again are those after it, not the item's start.
TEST(ItemSeekTest, ASeekBackDecodesFromTheNearestCheckpoint) {
  const std::string content = Mixed(400'000);
  struct Run {
    uint64_t spacing;
    uint64_t bytesAsked = 0;
  };
  Run runs[] = {{0}, {16'384}};
  for (Run& run : runs) {
    auto log = std::make_shared<RandomAccessLog>();
    OpenedItem item(DeflatedEntry("a.bin", content), log);
    item.data->SetCheckpointSpacing(run.spacing);
    std::string bytes;
    item.data->Seek(390'000);
    ASSERT_EQ(item.ReadSome(100, bytes), ReadResult::Ok);
    const uint64_t before = log->bytesAsked;
    item.data->Seek(370'000);
    ASSERT_EQ(item.ReadSome(100, bytes), ReadResult::Ok);
    EXPECT_EQ(bytes, content.substr(370'000, 100));
    run.bytesAsked = log->bytesAsked - before;
  }
  const uint64_t compressed = OpenedItem(DeflatedEntry("a.bin", content)).header.values.compressedSize;
  EXPECT_GE(runs[0].bytesAsked, compressed * 9 / 10);  // from the start again
  EXPECT_LT(runs[1].bytesAsked, compressed / 5);
}

// Whatever the seeks, a deflated item is decoded from its start, so a CRC
// that does not match is found when the decoder reaches the end; a stored
// item is checked only when reads covered it from its start.
TEST(ItemSeekTest, TheCrcCheckAtTheEndAfterSeeks) {
  const std::string content = Mixed(50'000);
  struct CrcCase {
    const char* what;
    bool deflated;
    uint64_t skipTo;  // a seek before the first read
    ReadResult atTheEnd;
  };
  const CrcCase cases[] = {
      {"stored, read from the start", false, 0, ReadResult::Damaged},
      {"stored, read from the middle: the bytes before were never read", false, 25'000, ReadResult::Ok},
      {"deflated, read from the start", true, 0, ReadResult::Damaged},
      {"deflated, read from the middle: decoded from the start all the same", true, 25'000, ReadResult::Damaged},
  };
  for (const CrcCase& c : cases) {
    for (const uint64_t spacing : {uint64_t{0}, uint64_t{4096}}) {
      SCOPED_TRACE(std::string(c.what) + ", checkpoints " + std::to_string(spacing));
      ZipEntryPlan entry = c.deflated ? DeflatedEntry("a.bin", content) : StoredEntry("a.bin", content);
      entry.crc32 ^= 1;
      OpenedItem item(entry);
      item.data->SetCheckpointSpacing(spacing);
      // Around the item first: reads here and there, one of them at the end.
      std::string bytes;
      for (const uint64_t place : {uint64_t{40'000}, uint64_t{10'000}, c.skipTo}) {
        item.data->Seek(place);
        if (place == c.skipTo) break;
        ASSERT_EQ(item.ReadSome(100, bytes), ReadResult::Ok);
      }
      EXPECT_EQ(item.ReadSome(content.size(), bytes), c.atTheEnd);
    }
  }
}

// The check made at the end stays made: reading the end again after seeking
// back gives the bytes without a second verdict, and a failed reader stays
// failed.
TEST(ItemSeekTest, AfterTheEndWasCheckedSeeksStillRead) {
  const std::string content = Mixed(20'000);
  OpenedItem item(DeflatedEntry("a.bin", content));
  item.data->SetCheckpointSpacing(4096);
  std::string bytes;
  ASSERT_EQ(item.ReadSome(content.size(), bytes), ReadResult::Ok);
  ASSERT_EQ(bytes, content);
  item.data->Seek(10'000);
  ASSERT_EQ(item.ReadSome(content.size(), bytes), ReadResult::Ok);
  EXPECT_EQ(bytes, content.substr(10'000));
  EXPECT_EQ(item.ReadSome(10, bytes), ReadResult::Ok);
  EXPECT_EQ(bytes, "");
}

}  // namespace
}  // namespace morvanelib
