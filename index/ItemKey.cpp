#include "index/ItemKey.h"

#include <algorithm>
#include <cstring>

#include "platform/Text.h"
#include "zip/ItemConversion.h"

namespace morvanelib {
namespace {

// `given` is the name as given, already a key's form; `bytes` the name's
// bytes as an archive would store them.
ItemName KeysOf(std::u16string given, std::string_view bytes) {
  ItemName name;
  platform::AsciiLowerCase(given);
  // The walk reads at most kItemNameSize bytes of a name, zero-terminated
  // when it is shorter.
  unsigned char stored[kItemNameSize] = {};
  std::memcpy(stored, bytes.data(), std::min<size_t>(bytes.size(), kItemNameSize));
  std::u16string walked = WalkedKey(stored);
  // A name that fills what the walk reads may go on past it.
  if (std::min(bytes.find('\0'), bytes.size()) >= kItemNameSize) {
    name.whole = WholeName{given, WholeStoredKey(bytes)};
  }
  name.keys.push_back(std::move(given));
  if (walked != name.keys.front()) name.keys.push_back(std::move(walked));
  return name;
}

}  // namespace

ItemName ItemKeys(std::u16string_view name) {
  return KeysOf(std::u16string(name.substr(0, std::min(name.find(u'\0'), name.size()))),
                platform::Utf16ToUtf8(name));
}

ItemName ItemKeysUtf8(std::string_view name) {
  return KeysOf(platform::Wtf8ToUtf16(name.substr(0, std::min(name.find('\0'), name.size()))), name);
}

std::u16string WalkedKey(const unsigned char* stored) {
  char16_t converted[kItemNameSize];
  ConvertItemName(stored, converted);
  std::u16string key(converted, platform::UnitsBeforeNul(converted, kItemNameSize));
  platform::AsciiLowerCase(key);
  return key;
}

std::u16string WholeStoredKey(std::string_view stored) {
  std::u16string key = ConvertWholeItemName(stored);
  platform::AsciiLowerCase(key);
  return key;
}

}  // namespace morvanelib
