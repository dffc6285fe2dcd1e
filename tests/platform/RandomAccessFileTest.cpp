// Positional reads: any offset, any size, the end of the file, files that do
// not open, and reads from several threads at once on one open file; and
// the same through read windows, which serve reads that follow one another
// with few reads of the file and keep no failed read.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/RandomAccessFile.h"
#include "tests/platform/TempDir.h"
#include "tests/support/MemoryRandomAccessFile.h"

namespace morvanelib::platform {
namespace {

using testing::PatternBytes;
using testing::TempDir;
using testing::U16;
using testing::WriteBytes;

class RandomAccessFileTest : public ::testing::Test {
 protected:
  const std::string content_ = PatternBytes(300'000);
  TempDir dir_;
  std::filesystem::path path_ = dir_ / "archive.zip";

  void SetUp() override { WriteBytes(path_, content_); }
};

std::string ReadAt(const RandomAccessFile& file, uint64_t offset, size_t size) {
  std::string out(size, '\0');
  size_t delivered = 12345;
  EXPECT_TRUE(file.ReadAt(offset, out.data(), size, delivered));
  EXPECT_LE(delivered, size);
  out.resize(delivered);
  return out;
}

TEST_F(RandomAccessFileTest, ReadsWhatLiesAtEachOffset) {
  const auto file = OpenRandomAccessFile(U16(path_));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Length(), content_.size());
  struct Case {
    uint64_t offset;
    size_t size;
  };
  // Out of order on purpose: no read depends on where the one before ended.
  for (const Case c : {Case{123'456, 46}, Case{0, 4}, Case{299'990, 10}, Case{7, 262'144}, Case{65'535, 1}}) {
    EXPECT_EQ(ReadAt(*file, c.offset, c.size), content_.substr(c.offset, c.size)) << c.offset;
  }
}

TEST_F(RandomAccessFileTest, ReadsStopAtTheEndOfTheFile) {
  const auto file = OpenRandomAccessFile(U16(path_));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAt(*file, 299'990, 100), content_.substr(299'990));
  EXPECT_EQ(ReadAt(*file, 300'000, 10), "");
  EXPECT_EQ(ReadAt(*file, 1ull << 40, 10), "");
  EXPECT_EQ(ReadAt(*file, UINT64_MAX - 3, 10), "");
  EXPECT_EQ(ReadAt(*file, 5, 0), "");
}

// Windows keeps others from writing the file while it is open; elsewhere a
// writer may cut it, and the length stays the one a reader sized by.
TEST_F(RandomAccessFileTest, TheLengthIsTheOneAtOpen) {
  const auto file = OpenRandomAccessFile(U16(path_));
  ASSERT_NE(file, nullptr);
  std::ofstream writer(path_, std::ios::binary | std::ios::trunc);
  if (TVH_WINDOWS_PATHS) {
    EXPECT_FALSE(writer.is_open());
    return;
  }
  writer.write(content_.data(), 1000);
  writer.close();
  EXPECT_EQ(file->Length(), content_.size());
  // Reads see the file as it is now.
  EXPECT_EQ(ReadAt(*file, 990, 100), content_.substr(990, 10));
}

TEST_F(RandomAccessFileTest, OnlyExistingRegularFilesOpen) {
  EXPECT_EQ(OpenRandomAccessFile(U16(dir_ / "missing.zip")), nullptr);
  EXPECT_EQ(OpenRandomAccessFile(U16(dir_.Path())), nullptr);
  EXPECT_EQ(OpenRandomAccessFile(u""), nullptr);
  // A path with a NUL in it would open the file named by its first part.
  EXPECT_EQ(OpenRandomAccessFile(U16(path_) + std::u16string(1, u'\0') + u"x"), nullptr);
  WriteBytes(dir_ / "empty.zip", "");
  const auto empty = OpenRandomAccessFile(U16(dir_ / "empty.zip"));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Length(), 0u);
  EXPECT_EQ(ReadAt(*empty, 0, 10), "");
}

// Threads reading different parts of one open file at once each get their
// own part: no read moves a position another one relies on.
TEST_F(RandomAccessFileTest, ThreadsReadingAtOnceGetTheirOwnBytes) {
  const auto file = OpenRandomAccessFile(U16(path_));
  ASSERT_NE(file, nullptr);
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string buffer(997, '\0');
      for (int round = 0; round < kRounds; ++round) {
        const uint64_t offset = (static_cast<uint64_t>(t) * 70'001 + static_cast<uint64_t>(round) * 991) % 299'000;
        size_t delivered = 0;
        if (!file->ReadAt(offset, buffer.data(), buffer.size(), delivered) ||
            buffer.compare(0, delivered, content_, offset, buffer.size()) != 0 ||
            delivered != std::min<size_t>(buffer.size(), content_.size() - offset)) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Through windows, every read gives what the file gives: reads in order,
// reads that straddle a window's end or the file's, reads larger than a
// window, reads back and forth.
TEST(ReadWindowsTest, EveryReadGivesWhatTheFileHolds) {
  const std::string content = PatternBytes(50'000);
  auto log = std::make_shared<testsupport::RandomAccessLog>();
  const std::shared_ptr<const RandomAccessFile> file = std::make_shared<testsupport::MemoryRandomAccessFile>(content, log);
  const auto windowed = ReadThroughWindows(file, 2, 4096);
  EXPECT_EQ(windowed->Length(), content.size());
  const struct {
    uint64_t offset;
    size_t size;
  } reads[] = {{0, 30},     {30, 100},    {130, 4000}, {4090, 20},   {40000, 64}, {200, 10},   {4100, 9000},
               {49990, 30}, {50000, 5},   {60000, 5},  {45000, 10}, {0, 50000},  {12345, 1}, {40010, 100}};
  for (const auto& read : reads) {
    SCOPED_TRACE(std::to_string(read.offset) + "+" + std::to_string(read.size));
    const size_t end = static_cast<size_t>(std::min<uint64_t>(content.size(), read.offset + read.size));
    const std::string expected = read.offset < content.size() ? content.substr(read.offset, end - read.offset) : "";
    EXPECT_EQ(ReadAt(*windowed, read.offset, read.size), expected);
  }
}

TEST(ReadWindowsTest, ReadsThatFollowOneAnotherCostOneReadAWindow) {
  const std::string content = PatternBytes(100'000);
  auto log = std::make_shared<testsupport::RandomAccessLog>();
  const auto windowed =
      ReadThroughWindows(std::make_shared<testsupport::MemoryRandomAccessFile>(content, log), 2, 10'000);
  // Small reads in two places at once (a directory and the entries).
  for (uint64_t at = 0; at < 50'000; at += 100) {
    EXPECT_EQ(ReadAt(*windowed, at, 60), content.substr(at, 60));
    EXPECT_EQ(ReadAt(*windowed, 50'000 + at / 10, 10), content.substr(50'000 + at / 10, 10));
  }
  EXPECT_EQ(log->reads.load(), 5 + 1);
  EXPECT_EQ(log->largestRead.load(), 10'000u);
}

TEST(ReadWindowsTest, AFailedReadIsNotKept) {
  const std::string content = PatternBytes(20'000);
  auto log = std::make_shared<testsupport::RandomAccessLog>();
  const auto windowed = ReadThroughWindows(std::make_shared<testsupport::MemoryRandomAccessFile>(content, log), 1, 4096);
  log->failFrom = 100;
  log->failTo = 101;
  std::string out(10, '\0');
  size_t delivered = 7;
  EXPECT_FALSE(windowed->ReadAt(0, out.data(), out.size(), delivered));
  EXPECT_EQ(delivered, 0u);
  log->failFrom = log->failTo = UINT64_MAX;
  EXPECT_EQ(ReadAt(*windowed, 0, 10), content.substr(0, 10));
  // Reads larger than a window that begin inside it take its bytes.
  EXPECT_EQ(ReadAt(*windowed, 4000, 9000), content.substr(4000, 9000));
}

}  // namespace
}  // namespace morvanelib::platform
