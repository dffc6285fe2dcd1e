// tvhinfo test with several threads: every entry is read exactly once,
// whichever thread reads it, and the damaged ones are reported in the
// order of the central directory, whatever order the threads finish in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/TvhInfoCommands.h"
#include "app/TvhInfoExit.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ZipWriter.h"

namespace tvhinfo {
namespace {

using morvanelib::testsupport::BuildZip;
using morvanelib::testsupport::StoredEntry;
using morvanelib::testsupport::ZipArchivePlan;

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

Outcome RunTest(const std::u16string& path, unsigned threads) {
  Outcome outcome{0, {}, {}};
  Output out([&](std::string_view block) { outcome.out += block; }, 64);
  Output err([&](std::string_view block) { outcome.err += block; }, 64);
  Report report{out, err, nullptr, {}};
  TestOptions options;
  options.threads = threads;
  outcome.code = RunTestCommand(path, options, nullptr, report);
  out.Flush();
  err.Flush();
  return outcome;
}

// Each line names the package by its path: kept from its file name on.
std::string FromFileName(const std::string& text) {
  std::string lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
    const size_t name = line.find("t.zip: ");
    lines += name != std::string::npos ? line.substr(name) : line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST(TestCommandThreadTest, ThreadsReportEachBadEntryOnceInDirectoryOrder) {
  // Enough entries for many runs of entries; every 97th fails its CRC-32.
  ZipArchivePlan plan;
  std::string expectedLines;
  constexpr int kEntries = 3000;
  for (int i = 0; i < kEntries; ++i) {
    const std::string name = "dir/item" + std::to_string(i) + ".bin";
    plan.entries.push_back(StoredEntry(name, std::string(static_cast<size_t>(i % 200), static_cast<char>('a' + i % 26))));
    if (i % 97 == 5) {
      plan.entries.back().crc32 ^= 1;
      expectedLines += "t.zip: " + name + ": damaged: its data fails its CRC-32 or size check\n";
    }
  }
  morvanelib::testsupport::TempFiles files;
  const std::u16string path = files.Write("t.zip", BuildZip(plan)).u16string();
  const std::string summary = "t.zip: " + std::to_string(kEntries) + " items, " + std::to_string(kEntries / 97 + 1) + " bad\n";
  for (unsigned threads : {1u, 2u, 4u, 8u}) {
    SCOPED_TRACE(threads);
    const Outcome outcome = RunTest(path, threads);
    EXPECT_EQ(outcome.code, kExitDamaged);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(FromFileName(outcome.out), expectedLines + summary);
  }
}

}  // namespace
}  // namespace tvhinfo
