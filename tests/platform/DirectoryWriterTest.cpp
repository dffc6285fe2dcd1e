// The directory writer against what an archive or the directory may hold to
// lead a write astray: links on the way (made before or between requests),
// files where directories are wanted and the reverse, names that are no
// plain file name; files that must not be replaced, and files never
// committed, which must leave nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/DirectoryWriter.h"
#include "tests/platform/TempDir.h"

namespace morvanelib::platform {
namespace {

namespace fs = std::filesystem;
using morvanelib::testing::ReadBytes;
using morvanelib::testing::TempDir;
using morvanelib::testing::U16;
using morvanelib::testing::WriteBytes;
using Kind = WriteOutcome::Kind;
using Components = std::vector<std::u16string>;

// Writes `bytes` at `components`; the outcome of the first step that fails.
WriteOutcome WriteFile(DirectoryWriter& writer, const Components& components, const std::string& bytes,
                       bool replace = false) {
  std::unique_ptr<PendingFile> file;
  const WriteOutcome started = writer.StartFile(components, replace, 0, file);
  if (!started.Ok()) return started;
  EXPECT_TRUE(file->Write(bytes.data(), bytes.size()));
  return file->Commit(replace, 0);
}

// A symbolic link, or a skip where the system does not let this user make one.
bool MakeLink(const fs::path& target, const fs::path& link, bool directory) {
  std::error_code error;
  if (directory) {
    fs::create_directory_symlink(target, link, error);
  } else {
    fs::create_symlink(target, link, error);
  }
  return !error;
}

class DirectoryWriterTest : public ::testing::Test {
 protected:
  std::unique_ptr<DirectoryWriter> Open() {
    OpenError error;
    auto writer = OpenDirectoryWriter(U16(dir / "out"), &error);
    EXPECT_NE(writer, nullptr) << error.message;
    return writer;
  }
  // Every entry under `root`, sorted, as "name" or "name/" for directories.
  std::vector<std::string> Tree(const fs::path& root) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      names.push_back(fs::relative(entry.path(), root).generic_string() + (entry.is_directory() ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
};

TEST_F(DirectoryWriterTest, FilesAndDirectoriesGoWhereTheirComponentsSay) {
  const auto writer = Open();
  ASSERT_TRUE(writer);
  EXPECT_TRUE(writer->MakeDirectories({u"Images", u"Icons"}).Ok());
  EXPECT_TRUE(WriteFile(*writer, {u"Images", u"Back.png"}, "png").Ok());
  EXPECT_TRUE(WriteFile(*writer, {u"Theme.ini"}, "[theme]").Ok());
  EXPECT_TRUE(WriteFile(*writer, {u"Sounds", u"Click", u"Click.wav"}, "").Ok());
  EXPECT_TRUE(WriteFile(*writer, {u"Images", u"caf\u00e9.png"}, "\u00e9").Ok());
  EXPECT_TRUE(writer->MakeDirectories({u"Images"}).Ok());  // exists: fine
  EXPECT_EQ(Tree(dir / "out"), (std::vector<std::string>{"Images/", "Images/Back.png", "Images/Icons/",
                                                          "Images/caf\xC3\xA9.png", "Sounds/", "Sounds/Click/",
                                                          "Sounds/Click/Click.wav", "Theme.ini"}));
  EXPECT_EQ(ReadBytes(dir / "out" / "Images" / "Back.png"), "png");
}

TEST_F(DirectoryWriterTest, TheDirectoryAndItsParentsAreMadeAndAFileThereIsRefused) {
  OpenError error;
  EXPECT_NE(OpenDirectoryWriter(U16(dir / "a" / "b" / "c"), &error), nullptr);
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  WriteBytes(dir / "file", "x");
  EXPECT_EQ(OpenDirectoryWriter(U16(dir / "file"), &error), nullptr);
  EXPECT_EQ(error.message, "not a directory");
}

TEST_F(DirectoryWriterTest, NamesThatAreNoPlainFileNameAreRefused) {
  const auto writer = Open();
  ASSERT_TRUE(writer);
  const std::vector<Components> refused = {
      {u"..", u"escape.txt"}, {u".", u"x"}, {u"a", u""}, {u"a/b"}, {u"a", std::u16string(u"nul\0byte", 8)}, {}};
  for (const Components& components : refused) {
    const WriteOutcome outcome = WriteFile(*writer, components, "x");
    EXPECT_EQ(outcome.kind, Kind::InvalidName);
    EXPECT_EQ(writer->MakeDirectories(components.empty() ? Components{u".."} : components).kind, Kind::InvalidName);
  }
  if (TVH_WINDOWS_PATHS) {
    for (const char16_t* name : {u"a:b", u"CON", u"nul.txt", u"com1", u"x.", u"y ", u"a*b", u"LPT9.log"}) {
      EXPECT_EQ(WriteFile(*writer, {name}, "x").kind, Kind::InvalidName) << fs::path(name).string();
    }
  }
  EXPECT_EQ(Tree(dir / "out"), std::vector<std::string>{});
  EXPECT_EQ(dir.List(), std::vector<std::string>{"out"});
}

TEST_F(DirectoryWriterTest, AFileOrDirectoryInTheWay) {
  const auto writer = Open();
  ASSERT_TRUE(writer);
  ASSERT_TRUE(WriteFile(*writer, {u"f"}, "file").Ok());
  ASSERT_TRUE(writer->MakeDirectories({u"d"}).Ok());
  // A file where a directory is wanted: on the way, or as the directory.
  WriteOutcome outcome = WriteFile(*writer, {u"f", u"g"}, "under a file");
  EXPECT_EQ(outcome.kind, Kind::NotADirectory);
  EXPECT_EQ(outcome.component, 0u);
  EXPECT_EQ(writer->MakeDirectories({u"f"}).kind, Kind::NotADirectory);
  // A directory where a file is wanted: never replaced.
  for (const bool replace : {false, true}) {
    outcome = WriteFile(*writer, {u"d"}, "over a directory", replace);
    EXPECT_EQ(outcome.kind, Kind::Exists);
    EXPECT_EQ(outcome.component, 0u);
  }
  // A file where a file is wanted: only when asked.
  EXPECT_EQ(WriteFile(*writer, {u"f"}, "again").kind, Kind::Exists);
  EXPECT_EQ(ReadBytes(dir / "out" / "f"), "file");
  EXPECT_TRUE(WriteFile(*writer, {u"f"}, "again", true).Ok());
  EXPECT_EQ(ReadBytes(dir / "out" / "f"), "again");
  EXPECT_EQ(Tree(dir / "out"), (std::vector<std::string>{"d/", "f"}));
}

// The check before the write and the one as the file is put in place: a
// file that appears in between is not replaced either.
TEST_F(DirectoryWriterTest, AFileThatAppearsWhileAnotherIsWrittenIsNotReplaced) {
  const auto writer = Open();
  ASSERT_TRUE(writer);
  std::unique_ptr<PendingFile> file;
  ASSERT_TRUE(writer->StartFile({u"late.txt"}, false, 0, file).Ok());
  ASSERT_TRUE(file->Write("mine", 4));
  WriteBytes(dir / "out" / "late.txt", "theirs");
  EXPECT_EQ(file->Commit(false, 0).kind, Kind::Exists);
  file.reset();
  EXPECT_EQ(ReadBytes(dir / "out" / "late.txt"), "theirs");
  EXPECT_EQ(Tree(dir / "out"), std::vector<std::string>{"late.txt"});
}

TEST_F(DirectoryWriterTest, AFileNeverCommittedLeavesNothing) {
  const auto writer = Open();
  ASSERT_TRUE(writer);
  std::unique_ptr<PendingFile> file;
  ASSERT_TRUE(writer->StartFile({u"sub", u"half.bin"}, false, 0, file).Ok());
  ASSERT_TRUE(file->Write("half of it", 10));
  file.reset();
  EXPECT_EQ(Tree(dir / "out"), std::vector<std::string>{"sub/"});
}

TEST_F(DirectoryWriterTest, TheModificationTimeIsTheOneGiven) {
  const auto writer = Open();
  ASSERT_TRUE(writer);
  std::unique_ptr<PendingFile> file;
  ASSERT_TRUE(writer->StartFile({u"dated.txt"}, false, 0, file).Ok());
  // 2020-05-17T12:30:04Z as a file time.
  constexpr int64_t kTicks = (int64_t{1589718604} + 11644473600) * 10000000;
  ASSERT_TRUE(file->Commit(false, kTicks).Ok());
  const auto written = fs::last_write_time(dir / "out" / "dated.txt");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  EXPECT_EQ(seconds.count(), 1589718604);
}

TEST_F(DirectoryWriterTest, LinksOnTheWayAreNeverFollowed) {
  const auto writer = Open();
  ASSERT_TRUE(writer);
  fs::create_directory(dir / "elsewhere");
  // A link the directory held before, one made after the walk went through
  // its place (the writer keeps the directories it opened), and a link to
  // a file as the last component.
  if (!MakeLink(dir / "elsewhere", dir / "out" / "held", true)) GTEST_SKIP() << "no symbolic links here";
  WriteOutcome outcome = WriteFile(*writer, {u"held", u"x.txt"}, "x");
  EXPECT_EQ(outcome.kind, Kind::Link);
  EXPECT_EQ(outcome.component, 0u);
  EXPECT_EQ(writer->MakeDirectories({u"held", u"sub"}).kind, Kind::Link);

  ASSERT_TRUE(WriteFile(*writer, {u"late", u"first.txt"}, "1").Ok());
  fs::rename(dir / "out" / "late", dir / "out" / "moved");
  ASSERT_TRUE(MakeLink(dir / "elsewhere", dir / "out" / "late", true));
  outcome = WriteFile(*writer, {u"late", u"second.txt"}, "2");
  // Either into the directory the writer holds (now named "moved"), or
  // refused as a link: never through the link.
  EXPECT_TRUE(outcome.Ok() || outcome.kind == Kind::Link);

  WriteBytes(dir / "elsewhere" / "target.txt", "keep");
  ASSERT_TRUE(MakeLink(dir / "elsewhere" / "target.txt", dir / "out" / "file-link", false));
  EXPECT_EQ(WriteFile(*writer, {u"file-link"}, "over").kind, Kind::Exists);
  EXPECT_TRUE(WriteFile(*writer, {u"file-link"}, "over", true).Ok());  // the link goes, not its target
  EXPECT_FALSE(fs::is_symlink(dir / "out" / "file-link"));
  EXPECT_EQ(ReadBytes(dir / "elsewhere" / "target.txt"), "keep");
  EXPECT_EQ(Tree(dir / "elsewhere"), std::vector<std::string>{"target.txt"});
}

}  // namespace
}  // namespace morvanelib::platform
