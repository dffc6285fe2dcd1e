/*
 * Turns the text the tool prints from its raw forms: UTF-16 names, archive-stored name bytes, file
 * times, attribute bits and 32-bit values. ForEachCodePoint splits UTF-16 into code points and
 * flags lone surrogates. IsUnshowable scans the sorted range table to decide which of those code
 * points force quoting and escaping in AppendName. AppendStoredName passes plain ASCII straight
 * through and otherwise converts the bytes and hands them to AppendName. ToWtf8 and FromWtf8 are a
 * pair: the second decodes what the first writes, lone surrogates included.
 */
#include "app/TvhInfoText.h"

#include <cstdio>

#include "platform/Text.h"

namespace tvhinfo {
namespace {

// The format characters (Cf) of Unicode 15, with the line and paragraph
// separators U+2028 and U+2029 folded into the run before U+202A.
constexpr struct {
  // Both bounds are inclusive. The rows ascend and never overlap, and IsUnshowable's early exit
  // depends on that order.
  uint32_t first;
  uint32_t last;
} kFormatRanges[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// Space through '~'; DEL (0x7F) is excluded.
bool PlainAscii(char16_t c) { return c >= 0x20 && c < 0x7F; }

// Quoted text always starts with '"': a name that starts with one is quoted
// too, so that the two never look alike.
bool StartsLikeQuoted(std::u16string_view name) { return !name.empty() && name.front() == u'"'; }

}  // namespace

void AppendHex(std::string& out, uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Starts at the highest requested digit. For example, value 0x1B with 2 digits gives shift 4
  // ('1'), then shift 0 ('b'). Bits above the requested digits are dropped, and missing digits
  // come out as '0'.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

bool IsUnshowable(uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  // The table's first row starts at U+00AD, so nothing below it is unshowable, and most Latin text
  // skips the scan.
  if (cp < 0xAD) return false;
  for (const auto& range : kFormatRanges) {
    // Because the rows ascend, a code point below this row's start falls in a gap. For example,
    // U+0610 passes the row 0600..0605 and stops here at 061C.
    if (cp < range.first) return false;
    if (cp <= range.last) return true;
  }
  return false;
}

std::string ToWtf8(std::u16string_view text) {
  std::string out;
  // The lone flag is not needed: a surrogate code unit goes to AppendUtf8 as a code point like any
  // other.
  ForEachCodePoint(text, [&](uint32_t cp, bool) { morvanelib::platform::AppendUtf8(out, cp); });
  return out;
}

std::u16string FromWtf8(std::string_view bytes) {
  // Only ever fed what ToWtf8 produced (via the argument parser), so the
  // input is well-formed; a stray byte is taken as U+FFFD all the same.
  std::u16string out;
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // A continuation byte (0x80..0xBF) as lead gets length 0 and so fails below. Lead bytes from
    // 0xF8 upward are treated as four-byte leads.
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    bool ok = length > 0 && i + length <= bytes.size();
    uint32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (size_t k = 1; ok && k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      ok = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    // A bad sequence consumes only its first byte, so decoding picks up again at the next one. For
    // example, "\x80A" gives U+FFFD, then 'A'.
    if (!ok || cp > 0x10FFFF) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    // Splits into a surrogate pair. For example, U+1F600: 0xF600 >> 10 = 0x3D gives 0xD83D, and
    // 0xF600 & 0x3FF = 0x200 gives 0xDE00.
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      // A surrogate decoded from a three-byte sequence lands here as a single code unit, which
      // restores the lone surrogate ToWtf8 wrote.
      out += static_cast<char16_t>(cp);
    }
    i += length;
  }
  return out;
}

void AppendName(std::string& out, std::u16string_view name) {
  size_t plain = 0;
  while (plain < name.size() && PlainAscii(name[plain])) ++plain;
  // Fast path: the name is non-empty, entirely printable ASCII, and does not start with '"', so
  // its code units are copied as bytes.
  if (plain == name.size() && !name.empty() && !StartsLikeQuoted(name)) {
    for (const char16_t c : name) out += static_cast<char>(c);  // ASCII
    return;
  }
  // Other non-ASCII text needs no quotes: only what must be escaped does.
  bool quote = name.empty() || StartsLikeQuoted(name);
  // Quoting is forced by an empty name, a leading '"', any lone surrogate, or any unshowable code
  // point.
  ForEachCodePoint(name, [&](uint32_t cp, bool lone) { quote = quote || lone || IsUnshowable(cp); });
  if (!quote) {
    // Unquoted non-ASCII text goes out as UTF-8, with '\' and '"' unescaped, just like the ASCII
    // path.
    ForEachCodePoint(name, [&](uint32_t cp, bool) { morvanelib::platform::AppendUtf8(out, cp); });
    return;
  }
  out += '"';
  ForEachCodePoint(name, [&](uint32_t cp, bool lone) {
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (lone || (cp >= 0x80 && IsUnshowable(cp))) {
      out += cp > 0xFFFF ? "\\U" : "\\u";
      AppendHex(out, cp, cp > 0xFFFF ? 8 : 4);
    } else if (IsUnshowable(cp)) {
      switch (cp) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case 0x1B: out += "\\e"; break;
        default:
          // For example, BEL (0x07) becomes \x07 and DEL becomes \x7f.
          out += "\\x";
          AppendHex(out, cp, 2);
      }
    } else {
      morvanelib::platform::AppendUtf8(out, cp);
    }
  });
  out += '"';
}

std::string NameText(std::u16string_view name) {
  std::string out;
  AppendName(out, name);
  return out;
}

void AppendStoredName(std::string& out, std::string_view stored) {
  // This is the same test as AppendName's fast path, so both paths print a plain name identically.
  bool plain = !stored.empty() && stored.front() != '"';
  for (const char c : stored) {
    if (!PlainAscii(static_cast<unsigned char>(c))) {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += stored;
  } else {
    AppendName(out, morvanelib::platform::Utf8ToUtf16KeepingBytes(stored));
  }
}

std::string StoredNameText(std::string_view stored) {
  std::string out;
  AppendStoredName(out, stored);
  return out;
}

std::string FileTimeToIso(morvanelib::platform::FileTime time) {
  constexpr uint64_t kTicksPerSecond = 10'000'000;
  // The part below one second in 100-ns ticks. Ticks ending in 1234567 give ".1234567".
  const uint64_t fraction = time.Ticks() % kTicksPerSecond;
  const morvanelib::platform::SystemTime t = morvanelib::platform::FileTimeToSystemTime(time);

  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned{t.year}, unsigned{t.month},
                unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
  std::string out = text;
  if (fraction != 0) {
    // %07u keeps leading zeros, so a fraction of 5 ticks gives ".0000005".
    std::snprintf(text, sizeof text, ".%07u", static_cast<unsigned>(fraction));
    out += text;
  }
  return out + "Z";
}

std::string AttributeLetters(uint32_t attributes) {
  static constexpr struct {
    uint32_t bit;
    char letter;
  } kLetters[] = {{0x1, 'R'}, {0x2, 'H'}, {0x4, 'S'}, {0x10, 'D'}, {0x20, 'A'}};
  std::string out;
  // Table order sets the output order. For example, 0x21 gives "RA".
  for (const auto& [bit, letter] : kLetters) {
    if (attributes & bit) out += letter;
  }
  return out;
}

std::string Hex32(uint32_t value) {
  char text[16];
  // Always eight lower-case digits, zero-padded.
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

}  // namespace tvhinfo
