// Conversions of narrow text to UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvanelib::platform {

// UTF-8 to UTF-16 without failing: every ill-formed sequence becomes one
// U+FFFD per maximal subpart (the Unicode practice), the same on every
// platform. Embedded NUL bytes are converted like any other character.
// Writes into `out`, which must hold bytes.size() units (UTF-16 never needs
// more units than UTF-8 has bytes), and returns the number of units written.
size_t Utf8ToUtf16(std::string_view bytes, char16_t* out);

inline std::u16string Utf8ToUtf16(std::string_view bytes) {
  std::u16string text(bytes.size(), u'\0');
  text.resize(Utf8ToUtf16(bytes, text.data()));
  return text;
}

// Appends one code point as UTF-8; a lone surrogate (U+D800 to U+DFFF) is
// encoded as its three bytes, as in WTF-8.
void AppendUtf8(std::string& out, uint32_t codePoint);

// UTF-16 to UTF-8. A lone surrogate U+DC80 to U+DCFF (how a POSIX argument
// byte that is not UTF-8 arrives) becomes that byte again, so a name typed on
// the command line gives back the bytes that were typed; any other lone
// surrogate becomes its own three-byte sequence.
std::string Utf16ToUtf8(std::u16string_view text);

// Bytes that are UTF-8 where they are well-formed (a ZIP item's name as the
// archive stores it) to UTF-16 without losing one: each byte that is not
// part of a well-formed sequence becomes the lone surrogate U+DC00 + byte
// (U+DC80 to U+DCFF), the same on every platform.
std::u16string Utf8ToUtf16KeepingBytes(std::string_view bytes);

// UTF-16 to WTF-8 and back: UTF-8 in which a lone surrogate is written as
// its own three bytes, so that every UTF-16 text, well-formed or not, has a
// narrow form that gives it back. Ill-formed input becomes U+FFFD per
// maximal subpart.
std::string Utf16ToWtf8(std::u16string_view text);
std::u16string Wtf8ToUtf16(std::string_view bytes);

// A path that a library caller gives as narrow text, taken as the programs
// take their arguments: on POSIX any bytes (those that are not UTF-8 travel
// as lone surrogates and reach the file system unchanged); on Windows UTF-8
// (WTF-8 for names that hold a lone surrogate).
std::u16string PathFromBytes(std::string_view bytes);
// The bytes that PathFromBytes takes back into `path`, for a path that came
// from it (as every command-line argument does).
std::string PathToBytes(std::u16string_view path);
// The native string of a std::filesystem::path: bytes as above, or wide
// units (UTF-16 on Windows).
std::u16string PathFromNative(const std::string& native);
std::u16string PathFromNative(const std::wstring& native);

// The system's ANSI code page to UTF-16: the active code page on Windows,
// Windows-1252 elsewhere (its five unassigned bytes map to U+0081, U+008D,
// U+008F, U+0090 and U+009D).
std::u16string AnsiToUtf16(std::string_view bytes);

// ASCII-only lower-casing: A to Z become a to z, every other code unit stays.
// Branch-free, so that loops over many units vectorise.
inline char16_t AsciiLower(char16_t c) {
  return static_cast<char16_t>(c + ((static_cast<char16_t>(c - u'A') < 26) << 5));
}
void AsciiLowerCase(std::u16string& text);

// The number of units before the first NUL among text[0, limit), or limit
// when there is none.
size_t UnitsBeforeNul(const char16_t* text, size_t limit);

// True for the characters that end a directory part of a path: '/' on POSIX;
// '/', '\' and ':' on Windows.
bool IsPathSeparator(char16_t c);

// The file name that the system opens for `name` (one path component):
// Windows ignores trailing spaces and dots, so "x.tvh. " opens x.tvh; POSIX
// takes every name as it stands.
std::u16string_view NameAsOpened(std::u16string_view name);

}  // namespace morvanelib::platform

namespace morvanelib::platform {

// The narrow string tokenizer: skips any separators at `position`, returns
// the characters up to the next separator or the end, and moves `position`
// behind them. When only separators or nothing remain it returns an empty
// field and leaves `position` at the end.
inline std::string_view Tokenize(std::string_view text, std::string_view separators, size_t& position) {
  size_t start = text.find_first_not_of(separators, position);
  if (start == std::string_view::npos) {
    position = text.size();
    return {};
  }
  size_t stop = text.find_first_of(separators, start);
  if (stop == std::string_view::npos) stop = text.size();
  position = stop;
  return text.substr(start, stop - start);
}

}  // namespace morvanelib::platform
