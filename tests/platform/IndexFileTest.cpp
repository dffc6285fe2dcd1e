#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/IndexFile.h"
#include "tests/platform/TempDir.h"

namespace morvanelib::platform {
namespace {

using testing::PatternBytes;
using testing::ReadBytes;
using testing::TempDir;
using testing::U16;
using testing::WriteBytes;

using Names = std::vector<std::string>;
using namespace std::string_literals;

// Reads the whole file in pieces of `piece` bytes, checking Remaining as it goes.
std::string ReadAll(FileReader& reader, size_t piece) {
  std::string out;
  std::string buffer(piece, '\0');
  for (;;) {
    const uint64_t before = reader.Remaining();
    const size_t n = reader.Read(buffer.data(), piece);
    EXPECT_EQ(reader.Remaining(), before - n);
    if (n == 0) break;
    out.append(buffer, 0, n);
  }
  return out;
}

TEST(IndexFileTest, WrittenBytesReadBack) {
  TempDir dir;
  const auto target = dir / "blue.tvh";
  // Small records and one block larger than any internal buffer.
  const std::string big = PatternBytes(200'000);
  std::string expected;
  {
    auto writer = CreateAtomicFileWriter(U16(target));
    ASSERT_NE(writer, nullptr);
    for (int i = 0; i < 5000; ++i) {
      const std::string record = "rec" + std::to_string(i) + std::string(i % 17, '\0');
      writer->Write(record.data(), record.size());
      expected += record;
    }
    writer->Write(big.data(), big.size());
    expected += big;
    writer->Write("", 0);
    writer->Write("end", 3);
    expected += "end";
    writer->Commit();
  }
  EXPECT_EQ(dir.List(), Names{"blue.tvh"});
  EXPECT_EQ(ReadBytes(target), expected);

  for (size_t piece : {size_t{1}, size_t{4}, size_t{12}, size_t{4099}, size_t{70000}, size_t{1} << 20}) {
    auto reader = OpenFileReader(U16(target));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->Remaining(), expected.size());
    EXPECT_EQ(ReadAll(*reader, piece), expected) << "piece " << piece;
    EXPECT_EQ(reader->Remaining(), 0u);
  }
}

TEST(IndexFileTest, EmptyCommitGivesEmptyFile) {
  TempDir dir;
  const auto target = dir / "empty.tvh";
  auto writer = CreateAtomicFileWriter(U16(target));
  ASSERT_NE(writer, nullptr);
  writer->Commit();
  writer.reset();
  ASSERT_TRUE(std::filesystem::exists(target));
  EXPECT_EQ(std::filesystem::file_size(target), 0u);
  auto reader = OpenFileReader(U16(target));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Remaining(), 0u);
  char byte;
  EXPECT_EQ(reader->Read(&byte, 1), 0u);
}

TEST(IndexFileTest, TargetUntouchedUntilCommit) {
  TempDir dir;
  const auto target = dir / "blue.tvh";
  const std::string old = "old index \x01\x02\x00 bytes"s + PatternBytes(1000);
  WriteBytes(target, old);
  {
    auto writer = CreateAtomicFileWriter(U16(target));
    ASSERT_NE(writer, nullptr);
    const std::string data = PatternBytes(100'000);  // more than one buffer: some reaches the disk
    writer->Write(data.data(), data.size());
    EXPECT_EQ(ReadBytes(target), old);
  }  // destroyed without Commit
  EXPECT_EQ(ReadBytes(target), old);
  EXPECT_EQ(dir.List(), Names{"blue.tvh"});  // no temporary file left behind
}

TEST(IndexFileTest, WriterWithoutCommitCreatesNothing) {
  TempDir dir;
  {
    auto writer = CreateAtomicFileWriter(U16(dir / "new.tvh"));
    ASSERT_NE(writer, nullptr);
    writer->Write("abc", 3);
  }
  EXPECT_EQ(dir.List(), Names{});
}

TEST(IndexFileTest, CommitReplacesExistingFile) {
  TempDir dir;
  const auto target = dir / "blue.tvh";
  WriteBytes(target, PatternBytes(50'000));  // longer than the new content: no old tail may remain
  auto writer = CreateAtomicFileWriter(U16(target));
  ASSERT_NE(writer, nullptr);
  writer->Write("new", 3);
  writer->Commit();
  EXPECT_EQ(ReadBytes(target), "new");
  writer.reset();  // destruction after Commit keeps the result
  EXPECT_EQ(ReadBytes(target), "new");
  EXPECT_EQ(dir.List(), Names{"blue.tvh"});
}

TEST(IndexFileTest, ReaderSeesFileAsOpened) {
  TempDir dir;
  const auto target = dir / "blue.tvh";
  WriteBytes(target, "first");
  auto reader = OpenFileReader(U16(target));
  ASSERT_NE(reader, nullptr);
  // A writer may replace the file meanwhile (rename over it); the open reader
  // keeps the file it opened, where the platform allows the replacement.
  auto writer = CreateAtomicFileWriter(U16(target));
  ASSERT_NE(writer, nullptr);
  writer->Write("second!", 7);
  try {
    writer->Commit();
  } catch (const FileError&) {
    // Windows refuses to replace a file that is open; then the target stays.
    EXPECT_EQ(ReadBytes(target), "first");
  }
  writer.reset();
  EXPECT_EQ(dir.List(), Names{"blue.tvh"});
  EXPECT_EQ(reader->Remaining(), 5u);
  EXPECT_EQ(ReadAll(*reader, 3), "first");
}

TEST(IndexFileTest, FailedCommitRaisesAndLeavesNoTemporary) {
  TempDir dir;
  // A directory in the target's place cannot be replaced by a file.
  const auto target = dir / "blue.tvh";
  std::filesystem::create_directory(target);
  WriteBytes(target / "inside", "x");
  auto writer = CreateAtomicFileWriter(U16(target));
  ASSERT_NE(writer, nullptr);
  writer->Write("data", 4);
  EXPECT_THROW(writer->Commit(), FileError);
  EXPECT_EQ(dir.List(), Names{"blue.tvh"});  // the temporary file is gone at once
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_EQ(ReadBytes(target / "inside"), "x");
  writer.reset();
  EXPECT_EQ(dir.List(), Names{"blue.tvh"});
}

TEST(IndexFileTest, WhatDoesNotOpen) {
  TempDir dir;
  EXPECT_EQ(CreateAtomicFileWriter(U16(dir / "no-such-dir" / "blue.tvh")), nullptr);
  EXPECT_EQ(OpenFileReader(U16(dir / "missing.tvh")), nullptr);
  EXPECT_EQ(OpenFileReader(U16(dir.Path())), nullptr);
  EXPECT_EQ(dir.List(), Names{});
}

}  // namespace
}  // namespace morvanelib::platform
