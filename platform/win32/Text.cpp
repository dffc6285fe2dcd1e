#include "platform/Text.h"

#include <algorithm>
#include <climits>

#include "platform/common/Unicode.h"
#include "platform/win32/Win32.h"

namespace morvanelib::platform {
namespace {

// One MultiByteToWideChar conversion of the whole input; false when the
// system refuses it (for MB_ERR_INVALID_CHARS: the input is ill-formed).
bool Convert(UINT codePage, DWORD flags, std::string_view bytes, std::u16string& out) {
  out.clear();
  if (bytes.empty()) return true;
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return false;
  const int inLength = static_cast<int>(bytes.size());
  const int needed = ::MultiByteToWideChar(codePage, flags, bytes.data(), inLength, nullptr, 0);
  if (needed <= 0) return false;
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  const int written = ::MultiByteToWideChar(codePage, flags, bytes.data(), inLength, wide.data(), needed);
  if (written <= 0) return false;
  out.assign(wide.begin(), wide.begin() + written);
  return true;
}

}  // namespace

// Well-formed input takes the system conversion. For ill-formed input the
// system's replacement rules have differed between Windows versions, so the
// shared decoder decides: names come out the same on every platform.
size_t Utf8ToUtf16(std::string_view bytes, char16_t* out) {
  if (bytes.empty()) return 0;
  if (bytes.size() <= static_cast<size_t>(INT_MAX)) {
    // UTF-16 never needs more units than UTF-8 has bytes, so one call does.
    std::wstring wide(bytes.size(), L'\0');
    const int length = static_cast<int>(bytes.size());
    const int written =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), length, wide.data(), length);
    if (written > 0) {
      std::copy(wide.begin(), wide.begin() + written, out);
      return static_cast<size_t>(written);
    }
  }
  return detail::DecodeUtf8Lossy(bytes, out);
}

std::u16string AnsiToUtf16(std::string_view bytes) {
  std::u16string out;
  if (Convert(CP_ACP, 0, bytes, out)) return out;
  // Without flags the conversion fails only on resources; the Latin table
  // still gives every byte a character.
  return detail::DecodeWindows1252(bytes);
}

bool IsPathSeparator(char16_t c) { return c == u'/' || c == u'\\' || c == u':'; }

std::u16string_view NameAsOpened(std::u16string_view name) {
  const size_t last = name.find_last_not_of(u" .");
  return name.substr(0, last == std::u16string_view::npos ? 0 : last + 1);
}

std::u16string PathFromBytes(std::string_view bytes) { return detail::DecodeWtf8(bytes); }

std::string PathToBytes(std::u16string_view path) { return Utf16ToWtf8(path); }

}  // namespace morvanelib::platform

namespace morvanelib::platform::win32 {

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string wide;
  if (length > 0 && text != nullptr) wide.assign(reinterpret_cast<const char16_t*>(text), length);
  if (text != nullptr) ::LocalFree(text);
  while (!wide.empty() && (wide.back() == u'\n' || wide.back() == u'\r' || wide.back() == u'.')) wide.pop_back();
  if (wide.empty()) return "Windows error " + std::to_string(code);
  return Utf16ToUtf8(wide);
}

}  // namespace morvanelib::platform::win32
