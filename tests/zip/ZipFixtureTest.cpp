// Archives written by other programs, committed under data/:
//   infozip.zip      Info-ZIP zip 3.0, `zip -r -z` of a small tree on Linux
//                    with TZ=UTC: UT blocks (modification and access time)
//                    in every local extra field, one deflated item, a comment.
//   python.zip       Python's zipfile: a UTF-8 name (flag 0x800), a deflated
//                    item, a directory, an item with DOS attributes, no
//                    extra fields, a comment.
//   python-stub.zip  The same written by zipfile appended to a 64-byte stub,
//                    which stores offsets from the start of the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempFiles.h"
#include "tests/zip/TestTimes.h"
#include "zip/ZipArchive.h"
#include "zip/ZipReader.h"

namespace morvanelib {
namespace {

using platform::FileTime;
using testing_times::FromCalendar;
using testing_times::FromUnix;

std::filesystem::path Fixture(const char* name) { return std::filesystem::path(TVH_ZIP_TEST_DATA) / name; }

struct ExpectedItem {
  std::u16string name;
  uint32_t attributes;
  FileTime modification, access, creation;
  int32_t compressedSize, uncompressedSize;
  uint32_t centralHeaderOffset;
};

void ExpectArchive(const std::filesystem::path& path, const std::vector<ExpectedItem>& items,
                   uint32_t prependedBytes = 0) {
  const std::u16string widePath = testsupport::U16Path(path);
  ZipHandle* handle = OpenZipArchive(widePath.c_str());
  ASSERT_NE(handle, nullptr) << path;
  EXPECT_EQ(handle->reader->directory->prependedBytes, prependedBytes);
  ZIPITEMINFO record;
  ASSERT_EQ(GetZipArchiveItem(handle, -1, &record), ZIPRC_OK);
  EXPECT_EQ(record.index, static_cast<int32_t>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    const ExpectedItem& e = items[i];
    ASSERT_EQ(GetZipArchiveItem(handle, static_cast<int32_t>(i), &record), ZIPRC_OK) << path << " " << i;
    EXPECT_EQ(record.index, static_cast<int32_t>(i));
    EXPECT_EQ(std::u16string(record.name), e.name) << i;
    EXPECT_EQ(record.attributes, e.attributes) << i;
    EXPECT_EQ(record.modificationTime, e.modification) << i;
    EXPECT_EQ(record.accessTime, e.access) << i;
    EXPECT_EQ(record.creationTime, e.creation) << i;
    EXPECT_EQ(record.compressedSize, e.compressedSize) << i;
    EXPECT_EQ(record.uncompressedSize, e.uncompressedSize) << i;
    EXPECT_EQ(handle->reader->directory->entryHeaderOffset, e.centralHeaderOffset) << i;
  }
  EXPECT_EQ(CloseZipArchive(handle), ZIPRC_OK);
}

std::vector<ExpectedItem> InfoZipItems() {
  const FileTime zipped = FromUnix(1797085660);  // access time when it was zipped
  const FileTime newYear = FromCalendar(2019, 12, 31, 23, 59, 58);
  return {
      {u"README.TXT", 0x20, FromUnix(1582983462), zipped, FromCalendar(2020, 2, 29, 13, 37, 42), 13, 13, 322},
      {u"images/", 0x30, newYear, zipped, newYear, 0, 0, 402},
      {u"images/logo.png", 0x20, newYear, zipped, newYear, 7, 7, 479},
      {u"style.css", 0x21, newYear, newYear, newYear, 29, 440, 564},
  };
}

std::vector<ExpectedItem> PythonItems(uint32_t offsetBias) {
  const FileTime unicode = FromCalendar(2001, 9, 9, 1, 46, 40);
  const FileTime colours = FromCalendar(1999, 12, 31, 23, 59, 58);
  const FileTime ini = FromCalendar(2010, 10, 10, 10, 10, 10);
  return {
      {u"Th\u00E8mes/\u00DCn\u00EFcode.txt", 0x20, unicode, unicode, unicode, 7, 80, 151 + offsetBias},
      {u"colours/", 0x30, colours, colours, colours, 0, 0, 218 + offsetBias},
      {u"colours/DOS.INI", 0x23, ini, ini, ini, 10, 10, 272 + offsetBias},
  };
}

TEST(ZipFixtureTest, InfoZip) { ExpectArchive(Fixture("infozip.zip"), InfoZipItems()); }

TEST(ZipFixtureTest, PythonZipfile) { ExpectArchive(Fixture("python.zip"), PythonItems(0)); }

TEST(ZipFixtureTest, PythonZipfileAfterAStub) { ExpectArchive(Fixture("python-stub.zip"), PythonItems(64)); }

TEST(ZipFixtureTest, InfoZipBehindAStubWithUnadjustedOffsets) {
  // As a self-extractor stub concatenated with an archive: the stored
  // offsets do not count the stub, so it becomes prepended bytes and the
  // central header offsets stay those of the archive.
  std::ifstream in(Fixture("infozip.zip"), std::ios::binary);
  const std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(archive.size(), 679u);
  testsupport::TempFiles files;
  const auto path = files.Write("sfx.exe", "MZ" + std::string(1998, '\0') + archive);
  ExpectArchive(path, InfoZipItems(), 2000);
}

}  // namespace
}  // namespace morvanelib
