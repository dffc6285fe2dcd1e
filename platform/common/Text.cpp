#include "platform/Text.h"

#include <cstdint>
#include <cstring>

#include "platform/common/Unicode.h"

namespace morvanelib::platform {

std::string Utf16ToUtf8(std::u16string_view text) { return detail::EncodeUtf8Escaped(text); }

void AsciiLowerCase(std::u16string& text) {
  for (char16_t& c : text) c = AsciiLower(c);
}

size_t UnitsBeforeNul(const char16_t* text, size_t limit) {
  // A 16-bit lane is zero exactly when subtracting 1 borrows into its high
  // bit while that bit was clear; lanes above a zero lane may misreport, so
  // the word with a hit is finished unit by unit.
  constexpr uint64_t kLaneOnes = 0x0001000100010001ull;
  constexpr uint64_t kLaneHighs = 0x8000800080008000ull;
  size_t i = 0;
  for (; i + 4 <= limit; i += 4) {
    uint64_t word;
    std::memcpy(&word, text + i, sizeof word);
    if (((word - kLaneOnes) & ~word & kLaneHighs) != 0) break;
  }
  for (; i < limit; ++i) {
    if (text[i] == u'\0') return i;
  }
  return limit;
}

}  // namespace morvanelib::platform
