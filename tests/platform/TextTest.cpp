#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "platform/common/Unicode.h"
#include "platform/common/Utf8Pieces.h"

namespace morvanelib::platform {
namespace {

using namespace std::string_literals;

// Renders UTF-16 as hex code units, so a failing row shows what came out.
std::string Hex(std::u16string_view text) {
  std::string out;
  char unit[8];
  for (char16_t c : text) {
    std::snprintf(unit, sizeof unit, "%04X ", static_cast<unsigned>(c));
    out += unit;
  }
  return out;
}

struct Utf8Case {
  std::string bytes;
  std::u16string expected;
};

// Ill-formed sequences give one U+FFFD per maximal subpart: the longest
// start of a well-formed sequence, or a single byte when none starts there.
const std::vector<Utf8Case> kUtf8Cases = {
    {"", u""},
    {"plain ASCII/path.txt", u"plain ASCII/path.txt"},
    {"a\0b"s, u"a\0b"s},                                   // embedded NUL converts like any character
    {"\xC2\xA9", u"\u00A9"},                               // 2 bytes
    {"\xDF\xBF", u"\u07FF"},
    {"\xE2\x82\xAC", u"\u20AC"},                           // 3 bytes
    {"\xED\x9F\xBF", u"\uD7FF"},                           // last before the surrogates
    {"\xEE\x80\x80", u"\uE000"},                           // first after them
    {"\xEF\xBF\xBF", u"\uFFFF"},
    {"\xF0\x9F\x98\x80", u"\U0001F600"},                   // 4 bytes, a surrogate pair
    {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"\xC0\x80", u"\uFFFD\uFFFD"},                         // overlong NUL
    {"\xC1\xBF", u"\uFFFD\uFFFD"},                         // overlong 2-byte
    {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},               // overlong 3-byte
    {"\xE0\x9F\xBF", u"\uFFFD\uFFFD\uFFFD"},
    {"\xF0\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},     // overlong 4-byte
    {"\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},               // high surrogate
    {"\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},               // low surrogate
    {"\xED\xA0\xBD\xED\xB8\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // CESU-8 pair
    {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},     // above U+10FFFF
    {"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"\xFE", u"\uFFFD"},
    {"\xFF", u"\uFFFD"},
    {"\x80", u"\uFFFD"},                                   // lone continuation bytes
    {"\xBF\x80", u"\uFFFD\uFFFD"},
    {"\xC2", u"\uFFFD"},                                   // truncated at the end
    {"\xE2\x82", u"\uFFFD"},
    {"\xF0\x9F\x98", u"\uFFFD"},
    {"\xC2" "A", u"\uFFFDA"},                              // cut short by an ASCII byte
    {"\xE2\x82" "A", u"\uFFFDA"},
    {"\xF0\x9F\x98" "A", u"\uFFFDA"},
    {"\xE1\x80\xE2\x82\xAC", u"\uFFFD\u20AC"},             // a truncated sequence, then a valid one
    {"\xF0\x9F\x98\xF0\x9F\x98\x80", u"\uFFFD\U0001F600"},
    {"x\xC3\xA9\x80y", u"x\u00E9\uFFFDy"},                 // stray continuation after a valid pair
    // The Unicode Standard's example for maximal subparts.
    {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
};

TEST(Utf8ToUtf16Test, MaximalSubpartTable) {
  for (const Utf8Case& c : kUtf8Cases) {
    EXPECT_EQ(Hex(Utf8ToUtf16(c.bytes)), Hex(c.expected)) << "input " << ::testing::PrintToString(c.bytes);
  }
}

TEST(Utf8ToUtf16Test, AgreesWithSharedDecoderOnEveryTwoByteInput) {
  // Every pair of bytes, and each pair behind a lead byte: the platform
  // conversion must match the shared decoder exactly, whatever the OS.
  for (int lead : {-1, 0xE0, 0xED, 0xF0, 0xF4}) {
    for (int a = 0; a < 256; ++a) {
      for (int b = 0; b < 256; ++b) {
        std::string bytes;
        if (lead >= 0) bytes.push_back(static_cast<char>(lead));
        bytes.push_back(static_cast<char>(a));
        bytes.push_back(static_cast<char>(b));
        const std::u16string got = Utf8ToUtf16(bytes);
        const std::u16string want = detail::DecodeUtf8Lossy(bytes);
        if (got != want) {
          ADD_FAILURE() << "input " << ::testing::PrintToString(bytes) << ": " << Hex(got) << "!= " << Hex(want);
          return;
        }
      }
    }
  }
}

TEST(Utf8ToUtf16KeepingBytesTest, IllFormedBytesBecomeLoneSurrogatesAndComeBack) {
  const std::vector<Utf8Case> cases = {
      {"caf\xC3\xA9.txt", u"caf\u00E9.txt"},   {"caf\xE9.txt", u"caf\xDCE9.txt"},  // Latin-1
      {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},                                     // an encoded surrogate is no UTF-8
      {"\xF0\x9F\x98", u"\xDCF0\xDC9F\xDC98"},                                     // cut short
      {"\xF0\x9F\x98\x80!", u"\U0001F600!"},
  };
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(Hex(Utf8ToUtf16KeepingBytes(c.bytes)), Hex(c.expected)) << ::testing::PrintToString(c.bytes);
  }
  // Every byte comes back; well-formed text reads as the plain conversion.
  for (int lead : {-1, 0xE0, 0xED, 0xF0}) {
    for (int a = 0; a < 256; ++a) {
      for (int b = 0; b < 256; ++b) {
        std::string bytes;
        if (lead >= 0) bytes.push_back(static_cast<char>(lead));
        bytes.push_back(static_cast<char>(a));
        bytes.push_back(static_cast<char>(b));
        const std::u16string text = Utf8ToUtf16KeepingBytes(bytes);
        const std::u16string plain = Utf8ToUtf16(bytes);
        if (Utf16ToUtf8(text) != bytes || (plain.find(u'\xFFFD') == std::u16string::npos && text != plain)) {
          ADD_FAILURE() << "input " << ::testing::PrintToString(bytes) << ": " << Hex(text);
          return;
        }
      }
    }
  }
}


// What a piece decoder gives for `pieces`, each handed over in turn, then
// the end of the text.
std::u16string DecodeInPieces(detail::Utf8PieceDecoder& decoder, const std::vector<std::string_view>& pieces) {
  std::u16string out;
  const auto append = [&](std::u16string_view units) {
    // No run may end between the halves of a surrogate pair: a console
    // would be handed half a character.
    EXPECT_FALSE(units.back() >= 0xD800 && units.back() <= 0xDBFF) << Hex(units);
    out += units;
  };
  for (std::string_view piece : pieces) decoder.Decode(piece, append);
  decoder.Finish(append);
  return out;
}

TEST(Utf8PieceDecoderTest, PiecesCutAnywhereDecodeAsTheWhole) {
  // Every case of the table, alone and after text that leaves a sequence
  // open, cut at every one and every two places.
  std::vector<std::string> texts;
  for (const Utf8Case& c : kUtf8Cases) {
    texts.push_back(c.bytes);
    texts.push_back("\xE2\x82" + c.bytes + "\xF0\x9F\x98\x80.");
  }
  detail::Utf8PieceDecoder decoder;  // one decoder throughout: nothing may linger between texts
  for (const std::string& text : texts) {
    const std::u16string whole = detail::DecodeUtf8Lossy(text);
    const std::string_view all(text);
    for (size_t first = 0; first <= text.size(); ++first) {
      EXPECT_EQ(Hex(DecodeInPieces(decoder, {all.substr(0, first), all.substr(first)})), Hex(whole))
          << ::testing::PrintToString(text) << " cut at " << first;
      for (size_t second = first; second <= text.size(); ++second) {
        const std::u16string got =
            DecodeInPieces(decoder, {all.substr(0, first), all.substr(first, second - first), all.substr(second)});
        ASSERT_EQ(Hex(got), Hex(whole)) << ::testing::PrintToString(text) << " cut at " << first << ", " << second;
      }
    }
  }
}

TEST(Utf8PieceDecoderTest, LongPiecesDecodeAsTheWhole) {
  // Longer than the decoder's own buffer, with sequences of every length
  // lying across its inner boundaries at every offset.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += i % 4 == 0 ? "a" : i % 4 == 1 ? "\xC3\xA9" : i % 4 == 2 ? "\xE2\x82\xAC" : "\xF0\x9F\x98\x80";
  for (size_t shift = 0; shift < 4; ++shift) {
    const std::string shifted = std::string(shift, '.') + text + "\xE2\x82";
    detail::Utf8PieceDecoder decoder;
    EXPECT_TRUE(DecodeInPieces(decoder, {shifted}) == detail::DecodeUtf8Lossy(shifted)) << "shift " << shift;
  }
}

TEST(Utf8CompletePrefixTest, HoldsBackOnlyASequenceThatMoreBytesMayComplete) {
  struct Case {
    std::string bytes;
    size_t complete;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\xC3", 1},             // the start of a 2-byte sequence
      {"a\xC3\xA9", 3},
      {"a\xE2\x82", 1},         // two bytes of three
      {"a\xF0\x9F\x98", 1},     // three of four
      {"a\xF0\x9F\x98\x80", 5},
      {"a\xE0\x9F", 3},         // an overlong start: ill-formed whatever follows
      {"a\xED\xA0", 3},         // a surrogate's start
      {"a\xF4\x90", 3},         // beyond U+10FFFF
      {"a\xC0", 2},             // bytes that start no sequence
      {"a\xF5", 2},
      {"a\x80", 2},             // a stray continuation byte
      {"a\x80\x80\x80", 4},
      {"\xF0\x9F\x98\xE2", 3},  // a truncated sequence, then a start
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::Utf8CompletePrefix(c.bytes), c.complete) << ::testing::PrintToString(c.bytes);
  }
}

TEST(AnsiToUtf16Test, Windows1252Table) {
  struct Case {
    unsigned char byte;
    char16_t expected;
  };
  const Case cases[] = {
      {0x00, 0x0000}, {0x41, 0x0041}, {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081}, {0x82, 0x201A},
      {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x99, 0x2122}, {0x9D, 0x009D},
      {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xC4, 0x00C4}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
  };
  for (const Case& c : cases) {
    const std::string input(1, static_cast<char>(c.byte));
    EXPECT_EQ(Hex(detail::DecodeWindows1252(input)), Hex(std::u16string(1, c.expected))) << "byte " << int{c.byte};
    // The system's ANSI code page: Windows-1252 on every machine the tests run on.
    EXPECT_EQ(Hex(AnsiToUtf16(input)), Hex(std::u16string(1, c.expected))) << "byte " << int{c.byte};
  }
  EXPECT_EQ(AnsiToUtf16("name;1;2"), u"name;1;2");
  EXPECT_EQ(AnsiToUtf16(""), u"");
  EXPECT_EQ(AnsiToUtf16("a\0\x80"s), u"a\0\u20AC"s);
}

TEST(AsciiLowerCaseTest, OnlyAsciiCapitalsChange) {
  std::u16string text = u"AZaz@[`{09 \u00C4\u0130\uFF21\u0391\xD83D\xDE00";
  AsciiLowerCase(text);
  EXPECT_EQ(text, u"azaz@[`{09 \u00C4\u0130\uFF21\u0391\xD83D\xDE00");
  std::u16string withNul = u"A\0B"s;
  AsciiLowerCase(withNul);
  EXPECT_EQ(withNul, u"a\0b"s);
}

TEST(UnitsBeforeNulTest, AgreesWithAPlainSearchAtEveryPositionAndLimit) {
  // Units that a word-at-a-time zero test could mistake for zero: high
  // bits set, a low byte of zero, one, and all ones.
  const char16_t fillers[] = {u'a', 0x0100, 0x8000, 0xFFFF, 0x0001, 0x7FFF, 0xFF00};
  for (const char16_t filler : fillers) {
    for (size_t size = 0; size <= 13; ++size) {
      for (size_t nul = 0; nul <= size; ++nul) {  // nul == size: no NUL at all
        std::u16string text(size, filler);
        if (nul < size) text[nul] = u'\0';
        for (size_t limit = 0; limit <= size; ++limit) {
          EXPECT_EQ(UnitsBeforeNul(text.data(), limit), std::min(nul, limit))
              << std::hex << static_cast<unsigned>(filler) << std::dec << " size " << size << " nul " << nul << " limit " << limit;
        }
      }
    }
  }
}

TEST(IsPathSeparatorTest, PlatformSeparators) {
  constexpr bool kWindows = TVH_WINDOWS_PATHS;
  EXPECT_TRUE(IsPathSeparator(u'/'));
  EXPECT_EQ(IsPathSeparator(u'\\'), kWindows);
  EXPECT_EQ(IsPathSeparator(u':'), kWindows);
  for (char16_t c : {u'.', u'a', u' ', u'\0', u'|', u'\uFF0F', u'\u2215'}) EXPECT_FALSE(IsPathSeparator(c)) << int{c};
}

TEST(TokenizeTest, FieldsThenEmpty) {
  struct Case {
    std::string text;
    std::string separators;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      {"", ";", {}},
      {";;;", ";", {}},
      {"abc", ";", {"abc"}},
      {"a;b;c", ";", {"a", "b", "c"}},
      {";;a;;b;;", ";", {"a", "b"}},  // runs of separators are skipped, at either end too
      {"x;1;2|y;3;4|", "|", {"x;1;2", "y;3;4"}},
      {"a;b|c d", ";| ", {"a", "b", "c", "d"}},
      {"a", "", {"a"}},
  };
  for (const Case& c : cases) {
    size_t position = 0;
    std::vector<std::string> got;
    for (int guard = 0; guard < 100; ++guard) {
      const std::string_view field = Tokenize(c.text, c.separators, position);
      if (field.empty()) break;
      got.emplace_back(field);
    }
    EXPECT_EQ(got, c.fields) << "text " << c.text;
    EXPECT_EQ(position, c.text.size()) << "text " << c.text;
    // Asking again at the end keeps giving an empty field.
    EXPECT_TRUE(Tokenize(c.text, c.separators, position).empty());
    EXPECT_EQ(position, c.text.size());
  }
}

TEST(TokenizeTest, PositionStopsAtTheSeparator) {
  size_t position = 0;
  EXPECT_EQ(Tokenize("ab;;cd", ";", position), "ab");
  EXPECT_EQ(position, 2u);
  EXPECT_EQ(Tokenize("ab;;cd", ";", position), "cd");
  EXPECT_EQ(position, 6u);
}

}  // namespace
}  // namespace morvanelib::platform
