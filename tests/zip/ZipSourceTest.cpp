/*
 * Exercises ZipSource over real paths and over in-memory files whose options fake a start
 * position, read failures, unseekability or a reported length. It covers little-endian field
 * reads, block reads counted in whole elements and seeks measured from the base offset. It also
 * checks that read errors stay set, that files over 4 GiB are refused, and that closing hands back
 * a handle the source does not own. Reads and seeks return 0 on success and -1 on failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/MemoryInputFile.h"
#include "tests/support/TempFiles.h"
#include "zip/ZipResult.h"
#include "zip/ZipSource.h"

namespace morvanelib {
namespace {

using testsupport::FileAccessLog;
using testsupport::MemoryFile;
using testsupport::MemoryInputFile;

// result starts at 0xDEAD, so the check proves OpenZipSourceOnFile always writes it: ZIPRC_OK with
// a source, ZIPRC_OPENFILE without one.
std::unique_ptr<ZipSource> SourceOver(std::string bytes, std::shared_ptr<FileAccessLog> log = nullptr,
                                      MemoryInputFile::Options options = {}) {
  uint32_t result = 0xDEAD;
  auto source = OpenZipSourceOnFile(MemoryFile(std::move(bytes), std::move(log), options), result);
  EXPECT_EQ(result, source ? ZIPRC_OK : ZIPRC_OPENFILE);
  return source;
}

// A null path, an empty path, a missing file and a directory each give no source and
// ZIPRC_OPENFILE.
TEST(ZipSourceTest, PathsThatDoNotOpen) {
  testsupport::TempFiles files;
  const std::u16string missing = testsupport::U16Path(files.Root() / "missing.zip");
  const std::u16string directory = testsupport::U16Path(files.Root());
  const char16_t* paths[] = {nullptr, u"", missing.c_str(), directory.c_str()};
  for (const char16_t* path : paths) {
    uint32_t result = 0xDEAD;
    EXPECT_EQ(OpenZipSource(path, result), nullptr);
    EXPECT_EQ(result, ZIPRC_OPENFILE);
  }
}

// A 1000-byte file with 'A' at 998: the length is 1000, and seeking to 998 then reading one byte
// yields 'A'. Closing a source that owns its handle returns nullptr.
TEST(ZipSourceTest, OpensByPathWithLengthAndContent) {
  testsupport::TempFiles files;
  std::string bytes(1000, 'x');
  bytes[998] = 'A';
  const auto path = testsupport::U16Path(files.Write("thousand.bin", bytes));
  uint32_t result = 0xDEAD;
  auto source = OpenZipSource(path.c_str(), result);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(result, ZIPRC_OK);
  EXPECT_TRUE(source->seekable);
  EXPECT_TRUE(source->ownsHandle);
  EXPECT_FALSE(source->readError);
  EXPECT_EQ(source->baseOffset, 0u);
  uint32_t length = 0;
  ASSERT_EQ(GetZipSourceLength(*source, length), 0);
  EXPECT_EQ(length, 1000u);
  ASSERT_EQ(SeekZipSource(*source, 998), 0);
  uint32_t value = 0;
  ASSERT_EQ(ReadSourceByte(*source, value), 0);
  EXPECT_EQ(value, uint32_t{'A'});
  EXPECT_EQ(CloseZipSource(std::move(source)), nullptr);
}

// Each read advances the position: 1E 00 reads as 30, the next four bytes as 0x02014B50, and the
// last byte as 0xFF.
TEST(ZipSourceTest, LittleEndianFields) {
  auto source = SourceOver(std::string("\x1E\x00\x50\x4B\x01\x02\xFF", 7));
  ASSERT_NE(source, nullptr);
  uint32_t value = 0xDEAD;
  ASSERT_EQ(ReadSourceU16(*source, value), 0);
  EXPECT_EQ(value, 30u);
  ASSERT_EQ(ReadSourceU32(*source, value), 0);
  EXPECT_EQ(value, 0x02014B50u);
  ASSERT_EQ(ReadSourceByte(*source, value), 0);
  EXPECT_EQ(value, 0xFFu);
}

// ReadZipSource returns the count of whole elements read. From 6 in 13 bytes, one 10-byte element
// gets only 7 bytes, so it returns 0 yet moves the position to 13. Ten 1-byte elements return 7.
// From 1, two 3-byte elements return 2 and fill "123456".
TEST(ZipSourceTest, BlockReadsCountWholeElements) {
  auto source = SourceOver("0123456789ABC");
  ASSERT_NE(source, nullptr);
  char buffer[10];
  ASSERT_EQ(SeekZipSource(*source, 6), 0);
  EXPECT_EQ(ReadZipSource(*source, buffer, 10, 1), 0u);
  EXPECT_EQ(source->handle->Position(), 13u);  // what was there was consumed
  ASSERT_EQ(SeekZipSource(*source, 6), 0);
  EXPECT_EQ(ReadZipSource(*source, buffer, 1, 10), 7u);
  EXPECT_EQ(std::string(buffer, 7), "6789ABC");
  ASSERT_EQ(SeekZipSource(*source, 1), 0);
  EXPECT_EQ(ReadZipSource(*source, buffer, 3, 2), 2u);
  EXPECT_EQ(std::string(buffer, 6), "123456");
  EXPECT_FALSE(source->readError);
}

// At the end of the file with no earlier error, a byte read succeeds and leaves the value as it
// was.
TEST(ZipSourceTest, EndOfFileLeavesByteUnchangedAndSucceeds) {
  auto source = SourceOver("z");
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(SeekZipSource(*source, 1), 0);
  uint32_t value = 1234;
  EXPECT_EQ(ReadSourceByte(*source, value), 0);
  EXPECT_EQ(value, 1234u);
}

TEST(ZipSourceTest, PositionsPastTheEndReadNothing) {
  // Positions at and beyond 2 GiB too: they are absolute, never a negative
  // distance that would leave the position where it was.
  const uint32_t positions[] = {5, 6, 1000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  // Each position gets a fresh source, so an earlier seek cannot affect the next case.
  for (const uint32_t position : positions) {
    auto source = SourceOver("abcde");
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(SeekZipSource(*source, position), 0) << position;
    char buffer[4];
    EXPECT_EQ(ReadZipSource(*source, buffer, 1, 4), 0u) << position;
    uint32_t value = 77;
    EXPECT_EQ(ReadSourceByte(*source, value), 0);
    EXPECT_EQ(value, 77u) << position;
  }
}

// startPosition 4 makes the file's position at open the base offset. The length becomes 8 - 4 = 4,
// and position 0 reads "PK" as 0x4B50.
TEST(ZipSourceTest, PositionsCountFromTheBaseOffset) {
  MemoryInputFile::Options options;
  options.startPosition = 4;
  auto source = SourceOver("stubPK!!", nullptr, options);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->baseOffset, 4u);
  uint32_t length = 0;
  ASSERT_EQ(GetZipSourceLength(*source, length), 0);
  EXPECT_EQ(length, 4u);
  ASSERT_EQ(SeekZipSource(*source, 0), 0);
  uint32_t value = 0;
  ASSERT_EQ(ReadSourceU16(*source, value), 0);
  EXPECT_EQ(value, 0x4B50u);
}

// failAt 1 makes the U16 read fail on its second byte: it returns -1, zeroes the value and sets
// readError.
TEST(ZipSourceTest, FailedReadsAreStickyAndZeroTheField) {
  MemoryInputFile::Options options;
  options.failAt = 1;  // the second byte of the file
  auto source = SourceOver(std::string("\x34\x12\x00", 3), nullptr, options);
  ASSERT_NE(source, nullptr);
  uint32_t value = 0xDEAD;
  EXPECT_EQ(ReadSourceU16(*source, value), -1);
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(source->readError);

  // Once set, the end of the file is a failure too.
  ASSERT_EQ(SeekZipSource(*source, 3), 0);
  // With readError set, reading a byte at the end fails and keeps the value (5), while a failed
  // U32 read zeroes it.
  value = 5;
  EXPECT_EQ(ReadSourceByte(*source, value), -1);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(ReadSourceU32(*source, value), -1);
  EXPECT_EQ(value, 0u);
  // Bytes that do arrive are still delivered.
  ASSERT_EQ(SeekZipSource(*source, 2), 0);
  // Position 2 holds 0x00: the byte still arrives with result 0, but readError stays set.
  EXPECT_EQ(ReadSourceByte(*source, value), 0);
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(source->readError);
}

// Only two of four bytes exist and no error is set, so the U32 read succeeds with the missing high
// bytes as zero: 0x4B50.
TEST(ZipSourceTest, FieldCutByTheEndOfFileReadsMissingBytesAsZero) {
  auto source = SourceOver(std::string("\x50\x4B", 2));
  ASSERT_NE(source, nullptr);
  uint32_t value = 0xDEAD;
  EXPECT_EQ(ReadSourceU32(*source, value), 0);
  EXPECT_EQ(value, 0x4B50u);
}

// Seeking and asking for the length both return -1 on an unseekable file, and the length output
// stays 99.
TEST(ZipSourceTest, UnseekableSourceRefusesPositioning) {
  MemoryInputFile::Options options;
  options.seekable = false;
  auto source = SourceOver("abcdef", nullptr, options);
  ASSERT_NE(source, nullptr);
  EXPECT_FALSE(source->seekable);
  uint32_t value = 0;
  ASSERT_EQ(ReadSourceByte(*source, value), 0);
  EXPECT_EQ(SeekZipSource(*source, 4), -1);
  uint32_t length = 99;
  EXPECT_EQ(GetZipSourceLength(*source, length), -1);
  EXPECT_EQ(length, 99u);
  // The position did not move: reading goes on after the first byte.
  ASSERT_EQ(ReadSourceByte(*source, value), 0);
  EXPECT_EQ(value, uint32_t{'b'});
}

// Positions are 32-bit: files up to 4 GiB open.
TEST(ZipSourceTest, FilesLargerThanFourGibibytesDoNotOpen) {
  // The reported length decides opening: up to 0xFFFFFFFF opens, and 0x100000000 and above give no
  // source with ZIPRC_OPENFILE.
  struct Case {
    uint64_t length;
    bool opens;
  };
  const Case cases[] = {
      {0x7FFFFFFF, true}, {0x80000000, true}, {0xFFFFFFFF, true}, {0x100000000, false}, {0x1000000000, false}};
  for (const Case& c : cases) {
    MemoryInputFile::Options options;
    options.reportedLength = c.length;
    uint32_t result = 0xDEAD;
    auto source = OpenZipSourceOnFile(MemoryFile("PK", nullptr, options), result);
    EXPECT_EQ(source != nullptr, c.opens) << c.length;
    EXPECT_EQ(result, c.opens ? ZIPRC_OK : ZIPRC_OPENFILE) << c.length;
  }
}

// With ownsHandle cleared, CloseZipSource returns the very InputFile the source held instead of
// nullptr.
TEST(ZipSourceTest, SourceThatDoesNotOwnItsFileHandsItBack) {
  auto source = SourceOver("abc");
  ASSERT_NE(source, nullptr);
  platform::InputFile* file = source->handle.get();
  source->ownsHandle = false;
  auto returned = CloseZipSource(std::move(source));
  EXPECT_EQ(returned.get(), file);
}

}  // namespace
}  // namespace morvanelib
