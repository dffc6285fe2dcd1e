// The index save and load over a file system in memory: a save or load
// that fails or is stopped at any of its operations, the save that writes
// nothing because the file already holds its bytes, and index paths that
// name the package itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/IndexFormat.h"
#include "libarchive/LibArchive.h"
#include "platform/LittleEndian.h"
#include "tests/support/MemoryFileSystem.h"
#include "tests/support/TempFiles.h"
#include "tests/support/TestBytes.h"
#include "tests/support/ZipWriter.h"

namespace morvanelib {
namespace {

using testsupport::Killed;
using testsupport::IndexRecordBytes;
using testsupport::MemoryFileSystem;
using testsupport::U32Bytes;

const std::u16string kPackage = u"themes/blue.zip";
const std::u16string kIndex = u"themes/blue.tvh";

// An index of `records` records. Names of `padding` units or more (up to 39
// more) make a few records take several write and read blocks.
std::string LargeIndex(int records, size_t padding = 0) {
  std::string bytes;
  for (int i = 0; i < records; ++i) {
    const std::u16string name = u"images/picture_" + std::u16string(padding + static_cast<size_t>(i % 40), u'x') +
                                std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u"_" +
                                std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
                                std::u16string(1, static_cast<char16_t>(u'0' + i / 10 % 10)) +
                                std::u16string(1, static_cast<char16_t>(u'0' + i / 100 % 10)) +
                                std::u16string(1, static_cast<char16_t>(u'0' + i / 1000 % 10)) + u".png";
    bytes += IndexRecordBytes(name, i, i * 3, static_cast<uint32_t>(i) * 70);
  }
  return bytes;
}

class IndexSaveTest : public ::testing::Test {
 protected:
  // An object whose map holds what `bytes` loads to.
  std::unique_ptr<LibArchive> Loaded(const std::string& bytes) {
    files.Put(kIndex, bytes);
    auto archive = std::make_unique<LibArchive>(kPackage.c_str(), files);
    EXPECT_EQ(archive->SaveLoadIndex(false), kResultOk);
    return archive;
  }
  int FileWrites() const { return files.creates + files.writes + files.commits; }

  MemoryFileSystem files;
};

TEST_F(IndexSaveTest, SaveFailingAtAnyOperationKeepsTheOldIndex) {
  constexpr int kRecords = 120;
  const std::string old = LargeIndex(40);
  const std::string fresh = LargeIndex(kRecords, 1000);  // 240 KB: several write blocks
  // The operations of an undisturbed save.
  int operations = 0;
  {
    MemoryFileSystem probe;
    probe.Put(kIndex, fresh);
    LibArchive archive(kPackage.c_str(), probe);
    ASSERT_EQ(archive.SaveLoadIndex(false), kResultOk);
    probe.Put(kIndex, old);
    const int before = probe.Operations();
    ASSERT_EQ(archive.SaveLoadIndex(true), kResultOk);
    operations = probe.Operations() - before;
    ASSERT_EQ(probe.Bytes(kIndex), fresh);
  }
  ASSERT_GE(operations, 4);
  for (int n = 1; n <= operations; ++n) {
    for (const auto fault : {MemoryFileSystem::Fault::Fail, MemoryFileSystem::Fault::Kill}) {
      SCOPED_TRACE(::testing::Message() << "operation " << n << (fault == MemoryFileSystem::Fault::Kill ? " killed" : " failed"));
      MemoryFileSystem memory;
      memory.Put(kIndex, fresh);
      LibArchive archive(kPackage.c_str(), memory);
      ASSERT_EQ(archive.SaveLoadIndex(false), kResultOk);
      memory.Put(kIndex, old);
      memory.FaultAt(n, fault);
      if (fault == MemoryFileSystem::Fault::Kill) {
        EXPECT_THROW(archive.SaveLoadIndex(true), Killed);
      } else {
        // The file cannot be created (1), or a write or the commit fails.
        const int32_t result = archive.SaveLoadIndex(true);
        EXPECT_EQ(result, n == 1 ? kResultRefused : kResultFail);
      }
      EXPECT_EQ(memory.Bytes(kIndex), old);  // byte for byte
      EXPECT_EQ(archive.zipEntries.Count(), size_t{kRecords});
      // The next save, undisturbed, writes the whole new index.
      EXPECT_EQ(archive.SaveLoadIndex(true), kResultOk);
      EXPECT_EQ(memory.Bytes(kIndex), fresh);
    }
  }
}

TEST_F(IndexSaveTest, LoadFailingAtAnyReadKeepsWhatWasRead) {
  constexpr uint32_t kRecords = 200;
  const std::string bytes = LargeIndex(kRecords, 500);  // 200 KB: several read blocks
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    MemoryFileSystem memory;
    memory.Put(kIndex, bytes);
    LibArchive archive(kPackage.c_str(), memory);
    memory.FaultAt(n);
    const int32_t result = archive.SaveLoadIndex(false);
    if (memory.Operations() < n) {  // the fault came after the load ended
      EXPECT_EQ(result, kResultOk);
      EXPECT_EQ(archive.zipEntries.Count(), kRecords);
      break;
    }
    EXPECT_EQ(result, n == 1 ? kResultRefused : kResultFail);
    EXPECT_LE(archive.zipEntries.Count(), kRecords);
    // Whatever was stored is a prefix of the file's records.
    int32_t expected = 0;
    for (const auto& entry : archive.zipEntries) EXPECT_EQ(entry.value.index, expected++);
    // A load that failed leaves nothing in sync: the next save writes.
    EXPECT_EQ(archive.SaveLoadIndex(true), kResultOk);
    EXPECT_GT(memory.commits, 0);
  }
}

TEST_F(IndexSaveTest, SaveOfTheBytesAlreadyThereWritesNothing) {
  const std::string bytes = IndexRecordBytes(u"theme.ini", 0, 49, 985) + IndexRecordBytes(u"images/", 1, 0, 1040) + IndexRecordBytes(u"", 2, 7, 1093);
  auto archive = Loaded(bytes);
  EXPECT_EQ(archive->SaveLoadIndex(true), kResultOk);
  EXPECT_EQ(archive->SaveLoadIndex(true), kResultOk);
  EXPECT_EQ(FileWrites(), 0);
  EXPECT_EQ(files.Bytes(kIndex), bytes);

  // A change through the map is written, once.
  archive->zipEntries[u"theme.ini"].uncompressedSize = 50;
  EXPECT_EQ(archive->SaveLoadIndex(true), kResultOk);
  EXPECT_EQ(files.commits, 1);
  EXPECT_EQ(archive->SaveLoadIndex(true), kResultOk);
  EXPECT_EQ(files.commits, 1);
  const std::string changed = IndexRecordBytes(u"theme.ini", 0, 50, 985) + IndexRecordBytes(u"images/", 1, 0, 1040) + IndexRecordBytes(u"", 2, 7, 1093);
  EXPECT_EQ(files.Bytes(kIndex), changed);

  // Even a look-up that stores the same value counts as a change.
  archive->zipEntries[u"images/"];
  EXPECT_EQ(archive->SaveLoadIndex(true), kResultOk);
  EXPECT_EQ(files.commits, 2);

  // The file changed behind the object's back: written again.
  files.Touch(kIndex, "other bytes");
  EXPECT_EQ(archive->SaveLoadIndex(true), kResultOk);
  EXPECT_EQ(files.commits, 3);
  EXPECT_EQ(files.Bytes(kIndex), changed);
  files.Put(kIndex, changed);  // replaced by another file with the same bytes
  EXPECT_EQ(archive->SaveLoadIndex(true), kResultOk);
  EXPECT_EQ(files.commits, 4);

  // Emptied and filled again the same: the map was changed.
  archive->zipEntries.RemoveAll();
  EXPECT_EQ(archive->SaveLoadIndex(true), kResultOk);
  EXPECT_EQ(files.Bytes(kIndex), "");
  EXPECT_EQ(files.commits, 5);
}

TEST_F(IndexSaveTest, LoadThatASaveWouldChangeIsWrittenBack) {
  const std::string a = IndexRecordBytes(u"a.png", 0, 1, 100);
  const std::string b = IndexRecordBytes(u"b.png", 1, 2, 200);
  const std::string oddName = U32Bytes(3) + std::string("b\0x", 3) + U32Bytes(1) + U32Bytes(2) + U32Bytes(200);
  const std::string nulName = IndexRecordBytes(std::u16string(u"b\0c", 3), 1, 2, 200);
  struct Case {
    const char* what;
    std::string bytes;
    std::string saved;  // what the save writes back
  };
  const std::vector<Case> cases = {
      {"capital in a name", a + IndexRecordBytes(u"B.png", 1, 2, 200), a + b},
      {"repeated name", a + b + IndexRecordBytes(u"a.png", 2, 3, 300), IndexRecordBytes(u"a.png", 2, 3, 300) + b},
      {"odd name length", a + oddName, a + IndexRecordBytes(u"b", 1, 2, 200)},
      {"NUL in a name", a + nulName, a + IndexRecordBytes(u"b", 1, 2, 200)},
      {"values cut short", a + b.substr(0, b.size() - 4), a + IndexRecordBytes(u"b.png", 1, 2, 0)},
      {"stray bytes after the last record", a + b + "xyz", a + b},
      {"a name cut short", a + b + U32Bytes(100) + "ab", a + b},
      {"values missing", a + b + U32Bytes(4) + std::string("c\0d\0", 4), a + b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem memory;
    memory.Put(kIndex, c.bytes);
    LibArchive archive(kPackage.c_str(), memory);
    ASSERT_EQ(archive.SaveLoadIndex(false), kResultOk);
    EXPECT_EQ(archive.SaveLoadIndex(true), kResultOk);
    EXPECT_EQ(memory.commits, 1);
    EXPECT_EQ(memory.Bytes(kIndex), c.saved);
    EXPECT_EQ(archive.SaveLoadIndex(true), kResultOk);
    EXPECT_EQ(memory.commits, 1);  // now in sync
  }
}

TEST_F(IndexSaveTest, ValueChangedThroughAKeptReferenceIsSaved) {
  // A slot reference kept from before a save, or a value changed while
  // iterating, changes no version: the save must still write it.
  auto archive = Loaded(IndexRecordBytes(u"a.png", 0, 1, 100) + IndexRecordBytes(u"b.png", 1, 2, 200));
  ZIPENTRYSMALL& kept = archive->zipEntries[u"b.png"];
  ASSERT_EQ(archive->SaveLoadIndex(true), kResultOk);
  const int commits = files.commits;
  kept.centralHeaderOffset = 999;
  EXPECT_EQ(archive->SaveLoadIndex(true), kResultOk);
  EXPECT_EQ(files.commits, commits + 1);
  EXPECT_EQ(files.Bytes(kIndex), IndexRecordBytes(u"a.png", 0, 1, 100) + IndexRecordBytes(u"b.png", 1, 2, 999));
  EXPECT_EQ(archive->SaveLoadIndex(true), kResultOk);
  EXPECT_EQ(files.commits, commits + 1);  // in sync again
}

TEST_F(IndexSaveTest, OnlyAsciiCapitalsMakeALoadedNameOneASaveWouldChange) {
  // The edges of 'A'..'Z', and characters whose low byte is a capital.
  const struct {
    char16_t c;
    bool writtenBack;
  } cases[] = {
      {u'@', false}, {u'A', true}, {u'M', true}, {u'Z', true}, {u'[', false}, {u'`', false}, {u'a', false},
      {u'z', false}, {u'{', false}, {u'\u00C0', false}, {u'\u0141', false}, {u'\u015A', false}, {u'\uFF21', false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.c));
    // The character alone, and deep inside a long name.
    const std::u16string shortName(1, c.c);
    const std::u16string longName = std::u16string(33, u'n') + c.c + u"n.png";
    const std::string bytes = IndexRecordBytes(u"a.png", 0, 1, 100) + IndexRecordBytes(shortName, 1, 2, 200) + IndexRecordBytes(longName, 2, 3, 300);
    MemoryFileSystem memory;
    memory.Put(kIndex, bytes);
    LibArchive archive(kPackage.c_str(), memory);
    ASSERT_EQ(archive.SaveLoadIndex(false), kResultOk);
    EXPECT_EQ(archive.SaveLoadIndex(true), kResultOk);
    EXPECT_EQ(memory.commits, c.writtenBack ? 1 : 0);
    const char16_t saved = c.writtenBack ? static_cast<char16_t>(c.c + 32) : c.c;
    EXPECT_EQ(memory.Bytes(kIndex), IndexRecordBytes(u"a.png", 0, 1, 100) + IndexRecordBytes(std::u16string(1, saved), 1, 2, 200) +
                                        IndexRecordBytes(std::u16string(33, u'n') + saved + u"n.png", 2, 3, 300));
  }
}

TEST_F(IndexSaveTest, ReadOnlyIndexIsRefusedInSyncOrNot) {
  const std::string bytes = IndexRecordBytes(u"a.png", 0, 1, 100);
  auto archive = Loaded(bytes);
  files.Put(kIndex, bytes, /*readOnly=*/true);
  // Another file now: not in sync, and refused.
  EXPECT_EQ(archive->SaveLoadIndex(true), kResultRefused);
  EXPECT_EQ(FileWrites(), 1);  // the attempt to create, refused
  // Loaded from the read-only file itself: in sync, and still refused.
  ASSERT_EQ(archive->SaveLoadIndex(false), kResultOk);
  EXPECT_EQ(archive->SaveLoadIndex(true), kResultRefused);
  EXPECT_EQ(files.Bytes(kIndex), bytes);
  EXPECT_EQ(files.writes + files.commits, 0);
}

TEST_F(IndexSaveTest, IndexPathNamingThePackageIsNoIndexPath) {
  const std::string bytes = IndexRecordBytes(u"a.png", 0, 1, 100);
  files.Put(kPackage, bytes);
  files.Link(kIndex, kPackage);
  LibArchive archive(kPackage.c_str(), files);
  archive.zipEntries[u"kept"] = {5, 6, 7};
  EXPECT_EQ(archive.SaveLoadIndex(false), kResultRefused);
  EXPECT_EQ(archive.zipEntries.Count(), 1u);  // untouched, as for a path without dot
  EXPECT_EQ(archive.SaveLoadIndex(true), kResultRefused);
  EXPECT_EQ(files.Bytes(kPackage), bytes);
  EXPECT_EQ(files.opens + files.reads + FileWrites(), 0);
}

TEST_F(IndexSaveTest, RunThatWalksWritesTheIndexOnceAndRunThatLoadsWritesNothing) {
  testsupport::TempFiles temp;
  testsupport::ZipArchivePlan plan;
  plan.entries = {testsupport::StoredEntry("Theme.ini", "abc"), testsupport::StoredEntry("images/b.png", "12345")};
  const std::u16string package = testsupport::U16Path(temp.Write("blue.zip", testsupport::BuildZip(plan)));
  const std::u16string index = package.substr(0, package.size() - 4) + u".tvh";
  {
    // What the driver does: Open, then save once more.
    LibArchive archive(package.c_str(), files);
    ASSERT_EQ(archive.Open(), kResultOk);
    ASSERT_EQ(archive.SaveLoadIndex(true), kResultOk);
  }
  EXPECT_EQ(files.commits, 1);
  ASSERT_TRUE(files.Bytes(index));
  const std::string written = *files.Bytes(index);
  {
    LibArchive archive(package.c_str(), files);
    ASSERT_EQ(archive.Open(), kResultOk);
    ASSERT_EQ(archive.zipEntries.Count(), 2u);
    ASSERT_EQ(archive.SaveLoadIndex(true), kResultOk);
  }
  EXPECT_EQ(files.commits, 1);
  EXPECT_EQ(files.creates, 1);
  EXPECT_EQ(files.Bytes(index), written);
}

}  // namespace
}  // namespace morvanelib
