#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#if !TVH_WINDOWS_PATHS
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/FileSystem.h"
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

FileSystem& Files() { return SystemFileSystem(); }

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

TEST(FileSystemTest, WrittenBytesReadBack) {
  TempDir dir;
  const auto target = dir / "blue.tvh";
  // Small records and one block larger than any internal buffer.
  const std::string big = PatternBytes(200'000);
  std::string expected;
  {
    auto writer = Files().CreateAtomicWriter(U16(target));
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
    auto reader = Files().OpenReader(U16(target));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->Remaining(), expected.size());
    EXPECT_EQ(ReadAll(*reader, piece), expected) << "piece " << piece;
    EXPECT_EQ(reader->Remaining(), 0u);
  }
}

TEST(FileSystemTest, EmptyCommitGivesEmptyFile) {
  TempDir dir;
  const auto target = dir / "empty.tvh";
  auto writer = Files().CreateAtomicWriter(U16(target));
  ASSERT_NE(writer, nullptr);
  writer->Commit();
  writer.reset();
  ASSERT_TRUE(std::filesystem::exists(target));
  EXPECT_EQ(std::filesystem::file_size(target), 0u);
  auto reader = Files().OpenReader(U16(target));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Remaining(), 0u);
  char byte;
  EXPECT_EQ(reader->Read(&byte, 1), 0u);
}

TEST(FileSystemTest, TargetUntouchedUntilCommit) {
  TempDir dir;
  const auto target = dir / "blue.tvh";
  const std::string old = "old index \x01\x02\x00 bytes"s + PatternBytes(1000);
  WriteBytes(target, old);
  {
    auto writer = Files().CreateAtomicWriter(U16(target));
    ASSERT_NE(writer, nullptr);
    const std::string data = PatternBytes(100'000);  // more than one buffer: some reaches the disk
    writer->Write(data.data(), data.size());
    EXPECT_EQ(ReadBytes(target), old);
  }  // destroyed without Commit
  EXPECT_EQ(ReadBytes(target), old);
  EXPECT_EQ(dir.List(), Names{"blue.tvh"});  // no temporary file left behind
}

TEST(FileSystemTest, WriterWithoutCommitCreatesNothing) {
  TempDir dir;
  {
    auto writer = Files().CreateAtomicWriter(U16(dir / "new.tvh"));
    ASSERT_NE(writer, nullptr);
    writer->Write("abc", 3);
  }
  EXPECT_EQ(dir.List(), Names{});
}

TEST(FileSystemTest, CommitReplacesExistingFile) {
  TempDir dir;
  const auto target = dir / "blue.tvh";
  WriteBytes(target, PatternBytes(50'000));  // longer than the new content: no old tail may remain
  auto writer = Files().CreateAtomicWriter(U16(target));
  ASSERT_NE(writer, nullptr);
  writer->Write("new", 3);
  writer->Commit();
  EXPECT_EQ(ReadBytes(target), "new");
  writer.reset();  // destruction after Commit keeps the result
  EXPECT_EQ(ReadBytes(target), "new");
  EXPECT_EQ(dir.List(), Names{"blue.tvh"});
}

TEST(FileSystemTest, ReaderSeesFileAsOpened) {
  TempDir dir;
  const auto target = dir / "blue.tvh";
  WriteBytes(target, "first");
  auto reader = Files().OpenReader(U16(target));
  ASSERT_NE(reader, nullptr);
  // A writer may replace the file meanwhile (rename over it); the open reader
  // keeps the file it opened, where the platform allows the replacement.
  auto writer = Files().CreateAtomicWriter(U16(target));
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

TEST(FileSystemTest, FailedCommitRaisesAndLeavesNoTemporary) {
  TempDir dir;
  // A directory in the target's place cannot be replaced by a file.
  const auto target = dir / "blue.tvh";
  std::filesystem::create_directory(target);
  WriteBytes(target / "inside", "x");
  auto writer = Files().CreateAtomicWriter(U16(target));
  ASSERT_NE(writer, nullptr);
  writer->Write("data", 4);
  EXPECT_THROW(writer->Commit(), FileError);
  EXPECT_EQ(dir.List(), Names{"blue.tvh"});  // the temporary file is gone at once
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_EQ(ReadBytes(target / "inside"), "x");
  writer.reset();
  EXPECT_EQ(dir.List(), Names{"blue.tvh"});
}

TEST(FileSystemTest, WhatDoesNotOpen) {
  TempDir dir;
  EXPECT_EQ(Files().CreateAtomicWriter(U16(dir / "no-such-dir" / "blue.tvh")), nullptr);
  EXPECT_EQ(Files().OpenReader(U16(dir / "missing.tvh")), nullptr);
  EXPECT_EQ(Files().OpenReader(U16(dir.Path())), nullptr);
  EXPECT_EQ(dir.List(), Names{});
}

// Commits `bytes` to `target`; returns the identity Commit reports.
FileIdentity Save(const std::filesystem::path& target, const std::string& bytes) {
  auto writer = Files().CreateAtomicWriter(U16(target));
  EXPECT_NE(writer, nullptr) << target;
  if (!writer) return {};
  writer->Write(bytes.data(), bytes.size());
  return writer->Commit();
}

TEST(FileSystemTest, IdentityTellsFilesAndChangesApart) {
  TempDir dir;
  const auto target = dir / "blue.tvh";
  const FileIdentity committed = Save(target, "first");
  const std::optional<FileIdentity> seen = Files().Identify(U16(target));
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, committed);  // what Commit reports is what a later look sees
  EXPECT_EQ(seen->size, 5u);
  auto reader = Files().OpenReader(U16(target));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Identity(), *seen);
  reader.reset();

  WriteBytes(dir / "other.tvh", "first");
  const std::optional<FileIdentity> other = Files().Identify(U16(dir / "other.tvh"));
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->SameFile(*seen));

  const FileIdentity replaced = Save(target, "second");
  EXPECT_FALSE(replaced == *seen);
  EXPECT_EQ(Files().Identify(U16(target)), replaced);
  EXPECT_FALSE(Files().Identify(U16(dir / "missing.tvh")));
}

TEST(FileSystemTest, PathsWithAnEmbeddedNulNameNoFile) {
  TempDir dir;
  WriteBytes(dir / "a", "x");
  const std::u16string path = U16(dir / "a") + u'\0' + u"b.tvh";
  EXPECT_EQ(Files().OpenReader(path), nullptr);
  EXPECT_EQ(Files().CreateAtomicWriter(path), nullptr);
  EXPECT_FALSE(Files().Identify(path));
  EXPECT_FALSE(Files().MayReplace(path));
  EXPECT_EQ(dir.List(), Names{"a"});
}

TEST(FileSystemTest, LeftOverTemporaryIsTakenOverByTheNextSave) {
  TempDir dir;
  const auto target = dir / "blue.tvh";
  // What a save killed between naming its file and renaming it leaves.
  WriteBytes(dir / ".blue.tvh.tvhtmp", "half a save");
  Save(target, "whole");
  EXPECT_EQ(ReadBytes(target), "whole");
  EXPECT_EQ(dir.List(), Names{"blue.tvh"});
}

TEST(FileSystemTest, LongNamesGetShortTemporaries) {
#if TVH_WINDOWS_PATHS
  GTEST_SKIP() << "paths past MAX_PATH need another path form on Windows";
#else
  TempDir dir;
  // Around the length past which the temporary name is made from a hash, and
  // up to the longest a name may be, where a temporary name made by adding
  // to it would not fit.
  for (const int length : {63, 64, 65, 246, 247, 248, 249, 250, 253, 254, 255}) {
    SCOPED_TRACE(length);
    const auto target = dir / (std::string(static_cast<size_t>(length - 4), 'n') + ".tvh");
    Save(target, "long");
    EXPECT_EQ(ReadBytes(target), "long");
    EXPECT_EQ(dir.List(), Names{target.filename().string()});
    // A save that is not committed leaves nothing of its own.
    {
      auto writer = Files().CreateAtomicWriter(U16(target));
      ASSERT_NE(writer, nullptr);
      writer->Write("x", 1);
    }
    EXPECT_EQ(dir.List(), Names{target.filename().string()});
    std::filesystem::remove(target);
  }
#endif
}

TEST(FileSystemTest, ReadOnlyFileMayNotBeReplaced) {
#if !TVH_WINDOWS_PATHS
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write any file";
#endif
  TempDir dir;
  const auto target = dir / "blue.tvh";
  WriteBytes(target, "old");
  namespace fs = std::filesystem;
  // On Windows: the read-only attribute.
  fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_FALSE(Files().MayReplace(U16(target)));
  EXPECT_EQ(Files().CreateAtomicWriter(U16(target)), nullptr);
  EXPECT_EQ(ReadBytes(target), "old");
  EXPECT_EQ(dir.List(), Names{"blue.tvh"});
  EXPECT_TRUE(Files().MayReplace(U16(dir / "missing.tvh")));
  fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
}

#if !TVH_WINDOWS_PATHS
mode_t ModeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(FileSystemTest, ReplacedFileKeepsItsPermissionBits) {
  TempDir dir;
  const auto target = dir / "blue.tvh";
  for (const mode_t mode : {mode_t{0640}, mode_t{0600}, mode_t{0664}, mode_t{0751}}) {
    WriteBytes(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    Save(target, "new");
    EXPECT_EQ(ModeOf(target), mode) << std::oct << mode;
    EXPECT_EQ(ReadBytes(target), "new");
  }
}

TEST(FileSystemTest, SymbolicLinkStaysAndItsTargetIsReplaced) {
  TempDir dir;
  std::filesystem::create_directory(dir / "real");
  WriteBytes(dir / "real" / "blue.tvh", "old");
  ::chmod((dir / "real" / "blue.tvh").c_str(), 0640);
  // A relative link, through a second link.
  std::filesystem::create_symlink("real/blue.tvh", dir / "hop.tvh");
  std::filesystem::create_symlink("hop.tvh", dir / "blue.tvh");
  const FileIdentity committed = Save(dir / "blue.tvh", "new");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "blue.tvh"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "hop.tvh"));
  EXPECT_EQ(ReadBytes(dir / "real" / "blue.tvh"), "new");
  EXPECT_EQ(ModeOf(dir / "real" / "blue.tvh"), 0640u);
  EXPECT_EQ(Files().Identify(U16(dir / "blue.tvh")), committed);
  EXPECT_EQ(dir.List(), (Names{"blue.tvh", "hop.tvh", "real"}));
  std::vector<std::string> inReal;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "real")) inReal.push_back(entry.path().filename());
  EXPECT_EQ(inReal, Names{"blue.tvh"});

  // A link to nothing yet: the file is made where it points.
  std::filesystem::create_symlink("real/new.tvh", dir / "new.tvh");
  Save(dir / "new.tvh", "made");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "new.tvh"));
  EXPECT_EQ(ReadBytes(dir / "real" / "new.tvh"), "made");

  // Links in a loop name no file to replace.
  std::filesystem::create_symlink("loop2.tvh", dir / "loop1.tvh");
  std::filesystem::create_symlink("loop1.tvh", dir / "loop2.tvh");
  EXPECT_EQ(Files().CreateAtomicWriter(U16(dir / "loop1.tvh")), nullptr);
}

TEST(FileSystemTest, WritePastTheFileSizeLimitFailsWithoutASignal) {
  TempDir dir;
  const auto target = dir / "blue.tvh";
  WriteBytes(target, "old");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool failed = false;
  {
    // Default SIGXFSZ handling: a write past the limit would end this test.
    auto writer = Files().CreateAtomicWriter(U16(target));
    if (writer) {
      const std::string data = PatternBytes(3000);
      try {
        writer->Write(data.data(), data.size());
        writer->Write(data.data(), data.size());
      } catch (const FileError&) {
        failed = true;
      }
    }
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_TRUE(failed);
  EXPECT_EQ(ReadBytes(target), "old");
  EXPECT_EQ(dir.List(), Names{"blue.tvh"});
}

TEST(FileSystemTest, SavesOfOneTargetInTurnLeaveTheLastCommitted) {
  TempDir dir;
  const auto target = dir / "blue.tvh";
  auto first = Files().CreateAtomicWriter(U16(target));
  auto second = Files().CreateAtomicWriter(U16(target));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  first->Write("first", 5);
  second->Write("second", 6);
  second->Commit();
  first->Commit();
  EXPECT_EQ(ReadBytes(target), "first");
  first.reset();
  second.reset();
  EXPECT_EQ(dir.List(), Names{"blue.tvh"});
}
#endif

}  // namespace
}  // namespace morvanelib::platform
