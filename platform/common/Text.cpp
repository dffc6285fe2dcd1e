/*
 * Public text conversions: the UTF-8, escaped-byte and WTF-8 forms forward to the shared codecs,
 * and native paths become UTF-16.
 */
#include "platform/Text.h"

#include <algorithm>
#include <cstdint>

#include "platform/common/Unicode.h"

namespace morvanelib::platform {

std::string Utf16ToUtf8(std::u16string_view text) { return detail::EncodeUtf8Escaped(text); }

std::u16string Utf8ToUtf16KeepingBytes(std::string_view bytes) { return detail::DecodeUtf8Escaped(bytes); }

std::string Utf16ToWtf8(std::u16string_view text) { return detail::EncodeWtf8(text); }

std::u16string Wtf8ToUtf16(std::string_view bytes) { return detail::DecodeWtf8(bytes); }

std::u16string PathFromNative(const std::string& native) { return PathFromBytes(native); }

// A wide unit below 0x10000 is copied as is; up to 0x10FFFF it becomes a surrogate pair, e.g.
// 0x1F600 gives 0xD83D 0xDE00; anything larger becomes U+FFFD.
std::u16string PathFromNative(const std::wstring& native) {
  std::u16string path;
  path.reserve(native.size());
  for (const wchar_t unit : native) {
    const auto value = static_cast<uint32_t>(unit);
    if (value < 0x10000) {
      path.push_back(static_cast<char16_t>(value));
    } else if (value <= 0x10FFFF) {  // 32-bit wide characters
      path.push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
      path.push_back(static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
    } else {
      path.push_back(u'\xFFFD');
    }
  }
  return path;
}

void AsciiLowerCase(std::u16string& text) {
  for (char16_t& c : text) c = AsciiLower(c);
}

// Counts units before the first NUL, or returns `limit` when none lies within the first `limit`
// units.
size_t UnitsBeforeNul(const char16_t* text, size_t limit) {
  return static_cast<size_t>(std::find(text, text + limit, u'\0') - text);
}

}  // namespace morvanelib::platform
