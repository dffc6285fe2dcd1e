// Read-ahead hints for local headers: given for archives whose items lie far
// apart, in directory order, up to the first unreadable central header, and
// without changing what the archive API delivers.
#include <gtest/gtest.h>

#include "tests/support/MemoryInputFile.h"
#include "tests/support/ZipWriter.h"
#include "zip/ZipArchive.h"

namespace morvanelib {
namespace {

using testsupport::FileAccessLog;
using testsupport::LayOutZip;
using testsupport::MemoryFile;
using testsupport::StoredEntry;
using testsupport::ZipArchivePlan;

// Builds `count` stored items named item0, item1, … with `dataSize` bytes of data each. Larger
// data puts the local headers further apart, and the tests below use this to choose between hinted
// and unhinted layouts.
ZipArchivePlan Items(int count, size_t dataSize) {
  ZipArchivePlan plan;
  for (int i = 0; i < count; ++i) plan.entries.push_back(StoredEntry("item" + std::to_string(i), std::string(dataSize, 'd')));
  return plan;
}

// The layout's local header offsets leave out the stub, but hints name file positions. With a
// 100-byte stub, item 0's header at layout offset 0 is hinted at 100.
TEST(LocalHeaderPrefetchTest, FarApartHeadersAreHintedInDirectoryOrder) {
  ZipArchivePlan plan = Items(70, 20 * 1024);
  plan.stub = std::string(100, 's');
  const auto layout = LayOutZip(plan);
  auto log = std::make_shared<FileAccessLog>();
  ZipHandle* handle = OpenZipArchiveOnFile(MemoryFile(layout.bytes, log));
  ASSERT_NE(handle, nullptr);
  // One hint per item, at the same index as the item it is for, so the hints follow directory
  // order.
  ASSERT_EQ(log->prefetched.size(), 70u);
  for (size_t i = 0; i < 70; ++i) {
    EXPECT_EQ(log->prefetched[i].offset, layout.localHeaderOffsets[i] + 100u) << i;  // file positions
    EXPECT_GT(log->prefetched[i].length, 0u);
  }
  ZIPITEMINFO record{};
  // The hints change nothing the API delivers: every item still reads.
  for (int i = 0; i < 70; ++i) ASSERT_EQ(GetZipArchiveItem(handle, i, &record), ZIPRC_OK) << i;
  CloseZipArchive(handle);
}

TEST(LocalHeaderPrefetchTest, CloseHeadersAndSmallArchivesAreNotHinted) {
  // Two archives that get no hints: 200 items whose 10-byte data keeps their headers close
  // together, and only 10 items, each 100 KiB.
  for (const auto& plan : {Items(200, 10), Items(10, 100 * 1024)}) {
    auto log = std::make_shared<FileAccessLog>();
    ZipHandle* handle = OpenZipArchiveOnFile(MemoryFile(LayOutZip(plan).bytes, log));
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(log->prefetched.empty());
    CloseZipArchive(handle);
  }
}

TEST(LocalHeaderPrefetchTest, NoHintsWhenTheFirstHeadersAreCached) {
  auto log = std::make_shared<FileAccessLog>();
  // The file reports the first headers as already cached, so the open gives no hints even for a
  // layout that would otherwise get 70.
  log->cached = true;
  ZipHandle* handle = OpenZipArchiveOnFile(MemoryFile(LayOutZip(Items(70, 20 * 1024)).bytes, log));
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(log->prefetched.empty());
  CloseZipArchive(handle);
}

TEST(LocalHeaderPrefetchTest, HintsStopWhereTheWalkStops) {
  ZipArchivePlan plan = Items(70, 20 * 1024);
  // Item 10's central signature is changed so that the directory walk stops there. Hints are given
  // for items 0 to 9 only; item 9 still reads, and item 10 fails.
  plan.entries[10].centralSignature = 0x02014B51;
  auto log = std::make_shared<FileAccessLog>();
  ZipHandle* handle = OpenZipArchiveOnFile(MemoryFile(LayOutZip(plan).bytes, log));
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(log->prefetched.size(), 10u);
  ZIPITEMINFO record{};
  EXPECT_EQ(GetZipArchiveItem(handle, 9, &record), ZIPRC_OK);
  EXPECT_EQ(GetZipArchiveItem(handle, 10, &record), ZIPRC_BADARCHIVE);
  CloseZipArchive(handle);
}

}  // namespace
}  // namespace morvanelib
