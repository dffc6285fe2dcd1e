// Where tvhinfo extract puts an item, for the names hostile archives use to
// climb out of the target directory; and which items a NAME pattern selects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/TvhInfoExtractPath.h"
#include "app/TvhInfoSelection.h"
#include "app/TvhInfoText.h"

namespace tvhinfo {
namespace {

TEST(ExtractPathTest, NoCleanedNameLeavesTheDirectory) {
  const struct {
    std::u16string stored;
    std::u16string path;  // the components joined with '/'
    bool directory;
  } cases[] = {
      {u"Images/Back.png", u"Images/Back.png", false},
      {u"Images/", u"Images", true},
      {u"Images\\Win\\Back.png", u"Images/Win/Back.png", false},
      {u"../../evil.sh", u"evil.sh", false},
      {u"..\\..\\evil.bat", u"evil.bat", false},
      {u"a/b/../../../../c", u"c", false},
      {u"a/./b//c", u"a/b/c", false},
      {u"/etc/passwd", u"etc/passwd", false},
      {u"\\\\server\\share\\x", u"server/share/x", false},
      {u"C:\\Windows\\System32\\x.dll", u"Windows/System32/x.dll", false},
      {u"C:D:x", u"x", false},
      {u"C:/../x", u"x", false},
      {u"a/..", u"", false},
      {u"..", u"", false},
      {u"/", u"", true},
      {u"", u"", false},
      {u"dir/.../x", u"dir/.../x", false},  // three dots are a name
      // A byte that is not UTF-8, kept as a lone surrogate.
      {std::u16string(u"caf") + char16_t(0xDCE9) + u"/x", std::u16string(u"caf") + char16_t(0xDCE9) + u"/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(NameText(c.stored));
    const ItemPath path = CleanItemPath(c.stored);
    EXPECT_EQ(NameText(JoinedPath(path.components)), NameText(c.path));
    EXPECT_EQ(path.directory, c.directory);
    for (const std::u16string& component : path.components) {
      EXPECT_FALSE(component.empty());
      EXPECT_NE(component, u"..");
      EXPECT_NE(component, u".");
      EXPECT_EQ(component.find_first_of(u"/\\"), std::u16string::npos);
    }
  }
}

struct PatternCase {
  const char16_t* pattern;
  const char16_t* text;
  bool matches;
};

void ExpectMatches(const std::vector<PatternCase>& cases, bool caseless) {
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesPattern(c.pattern, c.text, caseless), c.matches)
        << NameText(c.pattern) << " against " << NameText(c.text);
  }
}

TEST(ExtractPathTest, PatternsMatchAsTheShellMatchesAcrossSlashes) {
  ExpectMatches({
      {u"Images/*", u"Images/Back.png", true},
      {u"Images/*", u"Images/Sub/Back.png", true},  // '*' crosses '/'
      {u"*.png", u"Images/Back.png", true},
      {u"*.png", u"Images/Back.pngx", false},
      {u"Theme.ini", u"Theme.ini", true},
      {u"Theme.ini", u"theme.ini", false},  // case counts
      {u"Theme.ini", u"Theme.ini2", false},
      {u"?heme.ini", u"Theme.ini", true},
      {u"?", u"", false},
      {u"*", u"", true},
      {u"a*b*c", u"aXbYbZc", true},
      {u"a*b*c", u"aXbYbZ", false},
      {u"[TS]heme.ini", u"Sheme.ini", true},
      {u"[!TS]heme.ini", u"Theme.ini", false},
      {u"[^TS]heme.ini", u"Xheme.ini", true},
      {u"[a-c]x", u"bx", true},
      {u"[a-c]x", u"dx", false},
      {u"[]]x", u"]x", true},
      {u"[a-]x", u"-x", true},
      {u"[x", u"[x", true},  // a set never closed is a '['
      {u"\\*x", u"*x", true},
      {u"\\*x", u"ax", false},
      {u"caf\u00e9*", u"caf\u00e9.txt", true},
  }, false);
}

// -C: the ASCII letters match in either case, in sets and ranges too;
// other letters keep their case, as keys keep it.
TEST(ExtractPathTest, CaselessPatternsFoldAsciiLettersOnly) {
  ExpectMatches({
      {u"Theme.ini", u"THEME.INI", true},
      {u"images/*.PNG", u"Images/Back.png", true},
      {u"[a-c]x", u"BX", true},
      {u"[A-C]x", u"bx", true},
      {u"[!a-c]x", u"BX", false},
      {u"[^T]heme", u"theme", false},
      {u"\\T*", u"t.txt", true},  // an escaped letter folds as well
      {u"caf\u00e9", u"CAF\u00c9", false},  // not ASCII: as it is
      {u"?.TXT", u"a.txt", true},
      {u"1[_-]2", u"1-2", true},
  }, true);
  EXPECT_FALSE(MatchesPattern(u"Theme.ini", u"THEME.INI"));  // case counts without -C
}

// A pattern matches the stored name or the cleaned path; an exclusion drops
// what it matches whatever selected it, and leaves the pattern matched.
TEST(ExtractPathTest, SelectionsRememberWhichPatternsMatched) {
  const std::u16string stored[] = {u"Theme.ini", u"Images/Back.png", u"C:\\Images\\Old.png", u"../x/Readme.txt"};
  const struct {
    SelectionOptions options;
    std::vector<bool> selected;
    std::vector<std::u16string> unmatched;
  } cases[] = {
      {{{}, {}, false}, {true, true, true, true}, {}},
      {{{u"Images/*"}, {}, false}, {false, true, true, false}, {}},  // the drive goes from the path
      {{{u"x/Readme.txt", u"*.gif"}, {}, false}, {false, false, false, true}, {u"*.gif"}},
      {{{u"images/*"}, {}, false}, {false, false, false, false}, {u"images/*"}},
      {{{u"images/*"}, {}, true}, {false, true, true, false}, {}},
      {{{}, {u"*.png"}, false}, {true, false, false, true}, {}},
      {{{u"*.png"}, {u"*Old*"}, false}, {false, true, false, false}, {}},
      {{{u"*Old*"}, {u"*.png"}, false}, {false, false, false, false}, {}},
  };
  for (const auto& c : cases) {
    ItemSelection selection(c.options);
    std::vector<bool> selected;
    for (const std::u16string& name : stored) selected.push_back(selection.Selects(name));
    EXPECT_EQ(selected, c.selected);
    EXPECT_EQ(selection.Unmatched(), c.unmatched);
    EXPECT_EQ(selection.All(), c.options.patterns.empty() && c.options.exclusions.empty());
  }
}

}  // namespace
}  // namespace tvhinfo
