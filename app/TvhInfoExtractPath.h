// Where tvhinfo extract puts an item, and which items a NAME selects: pure
// functions of the names, so that they can be checked with tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvhinfo {

// An item's place under the target directory, as path components.
struct ItemPath {
  std::vector<std::u16string> components;  // empty: the directory itself
  bool directory = false;                  // the name ends with a separator
};

// Cleans a stored name (decoded as the text output shows it, bytes that are
// not UTF-8 as lone surrogates) into a path that cannot leave the target
// directory: '/' and '\' both separate; drive prefixes ("C:") and leading
// separators go, as the walk drops them; empty and "." steps go; a ".."
// step takes back the step before it and never climbs above the top
// ("a/../../b" is "b"). Nothing else changes: whether a component is a name
// the system can take is for the platform to say.
ItemPath CleanItemPath(std::u16string_view stored);

// The components joined with '/'.
std::u16string JoinedPath(const std::vector<std::u16string>& components);

// Whether `pattern` matches all of `text`, as a shell matches a file name,
// except that '/' is an ordinary character: '*' any run of characters, '?'
// one character, "[...]" one of a set ("[a-z]", "[!0-9]" or "[^0-9]" for
// one outside it; ']' first stands for itself), '\' takes the next
// character as it is. A set that is not closed is an ordinary '['. With
// `caseless` the ASCII letters match in either case (as keys fold them;
// other letters keep their case).
bool MatchesPattern(std::u16string_view pattern, std::u16string_view text, bool caseless = false);

}  // namespace tvhinfo
