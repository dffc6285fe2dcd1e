#include "platform/Text.h"

namespace morvanelib::platform {

void AsciiLowerCase(std::u16string& text) {
  for (char16_t& c : text) c = AsciiLower(c);
}

}  // namespace morvanelib::platform
