#include "platform/Text.h"

namespace morvanelib::platform {

void AsciiLowerCase(std::u16string& text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
  }
}

}  // namespace morvanelib::platform
