// Positional reads: any offset, any size, the end of the file, files that do
// not open, and reads from several threads at once on one open file.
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

}  // namespace
}  // namespace morvanelib::platform
