/*
 * Checks that FormatZipResult writes the exact UTF-16 message for each result code into a buffer
 * of kZipResultBufferSize and returns the message length without the terminator. A null buffer
 * only returns the length. ZIPRC_RECENT reports the message for the global lastZipResult, and
 * codes outside the table report one generic message.
 */
#include <gtest/gtest.h>

#include <string>

#include "zip/ZipResult.h"

namespace morvanelib {
namespace {

// Filling the buffer with '#' first means a missing terminator or a stray write would show in the
// returned string, since the u16string constructor stops at the first null. The returned string is
// therefore exactly what came before the terminator.
std::u16string Format(uint32_t code, uint32_t* length = nullptr) {
  char16_t buffer[kZipResultBufferSize];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  const uint32_t n = FormatZipResult(code, buffer);
  if (length) *length = n;
  return std::u16string(buffer);
}

struct MessageCase {
  uint32_t code;
  const char16_t* message;
};

TEST(ZipResultTest, EveryCodeHasItsExactMessageAndLength) {
  // The unknown-code rows sit just beside real codes (0x900 after 0x800, 0x101 next to 0x100-style
  // bits), so a lookup that matched on a bit instead of the whole value would return a real
  // message here.
  const MessageCase cases[] = {
      {ZIPRC_OK, u"Success"},
      {ZIPRC_DUPHANDLE, u"Culdn't duplicate handle"},
      {ZIPRC_OPENFILE, u"Couldn't create/open file"},
      {ZIPRC_ALLOC, u"Failed to allocate memory"},
      {ZIPRC_WRITEFILE, u"Error writing to file"},
      {ZIPRC_ITEMMISSING, u"File not found in the zipfile"},
      {ZIPRC_MOREDATA, u"Still more data to unzip"},
      {ZIPRC_BADARCHIVE, u"Zipfile is corrupt or not a zipfile"},
      {ZIPRC_READFILE, u"Error reading file"},
      {ZIPRC_NEEDPASSWORD, u"Correct password required"},
      {ZIPRC_BADARGS, u"Caller: faulty arguments"},
      {ZIPRC_NOTMEMORY, u"Caller: can only get memory of a memory zipfile"},
      {ZIPRC_MEMTOOSMALL, u"Caller: not enough space allocated for memory zipfile"},
      {ZIPRC_PREVERROR, u"Caller: there was a previous error"},
      {ZIPRC_ADDSENDED, u"Caller: additions to the zip have already been ended"},
      {ZIPRC_SIZEWRONG, u"Zip-bug: the anticipated size turned out wrong"},
      {ZIPRC_PARTLYDONE, u"Caller: the file had already been partially unzipped"},
      {ZIPRC_MIXEDMODE, u"Caller: mixing creation and opening of zip"},
      {ZIPRC_NOTINIT, u"Zip-bug: internal initialisation not completed"},
      {ZIPRC_UNSEEKABLE, u"Zip-bug: trying to seek the unseekable"},
      {ZIPRC_MINDCHANGE, u"Zip-bug: tried to change mind, but not allowed"},
      {ZIPRC_FLATION, u"Zip-bug: an internal error during flation"},
      // Values outside the table, including neighbours of real codes.
      {0x00000900, u"unknown zip result code"},
      {0x00000101, u"unknown zip result code"},
      {0x00003000, u"unknown zip result code"},
      {0x03000000, u"unknown zip result code"},
      {0xFFFFFFFF, u"unknown zip result code"},
  };
  for (const MessageCase& c : cases) {
    uint32_t length = 0;
    EXPECT_EQ(Format(c.code, &length), c.message) << std::hex << c.code;
    // Length counts char16_t units without the terminator: "Success" gives 7.
    EXPECT_EQ(length, std::u16string(c.message).size()) << std::hex << c.code;
  }
}

// Pins the numeric values of several codes, and that ZIPRC_RECENT is 1, so the table cannot be
// renumbered without failing here.
TEST(ZipResultTest, CodeValuesAreFixed) {
  EXPECT_EQ(ZIPRC_OPENFILE, 0x200u);
  EXPECT_EQ(ZIPRC_BADARCHIVE, 0x700u);
  EXPECT_EQ(ZIPRC_READFILE, 0x800u);
  EXPECT_EQ(ZIPRC_BADARGS, 0x10000u);
  EXPECT_EQ(ZIPRC_MIXEDMODE, 0x80000u);
  EXPECT_EQ(ZIPRC_NOTINIT, 0x1000000u);
  EXPECT_EQ(ZIPRC_RECENT, 1u);
}

// With a null buffer only the length comes back: 0x900 is unknown and gives 23, the length of
// "unknown zip result code"; ZIPRC_MEMTOOSMALL gives 53 for its message.
TEST(ZipResultTest, KnownLengths) {
  EXPECT_EQ(FormatZipResult(ZIPRC_OK, nullptr), 7u);
  EXPECT_EQ(FormatZipResult(ZIPRC_OPENFILE, nullptr), 25u);
  EXPECT_EQ(FormatZipResult(ZIPRC_DUPHANDLE, nullptr), 24u);
  EXPECT_EQ(FormatZipResult(0x900, nullptr), 23u);
  EXPECT_EQ(FormatZipResult(ZIPRC_MEMTOOSMALL, nullptr), 53u);
}

// lastZipResult is global, so the test saves and restores it; the check at the end proves
// formatting ZIPRC_RECENT only reads it.
TEST(ZipResultTest, RecentReadsLastResultWithoutChangingIt) {
  const uint32_t saved = lastZipResult;
  lastZipResult = ZIPRC_READFILE;
  uint32_t length = 0;
  EXPECT_EQ(Format(ZIPRC_RECENT, &length), u"Error reading file");
  EXPECT_EQ(length, 18u);
  EXPECT_EQ(lastZipResult, ZIPRC_READFILE);
  lastZipResult = saved;
}

// "Success" is 7 units, so the terminator goes to index 7; buffer[8] still holding '#' shows that
// nothing past the terminator is touched.
TEST(ZipResultTest, TerminatesRightAfterTheMessage) {
  char16_t buffer[kZipResultBufferSize];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  ASSERT_EQ(FormatZipResult(ZIPRC_OK, buffer), 7u);
  EXPECT_EQ(buffer[7], u'\0');
  EXPECT_EQ(buffer[8], u'#');  // nothing written beyond the terminator
}

}  // namespace
}  // namespace morvanelib
