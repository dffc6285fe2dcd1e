/*
 * Matches entries against the command's patterns and exclusions, remembering across calls which
 * patterns have matched so that Unmatched can list the rest afterwards.
 */
#include "app/TvhInfoSelection.h"

#include "app/TvhInfoExtractPath.h"
#include "platform/FileSystem.h"

namespace tvhinfo {

ItemSelection::ItemSelection(const SelectionOptions& options)
    : options_(options), matched_(options.patterns.size(), false) {}

bool ItemSelection::Selects(std::u16string_view stored, std::u16string_view path) {
  const auto matches = [&](const std::u16string& pattern) {
    return MatchesPattern(pattern, stored, options_.caseless) || MatchesPattern(pattern, path, options_.caseless);
  };
  bool wanted = options_.patterns.empty();
  // Every pattern is tried, not just up to the first match, so each one that matches is marked:
  // a.txt marks both *.txt and a*.
  for (size_t p = 0; p < options_.patterns.size(); ++p) {
    if (matches(options_.patterns[p])) {
      matched_[p] = true;
      wanted = true;
    }
  }
  // Exclusions are checked only after the marking, so a pattern still counts as matched when its
  // entry is then excluded.
  if (!wanted) return false;
  for (const std::u16string& exclusion : options_.exclusions) {
    if (matches(exclusion)) return false;
  }
  return true;
}

bool ItemSelection::Selects(std::u16string_view stored) {
  if (All()) return true;
  return Selects(stored, JoinedPath(CleanItemPath(stored).components));
}

std::vector<std::u16string> ItemSelection::Unmatched() const {
  std::vector<std::u16string> unmatched;
  for (size_t p = 0; p < matched_.size(); ++p) {
    if (!matched_[p]) unmatched.push_back(options_.patterns[p]);
  }
  return unmatched;
}

std::string NoMatchText(const std::u16string& pattern) {
  std::string text = "no item matches";
  // An identity means something exists at that path, so the hint is added only when the pattern
  // names an existing file.
  if (morvanelib::platform::SystemFileSystem().Identify(pattern)) {
    text += " (it names a file: give several packages after --packages)";
  }
  return text;
}

}  // namespace tvhinfo
