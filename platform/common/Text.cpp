#include "platform/Text.h"

#include <algorithm>

#include "platform/common/Unicode.h"

namespace morvanelib::platform {

std::string Utf16ToUtf8(std::u16string_view text) { return detail::EncodeUtf8Escaped(text); }

void AsciiLowerCase(std::u16string& text) {
  for (char16_t& c : text) c = AsciiLower(c);
}

size_t UnitsBeforeNul(const char16_t* text, size_t limit) {
  return static_cast<size_t>(std::find(text, text + limit, u'\0') - text);
}

}  // namespace morvanelib::platform
