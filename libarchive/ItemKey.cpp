/*
 * Builds the keys under which a caller's name may stand in the entry map. The first key is the
 * name as given, cut at its first NUL and ASCII-lower-cased. The second is the name as the walk
 * would have keyed it. WalkedKey gives that form by converting a fixed-size stored name and
 * lower-casing it.
 */
#include "libarchive/ItemKey.h"

#include <algorithm>
#include <cstring>

#include "platform/Text.h"
#include "zip/ItemConversion.h"

namespace morvanelib {

std::vector<std::u16string> ItemKeys(std::u16string_view name) {
  std::vector<std::u16string> keys;
  // If there is no NUL, find returns npos, so min keeps the whole name.
  std::u16string& given = keys.emplace_back(name.substr(0, std::min(name.find(u'\0'), name.size())));
  platform::AsciiLowerCase(given);

  // The walk reads at most kItemNameSize bytes of a name, zero-terminated
  // when it is shorter.
  const std::string utf8 = platform::Utf16ToUtf8(name);
  // The zero-filled buffer ends a shorter name with zeros. A longer name is cut at kItemNameSize
  // bytes, as the walk cuts it.
  unsigned char stored[kItemNameSize] = {};
  std::memcpy(stored, utf8.data(), std::min<size_t>(utf8.size(), kItemNameSize));
  std::u16string walked = WalkedKey(stored);
  // The second key is added only when it differs, so a lookup never tries the same key twice.
  if (walked != keys.front()) keys.push_back(std::move(walked));
  return keys;
}

std::vector<std::u16string> ItemKeysUtf8(std::string_view name) {
  std::vector<std::u16string> keys;
  std::u16string& given = keys.emplace_back(platform::Wtf8ToUtf16(name.substr(0, std::min(name.find('\0'), name.size()))));
  platform::AsciiLowerCase(given);
  unsigned char stored[kItemNameSize] = {};
  std::memcpy(stored, name.data(), std::min<size_t>(name.size(), kItemNameSize));
  std::u16string walked = WalkedKey(stored);
  if (walked != keys.front()) keys.push_back(std::move(walked));
  return keys;
}

std::u16string WalkedKey(const unsigned char* stored) {
  char16_t converted[kItemNameSize];
  ConvertItemName(stored, converted);
  // The converted name may fill every unit with no NUL, so the count is bounded by kItemNameSize.
  std::u16string key(converted, platform::UnitsBeforeNul(converted, kItemNameSize));
  platform::AsciiLowerCase(key);
  return key;
}

}  // namespace morvanelib
