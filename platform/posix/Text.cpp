/*
 * Text conversions on POSIX: UTF-8 is decoded lossily or with escapes, ANSI text is read as
 * Windows-1252, and names pass through unchanged.
 */
#include "platform/Text.h"

#include "platform/common/Unicode.h"

namespace morvanelib::platform {

size_t Utf8ToUtf16(std::string_view bytes, char16_t* out) { return detail::DecodeUtf8Lossy(bytes, out); }

std::u16string AnsiToUtf16(std::string_view bytes) { return detail::DecodeWindows1252(bytes); }

// A backslash is an ordinary name character here.
bool IsPathSeparator(char16_t c) { return c == u'/'; }

std::u16string_view NameAsOpened(std::u16string_view name) { return name; }

std::u16string PathFromBytes(std::string_view bytes) { return detail::DecodeUtf8Escaped(bytes); }

std::string PathToBytes(std::u16string_view path) { return Utf16ToUtf8(path); }

}  // namespace morvanelib::platform
