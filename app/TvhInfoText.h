// Text conversions of tvhinfo: UTF-16 names and paths to narrow text, file
// times to ISO-8601, attribute bits to letters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Time.h"

namespace tvhinfo {

// Calls emit(codePoint, isLoneSurrogate) for each code point of `text`: a
// surrogate pair is one code point; any other surrogate is passed alone, as
// its own code unit.
template <typename Emit>
void ForEachCodePoint(std::u16string_view text, Emit emit) {
  const size_t size = text.size();
  for (size_t i = 0; i < size; ++i) {
    const char16_t c = text[i];
    if (c < 0xD800 || c > 0xDFFF) {
      emit(uint32_t{c}, false);
    } else if (c <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      emit(0x10000 + ((uint32_t{c} - 0xD800) << 10) + (text[i + 1] - 0xDC00u), false);
      ++i;
    } else {
      emit(uint32_t{c}, true);
    }
  }
}

// Appends the low `digits` hex digits of `value`, lower-case.
void AppendHex(std::string& out, uint32_t value, int digits);

// True for the code points a terminal does not simply show: C0 controls,
// DEL, C1 controls (U+0080..U+009F), the line and paragraph separators, and
// the format characters (Unicode category Cf: the bidirectional controls
// U+202A..U+202E and U+2066..U+2069, zero-width characters, U+FEFF, tags,
// ...), which can reorder text or hide it.
bool IsUnshowable(uint32_t codePoint);

// UTF-16 to "generalised UTF-8": well-formed text as UTF-8, each lone
// surrogate as its own three-byte sequence (ED A0..BF xx). The mapping is
// one to one, so FromWtf8 gives back exactly the code units that went in;
// arguments travel through the narrow-string argument parser this way.
std::string ToWtf8(std::u16string_view text);
std::u16string FromWtf8(std::string_view bytes);

// A name or path as the text output shows it, so that no name can move the
// cursor, recolour the terminal or pass for other output. A name of
// printable characters is shown as it is, '\' and '"' included (a path is
// shown as it was typed), unless it starts with '"'. Any other (the empty
// name, one with a character that is not printable, one that starts with
// '"') is shown in double quotes, with C-style escapes:
//   \" \\                       the characters themselves
//   \t \n \r \e                 TAB, LF, CR, ESC
//   \xNN                        any other C0 control, and DEL
//   \uNNNN                      C1 controls, format characters and line
//                               separators, and lone surrogates (a POSIX
//                               path byte that is not UTF-8 is one: \udce9)
//   \UNNNNNNNN                  format characters past U+FFFF
// with exactly as many lower-case hex digits as shown.
void AppendName(std::string& out, std::u16string_view name);
std::string NameText(std::u16string_view name);

// A name as the archive stores it (its bytes; those that are not UTF-8 as
// lone surrogates, \udcXX), shown as AppendName shows names. Plain ASCII
// names, most of them, go out as they are, without a conversion.
void AppendStoredName(std::string& out, std::string_view stored);
std::string StoredNameText(std::string_view stored);

// "2020-05-17T12:30:04Z", with seven digits of fraction when the time has
// any; a file time counts 100-nanosecond steps from 1601-01-01 UTC.
std::string FileTimeToIso(morvanelib::platform::FileTime time);

// The Windows attribute bits that items carry, as letters in the order
// R H S D A; bits without a letter are left out (the hex form shows them).
std::string AttributeLetters(uint32_t attributes);

// "0x0000abcd".
std::string Hex32(uint32_t value);

}  // namespace tvhinfo
