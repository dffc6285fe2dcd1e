// The walk that fills the ZIP entry map: a failed read is a failed walk,
// never an item left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/ZipWalk.h"
#include "tests/support/MemoryInputFile.h"
#include "tests/support/ZipWriter.h"

namespace morvanelib {
namespace {

using testsupport::BuildZip;
using testsupport::FileAccessLog;
using testsupport::MemoryFile;
using testsupport::StoredEntry;
using testsupport::ZipArchivePlan;

struct Walked {
  bool opened = false;
  bool ok = false;
  std::vector<std::pair<std::u16string, uint32_t>> entries;
};

Walked Walk(const std::string& bytes, testsupport::MemoryInputFile::Options options,
            std::shared_ptr<FileAccessLog> log = nullptr) {
  Walked walked;
  ZipHandle* handle = OpenZipArchiveOnFile(MemoryFile(bytes, std::move(log), options));
  if (handle == nullptr) return walked;
  walked.opened = true;
  ZIPITEMINFO summary{};
  EXPECT_EQ(GetZipArchiveItem(handle, -1, &summary), ZIPRC_OK);
  platform::NameMap<ZIPENTRYSMALL> map;
  walked.ok = WalkZipEntries(*handle, summary.index, map);
  for (const auto& entry : map) walked.entries.emplace_back(std::u16string(entry.key), entry.value.centralHeaderOffset);
  CloseZipArchive(handle);
  return walked;
}

TEST(ZipWalkTest, AFailedReadAnywhereFailsTheWalk) {
  ZipArchivePlan plan;
  for (int i = 0; i < 40; ++i) {
    plan.entries.push_back(StoredEntry("dir/item" + std::to_string(i) + ".txt", std::string(i * 37, 'x')));
    plan.entries.back().localExtra = std::string(i % 5, 'e');
  }
  // An item whose headers disagree is left out, as it always was.
  plan.entries[7].local.crc32 = 1;
  const std::string bytes = BuildZip(plan);

  auto log = std::make_shared<FileAccessLog>();
  const Walked clean = Walk(bytes, {}, log);
  ASSERT_TRUE(clean.ok);
  ASSERT_EQ(clean.entries.size(), 39u);
  ASSERT_GT(log->reads, 2);

  int failedWalks = 0;
  for (int request = 1; request <= log->reads; ++request) {
    testsupport::MemoryInputFile::Options options;
    options.failRequest = request;
    const Walked walked = Walk(bytes, options);
    if (!walked.opened) continue;  // the open itself met the failure
    if (walked.ok) {
      // The failed read was met again and served: the walk is whole.
      EXPECT_EQ(walked.entries, clean.entries) << "request " << request;
    } else {
      ++failedWalks;
    }
  }
  EXPECT_GT(failedWalks, 0);
}

}  // namespace
}  // namespace morvanelib
