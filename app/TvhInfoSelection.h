// Which entries of a package the NAME patterns and the -x exclusions of a
// command select (ls, test, extract, cat), as unzip and zipinfo select
// them; and the words for a pattern that selects nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvhinfo {

// What the command line asks for.
struct SelectionOptions {
  // Shell-style patterns (see MatchesPattern); none: every entry.
  std::vector<std::u16string> patterns;
  // Entries that one of these matches are left out, whatever `patterns`
  // say. An exclusion that matches nothing is no failure.
  std::vector<std::u16string> exclusions;
  bool caseless = false;  // -C: ASCII letters match in either case
};

// The selection over the entries of one package: it remembers which
// patterns have matched.
class ItemSelection {
 public:
  explicit ItemSelection(const SelectionOptions& options);

  // True when every entry is selected: no patterns, no exclusions.
  bool All() const { return options_.patterns.empty() && options_.exclusions.empty(); }

  // Whether the entry whose stored name is `stored` (decoded, bytes that are
  // not UTF-8 as lone surrogates) and whose cleaned path is `path` (see
  // CleanItemPath) is selected: a pattern matches either. A pattern counts
  // as matched even when an exclusion then drops the entry.
  bool Selects(std::u16string_view stored, std::u16string_view path);
  // The same, the path cleaned here.
  bool Selects(std::u16string_view stored);

  // The patterns that have matched no entry, in the order given.
  std::vector<std::u16string> Unmatched() const;

 private:
  SelectionOptions options_;
  std::vector<bool> matched_;
};

// "no item matches", and, when `pattern` names a file, how to give several
// packages instead (a user of `ls a.zip b.zip` meets this).
std::string NoMatchText(const std::u16string& pattern);

}  // namespace tvhinfo
