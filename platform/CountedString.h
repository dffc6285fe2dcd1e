// A counted, immutable UTF-16 string shared by reference count: copies share
// one text, the last copy frees it. A null string is distinct from an empty
// one.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/Text.h"

namespace morvanelib::platform {

class CountedString {
 public:
  CountedString() = default;  // null

  // A copy of `text` up to its first NUL; a null pointer gives a null string.
  static CountedString FromWide(const char16_t* text) {
    return text ? FromWide(std::u16string_view(text)) : CountedString();
  }
  static CountedString FromWide(std::u16string_view text) {
    const size_t nul = text.find(u'\0');
    if (nul != std::u16string_view::npos) text = text.substr(0, nul);
    return CountedString(std::make_shared<const std::u16string>(text));
  }

  // Narrow text in the system's ANSI code page.
  static CountedString FromAnsi(std::string_view text) {
    return CountedString(std::make_shared<const std::u16string>(AnsiToUtf16(text)));
  }

  bool IsNull() const { return text_ == nullptr; }
  std::u16string_view View() const { return text_ ? std::u16string_view(*text_) : std::u16string_view(); }
  // The zero-terminated text, or null for a null string.
  const char16_t* CStr() const { return text_ ? text_->c_str() : nullptr; }

 private:
  explicit CountedString(std::shared_ptr<const std::u16string> text) : text_(std::move(text)) {}

  std::shared_ptr<const std::u16string> text_;
};

}  // namespace morvanelib::platform
