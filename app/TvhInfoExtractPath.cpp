#include "app/TvhInfoExtractPath.h"

#include "platform/Text.h"

namespace tvhinfo {
namespace {

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

using morvanelib::platform::AsciiLower;

char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool SameCharacter(char16_t a, char16_t b, bool caseless) {
  return a == b || (caseless && AsciiLower(a) == AsciiLower(b));
}

// Whether `c` is in the set that starts at pattern[at] (just after '[' and
// any '!' or '^'); `end` receives the position of the closing ']', or npos
// when the set is not closed.
bool InSet(std::u16string_view pattern, size_t at, char16_t c, size_t& end) {
  bool found = false;
  size_t i = at;
  bool first = true;
  while (i < pattern.size() && (first || pattern[i] != u']')) {
    first = false;
    char16_t low = pattern[i];
    if (low == u'\\' && i + 1 < pattern.size()) low = pattern[++i];
    char16_t high = low;
    if (i + 2 < pattern.size() && pattern[i + 1] == u'-' && pattern[i + 2] != u']') {
      i += 2;
      high = pattern[i];
      if (high == u'\\' && i + 1 < pattern.size()) high = pattern[++i];
    }
    found = found || (low <= c && c <= high);
    ++i;
  }
  end = i < pattern.size() ? i : std::u16string_view::npos;
  return found;
}

}  // namespace

ItemPath CleanItemPath(std::u16string_view stored) {
  ItemPath path;
  path.directory = !stored.empty() && IsSeparator(stored.back());
  // Drive prefixes and leading separators, in any order, as the walk
  // drops them from the key.
  for (;;) {
    if (stored.size() >= 2 && stored[1] == u':' && !IsSeparator(stored[0])) {
      stored.remove_prefix(2);
    } else if (!stored.empty() && IsSeparator(stored[0])) {
      stored.remove_prefix(1);
    } else {
      break;
    }
  }
  size_t start = 0;
  while (start <= stored.size()) {
    size_t end = start;
    while (end < stored.size() && !IsSeparator(stored[end])) ++end;
    const std::u16string_view step = stored.substr(start, end - start);
    if (step == u"..") {
      if (!path.components.empty()) path.components.pop_back();
    } else if (!step.empty() && step != u".") {
      path.components.emplace_back(step);
    }
    start = end + 1;
  }
  return path;
}

std::u16string JoinedPath(const std::vector<std::u16string>& components) {
  std::u16string joined;
  for (const std::u16string& component : components) {
    if (!joined.empty()) joined += u'/';
    joined += component;
  }
  return joined;
}

bool MatchesPattern(std::u16string_view pattern, std::u16string_view text, bool caseless) {
  // Iterative matching with one point to return to: the last '*' and the
  // text position it has taken up to.
  size_t p = 0;
  size_t t = 0;
  size_t starP = std::u16string_view::npos;
  size_t starT = 0;
  while (t < text.size()) {
    bool step = false;
    size_t nextP = p + 1;
    if (p < pattern.size()) {
      const char16_t c = pattern[p];
      if (c == u'*') {
        starP = p++;
        starT = t;
        continue;
      }
      if (c == u'?') {
        step = true;
      } else if (c == u'[') {
        const bool negated = p + 1 < pattern.size() && (pattern[p + 1] == u'!' || pattern[p + 1] == u'^');
        size_t end = 0;
        const size_t first = p + 1 + (negated ? 1 : 0);
        // Caseless, a letter is in the set when either of its cases is.
        bool in = InSet(pattern, first, text[t], end);
        if (caseless && !in) {
          in = InSet(pattern, first, AsciiLower(text[t]), end) || InSet(pattern, first, AsciiUpper(text[t]), end);
        }
        if (end == std::u16string_view::npos) {
          step = text[t] == u'[';  // not closed: an ordinary '['
        } else {
          step = in != negated;
          nextP = end + 1;
        }
      } else if (c == u'\\' && p + 1 < pattern.size()) {
        step = SameCharacter(pattern[p + 1], text[t], caseless);
        nextP = p + 2;
      } else {
        step = SameCharacter(c, text[t], caseless);
      }
    }
    if (step) {
      p = nextP;
      ++t;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

}  // namespace tvhinfo
