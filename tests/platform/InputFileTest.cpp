/*
 * Exercises the input file opened by OpenInputFile against a 300,000-byte pattern that SetUp
 * writes before each test. Tests cover reads in order and after seeks, positions past the end up
 * to 0xFFFFFFFF, the reported length, two opens of one file, paths that must not open, non-ASCII
 * names and a sparse file over 2 GiB. Every read goes through ReadSome, which checks the return
 * value and the count of delivered bytes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/InputFile.h"
#include "tests/platform/TempDir.h"

namespace morvanelib::platform {
namespace {

using testing::PatternBytes;
using testing::TempDir;
using testing::U16;
using testing::WriteBytes;

// Seeds delivered with 12345, so a Read that never sets it fails the not-more-than-size check for
// any request below that size. The string is then cut to the delivered count, so a short read near
// the end returns fewer bytes.
std::string ReadSome(InputFile& file, uint32_t size, bool expectOk = true) {
  std::string out(size, '\0');
  uint32_t delivered = 12345;
  EXPECT_EQ(file.Read(out.data(), size, delivered), expectOk);
  EXPECT_LE(delivered, size);
  out.resize(delivered);
  return out;
}

class InputFileTest : public ::testing::Test {
 protected:
  // Long enough to cross several internal read windows.
  const std::string content_ = PatternBytes(300'000);
  TempDir dir_;
  // Depends on dir_, which is declared and so initialized before it; swapping these two members
  // would build the path from an unconstructed directory.
  std::filesystem::path path_ = dir_ / "archive.zip";

  void SetUp() override { WriteBytes(path_, content_); }
};

TEST_F(InputFileTest, SequentialReadsOfMixedSizesDeliverTheFile) {
  auto file = OpenInputFile(U16(path_));
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->Seekable());
  // Field-sized and block-sized reads alternating, crossing every window edge.
  const uint32_t sizes[] = {1, 2, 4, 46, 3, 4093, 4096, 4097, 65536, 1, 262144, 7};
  std::string got;
  // Cycles through the sizes until the whole file is collected. The first pass reaches 77,879
  // bytes before the 262,144-byte request, which then delivers only the remaining 222,121.
  for (size_t i = 0; got.size() < content_.size(); ++i) {
    const std::string part = ReadSome(*file, sizes[i % std::size(sizes)]);
    // Stops the loop if a read before the end delivers nothing; otherwise the loop would never
    // end.
    ASSERT_FALSE(part.empty()) << "at " << got.size();
    got += part;
    // The position must advance by exactly the delivered count, not by the requested size.
    ASSERT_EQ(file->Position(), got.size());
  }
  EXPECT_EQ(got, content_);
  // After the end: success with nothing delivered, again and again.
  EXPECT_EQ(ReadSome(*file, 1), "");
  EXPECT_EQ(ReadSome(*file, 100000), "");
  EXPECT_EQ(file->Position(), content_.size());
}

TEST_F(InputFileTest, SeekThenReadFromAnywhere) {
  auto file = OpenInputFile(U16(path_));
  ASSERT_NE(file, nullptr);
  struct Case {
    uint32_t position;
    uint32_t size;
  };
  // Backwards and forwards, inside and across windows, up to the end.
  const Case cases[] = {{5000, 10},      {4090, 12},      {0, 4},        {299'990, 10}, {299'995, 10},
                        {150'000, 70000}, {4096, 1},       {100, 300'000}, {299'999, 1},  {8191, 2}};
  for (const Case& c : cases) {
    ASSERT_TRUE(file->SeekTo(c.position));
    EXPECT_EQ(file->Position(), c.position);
    // substr clips at the end of the content, so {299'995, 10} expects 5 bytes and {100, 300'000}
    // expects 299,900.
    const std::string expected = content_.substr(c.position, c.size);
    EXPECT_EQ(ReadSome(*file, c.size), expected) << "at " << c.position;
    EXPECT_EQ(file->Position(), c.position + expected.size());
  }
}

TEST_F(InputFileTest, PositionsPastTheEndAreAcceptedAndReadNothing) {
  auto file = OpenInputFile(U16(path_));
  ASSERT_NE(file, nullptr);
  // Including positions of 2 GiB and more, which must not turn into negative
  // distances.
  for (uint32_t position : {300'000u, 300'001u, 1'000'000u, 0x7FFFFFFFu, 0x80000000u, 0x80000005u, 0xFFFFFFFFu}) {
    ASSERT_TRUE(file->SeekTo(position)) << position;
    EXPECT_EQ(file->Position(), position);
    EXPECT_EQ(ReadSome(*file, 16), "") << position;
    EXPECT_EQ(file->Position(), position);
  }
  // The file still reads normally afterwards.
  ASSERT_TRUE(file->SeekTo(10));
  EXPECT_EQ(ReadSome(*file, 5), content_.substr(10, 5));
}

TEST_F(InputFileTest, LengthIsTheFileSize) {
  auto file = OpenInputFile(U16(path_));
  ASSERT_NE(file, nullptr);
  uint64_t length = 0;
  ASSERT_TRUE(file->Length(length));
  EXPECT_EQ(length, content_.size());

  // A zero-length file must open, report length 0 and deliver nothing.
  const auto empty = dir_ / "empty";
  WriteBytes(empty, "");
  auto emptyFile = OpenInputFile(U16(empty));
  ASSERT_NE(emptyFile, nullptr);
  ASSERT_TRUE(emptyFile->Length(length));
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(ReadSome(*emptyFile, 10), "");
}

TEST_F(InputFileTest, OthersMayReadWhileOpen) {
  auto first = OpenInputFile(U16(path_));
  auto second = OpenInputFile(U16(path_));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ReadSome(*first, 8), content_.substr(0, 8));
  EXPECT_EQ(ReadSome(*second, 8), content_.substr(0, 8));
}

TEST_F(InputFileTest, WhatDoesNotOpen) {
  EXPECT_EQ(OpenInputFile(U16(dir_ / "missing.zip")), nullptr);
  EXPECT_EQ(OpenInputFile(U16(dir_ / "no-such-dir" / "a.zip")), nullptr);
  EXPECT_EQ(OpenInputFile(U16(dir_.Path())), nullptr);  // a directory
  std::filesystem::create_directory(dir_ / "sub.zip");
  EXPECT_EQ(OpenInputFile(U16(dir_ / "sub.zip")), nullptr);
  // An empty path must be refused rather than opening anything.
  EXPECT_EQ(OpenInputFile(u""), nullptr);
}

TEST_F(InputFileTest, NonAsciiNames) {
  // Built from a UTF-16 literal, so U16 hands back names with a character outside the Basic
  // Multilingual Plane, which takes a surrogate pair.
  const auto path = dir_ / std::filesystem::path(u"th\u00E8me \u4E2D\u6587 \U0001F600.zip");
  WriteBytes(path, "PK\x05\x06");
  auto file = OpenInputFile(U16(path));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadSome(*file, 10), "PK\x05\x06");
}

// A sparse file a little over 2 GiB, where the file system allows it cheaply:
// the length and reads beyond 2 GiB go through.
TEST_F(InputFileTest, FilesBeyondTwoGibibytes) {
  const auto big = dir_ / "big.bin";
  // 2 GiB plus 8192 bytes. The seek below, to 2 GiB plus 8000, leaves 192 bytes, so the 1000-byte
  // request delivers 192 zero bytes from the unwritten region and leaves the position at kSize.
  constexpr uint64_t kSize = 0x80000000ull + 8192;
  std::error_code error;
  WriteBytes(big, "");
  std::filesystem::resize_file(big, kSize, error);
  // Where the file system cannot make the file, the test is skipped instead of failing.
  if (error) GTEST_SKIP() << "cannot make a sparse file here: " << error.message();
  auto file = OpenInputFile(U16(big));
  ASSERT_NE(file, nullptr);
  uint64_t length = 0;
  ASSERT_TRUE(file->Length(length));
  EXPECT_EQ(length, kSize);
  ASSERT_TRUE(file->SeekTo(0x80000000u + 8000));
  EXPECT_EQ(ReadSome(*file, 1000), std::string(192, '\0'));
  EXPECT_EQ(file->Position(), kSize);
}

}  // namespace
}  // namespace morvanelib::platform
