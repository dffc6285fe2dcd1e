#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/ZipWriter.h"
#include "tests/zip/TestTimes.h"
#include "zip/ItemConversion.h"

namespace morvanelib {
namespace {

using platform::FileTime;
using testing_times::FromCalendar;
using testing_times::FromUnix;
using testsupport::DosTimeDate;
using testsupport::ExtraBlock;
using testsupport::UtBlock;

// Converts `bytes` as the reader delivers a name: in a 260-byte buffer,
// terminated when shorter. The buffer sits inside a larger one filled with
// bytes that would show if the conversion read past it.
std::u16string Convert(const std::string& bytes, char16_t (&name)[kItemNameSize]) {
  std::vector<unsigned char> guarded(kItemNameSize + 64, 'Z');
  const size_t stored = std::min<size_t>(bytes.size(), kItemNameSize);
  std::memcpy(guarded.data(), bytes.data(), stored);
  if (stored < kItemNameSize) guarded[stored] = 0;
  std::fill(std::begin(name), std::end(name), u'#');
  ConvertItemName(guarded.data(), name);
  return std::u16string(name);
}

std::u16string Convert(const std::string& bytes) {
  char16_t name[kItemNameSize];
  return Convert(bytes, name);
}

struct NameCase {
  const char* utf8;
  const char16_t* expected;
};

TEST(ConvertItemNameTest, Sanitising) {
  const NameCase cases[] = {
      {"C:\\dir\\file.txt", u"dir\\file.txt"},
      {"/abs/x", u"abs/x"},
      {"\\\\server\\share\\f", u"server\\share\\f"},
      {"C:D:x", u"x"},
      {"a/../b", u"b"},
      {"a\\..\\b/../c", u"c"},
      {"a/..\\..\\b", u"b"},  // "\..\" is looked for first
      {"a/b/../../c", u"../c"},
      {"..\\x", u"..\\x"},
      {"../x", u"../x"},
      {"dir/", u"dir/"},
      {"plain.txt", u"plain.txt"},
      {"", u""},
      {"/", u""},
      {"///\\\\x", u"x"},
      {"C:", u""},
      {"C:/../x", u"../x"},  // the leading separator goes first
      {"a:b:c", u"c"},  // any unit before ':' is a drive, repeatedly
      {":x", u":x"},
      {"x:", u""},
      {"dir/a..b/c", u"dir/a..b/c"},
      {"dir/.../c", u"dir/.../c"},
      {"a/./b", u"a/./b"},
      {"a/..", u"a/.."},
      {"a/../", u""},
      {"a/b/../c/../d", u"d"},
      {"/../..\\../x", u"x"},
      {"C:\\a\\..\\D:y", u"y"},  // the drive test runs again after each move
      {"C:\\..\\D:y", u"..\\D:y"},
      {"x/../C:\\y", u"y"},
      {"\xC3\xA9/../\xC3\xBC", u"\u00FC"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(Convert(c.utf8), c.expected) << c.utf8;
}

TEST(ConvertItemNameTest, Utf8DecodingWithReplacement) {
  const NameCase cases[] = {
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xEF\xBB\xBFx", u"\uFEFFx"},  // a byte order mark is kept
      {"a\xFF" "b", u"a\uFFFDb"},
      {"\x80", u"\uFFFD"},
      {"\xC3", u"\uFFFD"},
      {"\xC3x", u"\uFFFDx"},
      {"\xE2\x82", u"\uFFFD"},  // a truncated sequence is one subpart
      {"\xE2\x82x", u"\uFFFDx"},
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},  // overlong
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF5\x80", u"\uFFFD\uFFFD"},
      {"\xF0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"\xE1\x80\xE2\x82\xAC", u"\uFFFD\u20AC"},
      {"\xC3\xA9\xA9", u"\u00E9\uFFFD"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(Convert(c.utf8), c.expected) << c.utf8;
}

TEST(ConvertItemNameTest, LongNamesAreCutTo259Units) {
  struct Case {
    std::string bytes;
    std::u16string expected;
  };
  const std::string a259(259, 'a');
  const Case cases[] = {
      {a259, std::u16string(259, u'a')},
      {std::string(260, 'a'), std::u16string(259, u'a')},
      {std::string(300, 'a'), std::u16string(259, u'a')},
      {std::string(258, 'a') + "\xC3\xA9", std::u16string(258, u'a') + u"\u00E9"},
      {std::string(257, 'a') + "\xE2\x82\xAC", std::u16string(257, u'a') + u"\u20AC"},
      // Bytes 259 and 260 start a character that the buffer cuts off.
      {std::string(258, 'a') + "\xE2\x82\xAC", std::u16string(258, u'a') + u"\uFFFD"},
      // Sanitising works on the cut name.
      {"x/../" + std::string(300, 'b'), std::u16string(254, u'b')},
  };
  for (const Case& c : cases) {
    char16_t name[kItemNameSize];
    EXPECT_EQ(Convert(c.bytes, name), c.expected) << c.bytes.size();
  }
}

TEST(ConvertItemNameTest, UnitsAfterTheNameAreZero) {
  char16_t name[kItemNameSize];
  ASSERT_EQ(Convert("C:\\abc", name), u"abc");
  for (size_t i = 3; i < kItemNameSize; ++i) ASSERT_EQ(name[i], u'\0') << i;
}

TEST(ConvertItemAttributesTest, Table) {
  struct Case {
    uint32_t versionMadeBy;
    uint32_t externalAttributes;
    uint32_t expected;
  };
  const Case cases[] = {
      {0x0014, 0x21, 0x21},        // DOS: read-only, archive
      {0x0014, 0x10, 0x10},        // DOS directory, no archive bit
      {0x0000, 0xFFFFFFFF, 0x37},  // only the five bits pass
      {0x0000, 0x08, 0x00},        // volume label bit dropped
      {0x0000, 0x40, 0x00},
      {0x0714, 0x02, 0x02},        // Macintosh
      {0x0B14, 0x04, 0x04},        // NTFS
      {0x0E14, 0x23, 0x23},        // VFAT
      {0x031E, 0x41ED0000, 0x30},  // Unix directory the owner may write
      {0x031E, 0x41ED0010, 0x30},
      {0x031E, 0x81240000, 0x21},  // file the owner may not write
      {0x031E, 0x81A40000, 0x20},
      {0x031E, 0x81A40001, 0x20},  // DOS bits of a Unix host are ignored
      {0x0A00, 0x00000000, 0x21},  // any other host reads the mode
      {0x0114, 0x00800000, 0x20},
      {0x0614, 0x40000000, 0x31},
      {0xFF14, 0x00000037, 0x21},
      {0x1014, 0x00000021, 0x21},  // host 16: not DOS-like
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertItemAttributes(c.versionMadeBy, c.externalAttributes), c.expected)
        << std::hex << c.versionMadeBy << " " << c.externalAttributes;
  }
}

struct Times {
  FileTime access;
  FileTime creation;
  FileTime modification;
};

Times ConvertTimes(uint32_t dos, const std::string& extra) {
  // An exactly sized copy, so reading past the extra field would be seen by
  // memory checkers.
  std::vector<unsigned char> bytes(extra.begin(), extra.end());
  Times t;
  t.access = t.creation = t.modification = FileTime::FromTicks(0xDEADBEEF);
  ConvertItemTimes(dos, bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size()),
                   t.access, t.creation, t.modification);
  return t;
}

TEST(ConvertItemTimesTest, DosTimeAsLocalTime) {
  struct Case {
    uint32_t dos;
    FileTime expected;
  };
  const FileTime zero;
  const Case cases[] = {
      {0x00210000, FromCalendar(1980, 1, 1)},
      {DosTimeDate(2020, 2, 29, 13, 37, 42), FromCalendar(2020, 2, 29, 13, 37, 42)},
      {DosTimeDate(1999, 12, 31, 23, 59, 58), FromCalendar(1999, 12, 31, 23, 59, 58)},
      {DosTimeDate(2107, 12, 31, 23, 59, 58), FromCalendar(2107, 12, 31, 23, 59, 58)},
      {DosTimeDate(2000, 2, 29), FromCalendar(2000, 2, 29)},
      // No calendar time: the DOS-derived times are 0.
      {0x00000000, zero},
      {DosTimeDate(1980, 0, 1), zero},
      {DosTimeDate(1980, 1, 0), zero},
      {DosTimeDate(1980, 13, 1), zero},
      {DosTimeDate(1981, 2, 29), zero},
      {DosTimeDate(2100, 2, 29), zero},
      {DosTimeDate(1980, 4, 31), zero},
      {DosTimeDate(1980, 1, 1, 24, 0, 0), zero},
      {DosTimeDate(1980, 1, 1, 0, 60, 0), zero},
      {DosTimeDate(1980, 1, 1, 0, 0, 60), zero},  // seconds field 30 gives 60
  };
  for (const Case& c : cases) {
    const Times t = ConvertTimes(c.dos, "");
    EXPECT_EQ(t.modification, c.expected) << std::hex << c.dos;
    EXPECT_EQ(t.access, c.expected) << std::hex << c.dos;
    EXPECT_EQ(t.creation, c.expected) << std::hex << c.dos;
  }
}

TEST(ConvertItemTimesTest, RunsOfEqualAndChangingStampsConvertAlike) {
  // Items in a row often share a stamp; every one must still get its own.
  const uint32_t a = DosTimeDate(2020, 2, 29, 13, 37, 42);
  const uint32_t b = DosTimeDate(1999, 12, 31, 23, 59, 58);
  const FileTime timeA = FromCalendar(2020, 2, 29, 13, 37, 42);
  const FileTime timeB = FromCalendar(1999, 12, 31, 23, 59, 58);
  const std::pair<uint32_t, FileTime> sequence[] = {{a, timeA}, {a, timeA}, {b, timeB}, {a, timeA},
                                                    {0, FileTime{}}, {0, FileTime{}}, {a, timeA}, {b, timeB}};
  for (const auto& [dos, expected] : sequence) {
    EXPECT_EQ(ConvertTimes(dos, "").modification, expected) << std::hex << dos;
  }
}

TEST(ConvertItemTimesTest, ExtendedTimestampBlocks) {
  const uint32_t dos = DosTimeDate(2004, 5, 6, 7, 8, 10);
  const FileTime d = FromCalendar(2004, 5, 6, 7, 8, 10);
  const FileTime epoch = FileTime::FromTicks(116444736000000000ULL);
  const FileTime t1 = FromUnix(1000000000);
  const FileTime t2 = FromUnix(1234567890);
  const FileTime t3 = FromUnix(-86400);
  const std::string other300 = ExtraBlock(0x7875, std::string(300, 'u'));
  // Another block of `size` data bytes, filled with blocks that look like
  // "UT" ones (time 42): a step that lands inside it finds a wrong time.
  const auto decoyBlock = [](size_t size) {
    std::string data;
    while (data.size() < size) data += UtBlock(7, {42, 42, 42});
    data.resize(size);
    return ExtraBlock(0x7875, data);
  };
  struct Case {
    const char* what;
    std::string extra;
    FileTime modification, access, creation;
  };
  const Case cases[] = {
      {"no extra field", "", d, d, d},
      {"mtime 0", UtBlock(1, {0}), epoch, d, d},
      {"mtime -1", UtBlock(1, {0xFFFFFFFF}), FileTime::FromTicks(116444735990000000ULL), d, d},
      {"mtime before 1970", UtBlock(1, {static_cast<uint32_t>(-86400)}), t3, d, d},
      {"flags 7 in order", UtBlock(7, {1000000000, 1234567890, static_cast<uint32_t>(-86400)}), t1, t2, t3},
      {"access only", UtBlock(2, {1000000000}), d, t1, d},
      {"creation only", UtBlock(4, {1000000000}), d, d, t1},
      {"access and creation", UtBlock(6, {1000000000, 1234567890}), d, t1, t2},
      {"no flags", UtBlock(0, {}), d, d, d},
      {"unknown flag bits", UtBlock(0xF9, {1000000000}), t1, d, d},
      // The block's own size is not looked at, only the extra field's end.
      {"stated size 1", UtBlock(5, {1000000000, 1234567890}, 1), t1, d, t2},
      {"stated size 0 with a flags byte", UtBlock(1, {1000000000}, 0), t1, d, d},
      {"after another block", other300 + UtBlock(1, {1000000000}), t1, d, d},
      // Data sizes are unsigned 16-bit: blocks of 32 KiB and more are stepped
      // over like small ones, up to the largest that leaves room in the
      // 65,535-byte extra field for the "UT" block behind it.
      {"after a block of 0x7FFF bytes", decoyBlock(0x7FFF) + UtBlock(1, {1000000000}), t1, d, d},
      {"after a block of 0x8000 bytes", decoyBlock(0x8000) + UtBlock(1, {1000000000}), t1, d, d},
      {"after a block of 0xFFF2 bytes", decoyBlock(0xFFF2) + UtBlock(1, {1000000000}), t1, d, d},
      {"after two blocks passing 32 KiB together", decoyBlock(0x7FF0) + decoyBlock(0x7FF0) +
                                                       UtBlock(3, {1000000000, 1234567890}),
       t1, t2, d},
      {"second block ignored", UtBlock(1, {1000000000}) + UtBlock(7, {1, 2, 3}), t1, d, d},
      {"first block with no times still ends the search", UtBlock(0, {}) + UtBlock(7, {1, 2, 3}), d, d, d},
      // Times that do not lie wholly inside the extra field are not read.
      {"flags 7 with one time", UtBlock(7, {1000000000}), t1, d, d},
      {"flags 7 with two times", UtBlock(7, {1000000000, 1234567890}), t1, t2, d},
      {"time cut short", UtBlock(1, {}) + "\x01\x02", d, d, d},
      {"flags byte only", UtBlock(7, {}), d, d, d},
      // Fewer than 5 bytes from a block's start: not looked at.
      {"four bytes", std::string("UT\x01\x00", 4), d, d, d},
      {"block header at the end", ExtraBlock(0x0001, "ab") + "UT\x05\x00", d, d, d},
      {"size stepping past the end", ExtraBlock(0x0001, "", 60000) + UtBlock(1, {1}), d, d, d},
      {"id spelled TU", ExtraBlock(0x5554, std::string("\x01\x00\x00\x00\x00", 5)), d, d, d},
      {"zero-size blocks are stepped over", ExtraBlock(0x0000, "") + ExtraBlock(0x0000, "") + UtBlock(2, {0}), d, epoch,
       d},
  };
  for (const Case& c : cases) {
    const Times t = ConvertTimes(dos, c.extra);
    EXPECT_EQ(t.modification, c.modification) << c.what;
    EXPECT_EQ(t.access, c.access) << c.what;
    EXPECT_EQ(t.creation, c.creation) << c.what;
  }
}

TEST(ConvertItemTimesTest, BlockTimesReplaceAnInvalidDosTime) {
  const Times t = ConvertTimes(0, UtBlock(1, {1000000000}));
  EXPECT_EQ(t.modification, FromUnix(1000000000));
  EXPECT_EQ(t.access, FileTime{});
  EXPECT_EQ(t.creation, FileTime{});
}

}  // namespace
}  // namespace morvanelib
