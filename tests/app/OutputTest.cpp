// Text and JSON conversions of tvhinfo.
#include <gtest/gtest.h>

#include "app/TvhInfoJson.h"
#include "app/TvhInfoText.h"

namespace tvhinfo {
namespace {

using morvanelib::platform::FileTime;

TEST(JsonTest, LoneSurrogatesBecomeEscapesAndEverythingElseStaysUnicode) {
  const struct {
    std::u16string name;
    std::string json;
  } cases[] = {
      {u"plain.png", R"("plain.png")"},
      {u"th\u00e9me \u6f22", "\"th\xC3\xA9me \xE6\xBC\xA2\""},
      {u"\xD83D\xDE00", "\"\xF0\x9F\x98\x80\""},            // a pair is one character
      {u"a\xDCE9" u"b", R"("a\udce9b")"},                   // a POSIX byte that is not UTF-8
      {u"\xD800", R"("\ud800")"},                           // a high surrogate at the end
      {u"\xDE00\xD83D", R"("\ude00\ud83d")"},               // a pair the wrong way round
      {u"\uFDD0", "\"\xEF\xB7\x90\""},                      // the marker itself survives
      {u"\uFDD0\xDC80\uFDD0\uFDD0", "\"\xEF\xB7\x90\\udc80\xEF\xB7\x90\xEF\xB7\x90\""},
      {u"q\"\\\x01", R"("q\"\\\u0001")"},                   // nlohmann's own escapes
  };
  for (const auto& c : cases) {
    const std::string dumped = DumpJson(Json(JsonText(c.name)));
    EXPECT_EQ(dumped, c.json + "\n");
  }
}

TEST(JsonTest, MarkersInKeysAndNestedValuesToo) {
  Json document{{JsonText(u"k\xDC80"), Json::array({JsonText(u"\xDBFF")})}};
  EXPECT_EQ(DumpJson(document), "{\n  \"k\\udc80\": [\n    \"\\udbff\"\n  ]\n}\n");
}

TEST(TextTest, Wtf8RoundTripsEveryCodeUnitSequence) {
  const std::u16string cases[] = {
      u"", u"abc", u"\u00e9\u6f22", u"\xD83D\xDE00", u"\xDC80", u"\xD800\xD800", u"\xDCC3\xDCA9", u"/x\xDCFF.zip",
  };
  for (const auto& text : cases) EXPECT_EQ(FromWtf8(ToWtf8(text)), text);
  // Lone surrogates that look like the bytes of "é" stay apart from it.
  EXPECT_NE(ToWtf8(u"\xDCC3\xDCA9"), ToWtf8(u"\u00e9"));
}

TEST(TextTest, DisplayTextReplacesLoneSurrogates) {
  EXPECT_EQ(ToDisplayUtf8(u"a\xDC80\xD83D\xDE00"), "a\xEF\xBF\xBD\xF0\x9F\x98\x80");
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
