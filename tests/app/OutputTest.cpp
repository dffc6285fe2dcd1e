// Text and JSON conversions of tvhinfo, and its buffered output.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/TvhInfoJson.h"
#include "app/TvhInfoOutput.h"
#include "app/TvhInfoText.h"

namespace tvhinfo {
namespace {

using morvanelib::platform::FileTime;

// An Output that gathers everything into a string, with a tiny buffer so
// that pieces cross block boundaries.
struct Captured {
  std::string text;
  Output out{[this](std::string_view block) { text += block; }, 7};
  std::string Take() {
    out.Flush();
    return std::move(text);
  }
};

std::string JsonOf(std::u16string_view text) {
  Captured captured;
  JsonWriter json(captured.out);
  json.String(text);
  return captured.Take();
}

const std::u16string kHostile = u"a\x1b[31mRED\x1b]0;title\x07\r\nfake line.txt";

TEST(JsonTest, StringsComeOutAsTheirOwnText) {
  const struct {
    std::u16string name;
    std::string json;
  } cases[] = {
      {u"plain.png", R"("plain.png")"},
      {u"", R"("")"},
      {u"th\u00e9me \u6f22", "\"th\xC3\xA9me \xE6\xBC\xA2\""},
      {u"\xD83D\xDE00", "\"\xF0\x9F\x98\x80\""},            // a pair is one character
      {u"a\xDCE9" u"b", R"("a\udce9b")"},                   // a POSIX byte that is not UTF-8
      {u"\xD800", R"("\ud800")"},                           // a high surrogate at the end
      {u"\xDE00\xD83D", R"("\ude00\ud83d")"},               // a pair the wrong way round
      {u"\uFDD0", "\"\xEF\xB7\x90\""},                      // a noncharacter is text like any other
      {u"\uFDD0\xDC80\uFDD0\uFDD0", "\"\xEF\xB7\x90\\udc80\xEF\xB7\x90\xEF\xB7\x90\""},
      {u"\uFDD0" u"beef", "\"\xEF\xB7\x90" "beef\""},
      {u"q\"\\\x01/", R"("q\"\\\u0001/")"},
      {u"\b\f\n\r\t\x1b\x7f", R"("\b\f\n\r\t\u001b\u007f")"},
      {u"\u0085\u009f\u00a0", "\"\\u0085\\u009f\xC2\xA0\""},  // C1 controls; NBSP is shown
      {u"evil\u202Egnp.exe", R"("evil\u202egnp.exe")"},      // bidi override
      {u"\u200B\u2028\uFEFF", R"("\u200b\u2028\ufeff")"},
      {u"tag\xDB40\xDC41", R"("tag\udb40\udc41")"},         // U+E0041, a tag character
      {kHostile, R"("a\u001b[31mRED\u001b]0;title\u0007\r\nfake line.txt")"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonOf(c.name), c.json) << c.json;
}

// Narrow text (messages, paths made narrow) takes a shorter way when it is
// plain ASCII; what it writes is what the same text written wide gives.
TEST(JsonTest, NarrowTextIsEscapedAsWideText) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain ~ text", R"("plain ~ text")"},
      {"", R"("")"},
      {"c:\\themes\\blue.zip", R"("c:\\themes\\blue.zip")"},
      {"\\", R"("\\")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"del\x7f", R"("del\u007f")"},
      {"\x1f" "unit", R"("\u001funit")"},
      {"line\n", R"("line\n")"},
      {"th\xC3\xA9me", "\"th\xC3\xA9me\""},
  };
  for (const auto& c : cases) {
    Captured captured;
    JsonWriter json(captured.out);
    json.String(std::string_view(c.text));
    EXPECT_EQ(captured.Take(), c.json) << c.json;
    EXPECT_EQ(JsonOf(FromWtf8(c.text)), c.json) << c.json;
  }
}

TEST(JsonTest, NarrowTextKeepsLoneSurrogatesOfGeneralisedUtf8) {
  const std::u16string path = u"fdd0_\uFDD0\xDCE9.zip";
  Captured captured;
  JsonWriter json(captured.out);
  json.String("no index file " + ToWtf8(path));
  EXPECT_EQ(captured.Take(), "\"no index file fdd0_\xEF\xB7\x90\\udce9.zip\"");
}

// The layout is that of nlohmann's dump with an indent of two, which the
// documents had before they were written as they go.
TEST(JsonTest, LayoutAsAnIndentedDump) {
  Captured captured;
  JsonWriter json(captured.out);
  json.BeginObject();
  json.Key("file").String(u"x.tvh");
  json.Key("records").BeginArray();
  for (int i = 0; i < 2; ++i) {
    json.BeginObject();
    json.Key("n").Number(i - 1);
    json.Key("t").BeginObject();
    json.Key("big").Number(UINT64_MAX);
    json.EndObject();
    json.EndObject();
  }
  json.EndArray();
  json.Key("none").BeginArray();
  json.EndArray();
  json.Key("empty").BeginObject();
  json.EndObject();
  json.Key("nested").BeginArray();
  json.Number(int32_t{-2147483647 - 1});
  json.BeginArray();
  json.EndArray();
  json.EndArray();
  json.Key("yes").Bool(true);
  json.Key("no").Bool(false);
  json.Key("nothing").Null();
  json.EndObject();
  json.Finish();

  const nlohmann::ordered_json expected{
      {"file", "x.tvh"},
      {"records", nlohmann::ordered_json::array({{{"n", -1}, {"t", {{"big", UINT64_MAX}}}},
                                                 {{"n", 0}, {"t", {{"big", UINT64_MAX}}}}})},
      {"none", nlohmann::ordered_json::array()},
      {"empty", nlohmann::ordered_json::object()},
      {"nested", nlohmann::ordered_json::array({INT32_MIN, nlohmann::ordered_json::array()})},
      {"yes", true},
      {"no", false},
      {"nothing", nullptr}};
  EXPECT_EQ(captured.Take(), expected.dump(2) + "\n");
}

TEST(JsonTest, HostileStringsParseBackToThemselves) {
  const std::u16string names[] = {kHostile, u"\u202Eabc", u"\u0085x\u009b[2J", u"q\"\\", u"\uFDD0\uFDD0", u""};
  Captured captured;
  JsonWriter json(captured.out);
  json.BeginArray();
  for (const auto& name : names) json.String(name);
  json.EndArray();
  json.Finish();
  const auto parsed = nlohmann::json::parse(captured.Take());
  ASSERT_EQ(parsed.size(), std::size(names));
  for (size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(parsed[i].get<std::string>(), ToWtf8(names[i])) << i;
}

TEST(TextTest, NamesThatNeedItAreQuotedAndEscaped) {
  const struct {
    std::u16string name;
    std::string shown;
  } cases[] = {
      {u"images/a.png", "images/a.png"},
      {u"with space.png", "with space.png"},
      {u"th\u00e9me/\u6f22\xD83D\xDE00", "th\xC3\xA9me/\xE6\xBC\xA2\xF0\x9F\x98\x80"},  // shown as it is
      {u"\uFDD0", "\xEF\xB7\x90"},
      {u"", "\"\""},
      {u"say \"hi\"", R"(say "hi")"},                                  // printable: as typed
      {u"c:\\x", R"(c:\x)"},
      {u"themes\\blue.zip", R"(themes\blue.zip)"},
      {u"\"hi\"", R"("\"hi\"")"},                                     // would pass for quoted text
      {u"\"caf\u00e9", "\"\\\"caf\xC3\xA9\""},
      {u"a\\b\tc\"", R"("a\\b\tc\"")"},                              // quoted: '\' and '"' escaped
      {u"tab\there", R"("tab\there")"},
      {u"a\rb\nc", R"("a\rb\nc")"},
      {u"\x1b[31m", R"("\e[31m")"},
      {u"bell\x07" u"del\x7f" u"nul" + std::u16string(1, u'\0'), R"("bell\x07del\x7fnul\x00")"},
      {u"\x1f" u"f", R"("\x1ff")"},
      {u" ~", " ~"},                                                  // the ends of the plain range
      {u"del\x7f", R"("del\x7f")"},                                   // plain but for its last character
      {u"\x7f" u"del", R"("\x7fdel")"},
      {u"a\\", R"(a\)"},
      {u"\u0085\u009b[2J", R"("\u0085\u009b[2J")"},                 // C1 controls
      {u"evil\u202Egnp.exe", R"("evil\u202egnp.exe")"},             // bidi override
      {u"\u2066x\u2069\u200B\u00AD", R"("\u2066x\u2069\u200b\u00ad")"},
      {u"tag\xDB40\xDC41", R"("tag\U000e0041")"},                   // U+E0041
      {u"bad\xDCE9" u"byte", R"("bad\udce9byte")"},                 // lone surrogate
      {u"\xD83D", R"("\ud83d")"},
      {u"caf\u00e9\x1b", "\"caf\xC3\xA9\\e\""},                       // non-ASCII inside quotes stays
      {kHostile, R"("a\e[31mRED\e]0;title\x07\r\nfake line.txt")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NameText(c.name), c.shown) << c.shown;
    std::string appended = "> ";
    AppendName(appended, c.name);
    EXPECT_EQ(appended, "> " + c.shown);
    // A stored name of ASCII bytes takes a shorter way to the same text.
    if (std::all_of(c.name.begin(), c.name.end(), [](char16_t unit) { return unit < 0x80; })) {
      EXPECT_EQ(StoredNameText(ToWtf8(c.name)), c.shown);
    }
  }
}

TEST(TextTest, UnshowableCodePoints) {
  for (const uint32_t cp : {0x00u, 0x1Fu, 0x7Fu, 0x80u, 0x9Fu, 0xADu, 0x61Cu, 0x200Bu, 0x200Fu, 0x2028u, 0x202Eu,
                            0x2066u, 0x2069u, 0xFEFFu, 0xFFF9u, 0x1D173u, 0xE0001u, 0xE007Fu}) {
    EXPECT_TRUE(IsUnshowable(cp)) << std::hex << cp;
  }
  for (const uint32_t cp : {0x20u, 0x7Eu, 0xA0u, 0xE9u, 0x200Au, 0x2010u, 0x2065u, 0x2070u, 0xFDD0u, 0xFFFDu, 0x1F600u,
                            0xE0000u, 0xE0080u, 0x10FFFFu}) {
    EXPECT_FALSE(IsUnshowable(cp)) << std::hex << cp;
  }
}

TEST(OutputTest, BlocksArriveWholeAndInOrder) {
  std::vector<std::string> blocks;
  Output out([&](std::string_view block) { blocks.emplace_back(block); }, 8);
  out.Write("abc");
  out.Put('d');
  out.Write("efgh");   // fills the buffer exactly
  out.Write("ij");     // flushes the full buffer first
  out.Write("0123456789");  // larger than the buffer: out in one, after what is held
  out.Write("");
  out.Put('z');
  EXPECT_EQ(blocks, (std::vector<std::string>{"abcdefgh", "ij", "0123456789"}));
  out.Flush();
  out.Flush();
  EXPECT_EQ(blocks.back(), "z");
  EXPECT_EQ(blocks.size(), 4u);
}

TEST(TextTest, Wtf8RoundTripsEveryCodeUnitSequence) {
  const std::u16string cases[] = {
      u"", u"abc", u"\u00e9\u6f22", u"\xD83D\xDE00", u"\xDC80", u"\xD800\xD800", u"\xDCC3\xDCA9", u"/x\xDCFF.zip",
      u"\uFDD0\xDC80",
  };
  for (const auto& text : cases) EXPECT_EQ(FromWtf8(ToWtf8(text)), text);
  // Lone surrogates that look like the bytes of "é" stay apart from it.
  EXPECT_NE(ToWtf8(u"\xDCC3\xDCA9"), ToWtf8(u"\u00e9"));
}

TEST(TextTest, FileTimesAsIso) {
  const struct {
    uint64_t ticks;
    const char* iso;
  } cases[] = {
      {0, "1601-01-01T00:00:00Z"},
      {116444736000000000ull, "1970-01-01T00:00:00Z"},
      {133548820120000000ull, "2024-03-14T09:26:52Z"},
      {125962560000000000ull, "2000-02-29T00:00:00Z"},
      {125963423990000000ull, "2000-02-29T23:59:59Z"},
      {125963424000000000ull, "2000-03-01T00:00:00Z"},
      {126227808000000000ull + 1, "2001-01-01T00:00:00.0000001Z"},
      {0xFFFFFFFFFFFFFFFFull, "60056-05-28T05:36:10.9551615Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileTimeToIso(FileTime::FromTicks(c.ticks)), c.iso) << c.ticks;
}

TEST(TextTest, AttributeLetters) {
  EXPECT_EQ(AttributeLetters(0), "");
  EXPECT_EQ(AttributeLetters(0x21), "RA");
  EXPECT_EQ(AttributeLetters(0x30), "DA");
  EXPECT_EQ(AttributeLetters(0x37), "RHSDA");
  EXPECT_EQ(AttributeLetters(0x80), "");
  EXPECT_EQ(Hex32(0x80004005u), "0x80004005");
}

}  // namespace
}  // namespace tvhinfo
