#include "platform/common/Unicode.h"

#include <cstdint>
#include <cstring>

#include "platform/Text.h"

namespace morvanelib::platform::detail {
namespace {

// Length of the well-formed sequence that starts with `lead` (0 when `lead`
// cannot start one) and the range allowed for its second byte.
struct LeadInfo {
  int length;
  unsigned char secondLow;
  unsigned char secondHigh;
};

// `surrogates`: WTF-8, in which a lone surrogate's three bytes are well-formed.
LeadInfo ClassifyLead(unsigned char lead, bool surrogates = false) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, static_cast<unsigned char>(surrogates ? 0xBF : 0x9F)};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

void AppendCodePoint(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes the well-formed sequence at `pos` into `cp` and returns its length;
// otherwise returns 0 and sets `subpart` to the length of the maximal
// subpart (at least 1) that stands for one ill-formed sequence.
size_t DecodeOne(std::string_view bytes, size_t pos, uint32_t& cp, size_t& subpart, bool surrogates = false) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const LeadInfo info = ClassifyLead(at(pos), surrogates);
  if (info.length == 1) {
    cp = at(pos);
    return 1;
  }
  subpart = 1;
  if (info.length == 0) return 0;
  cp = at(pos) & (0xFF >> (info.length + 1));
  for (int k = 1; k < info.length; ++k) {
    const size_t i = pos + k;
    if (i >= bytes.size()) return 0;
    const unsigned char low = k == 1 ? info.secondLow : 0x80;
    const unsigned char high = k == 1 ? info.secondHigh : 0xBF;
    if (at(i) < low || at(i) > high) return 0;
    cp = (cp << 6) | (at(i) & 0x3F);
    subpart = k + 1;
  }
  return info.length;
}

// UTF-16 to UTF-8, a surrogate pair as its code point and any other
// surrogate as its own three bytes, except that with `escapedBytes` a lone
// U+DC80..U+DCFF becomes the byte it stands for (DecodeUtf8Escaped's way).
std::string EncodeUnits(std::u16string_view text, bool escapedBytes) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (escapedBytes && cp >= 0xDC80 && cp <= 0xDCFF) {
      out.push_back(static_cast<char>(cp - 0xDC00));
      continue;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace

size_t DecodeUtf8Lossy(std::string_view bytes, char16_t* out) {
  // Most names are ASCII throughout: find how far, eight bytes at a time,
  // and widen that part in one loop that compilers vectorise.
  size_t ascii = 0;
  for (uint64_t chunk; bytes.size() - ascii >= 8; ascii += 8) {
    std::memcpy(&chunk, bytes.data() + ascii, 8);
    if ((chunk & 0x8080808080808080ull) != 0) break;
  }
  while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
  for (size_t i = 0; i < ascii; ++i) out[i] = static_cast<unsigned char>(bytes[i]);
  if (ascii == bytes.size()) return ascii;

  size_t written = ascii;
  for (size_t pos = ascii; pos < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) {
      out[written++] = lead;
      ++pos;
      continue;
    }
    uint32_t cp = 0;
    size_t subpart = 0;
    if (const size_t length = DecodeOne(bytes, pos, cp, subpart)) {
      if (cp < 0x10000) {
        out[written++] = static_cast<char16_t>(cp);
      } else {
        cp -= 0x10000;
        out[written++] = static_cast<char16_t>(0xD800 + (cp >> 10));
        out[written++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      }
      pos += length;
    } else {
      out[written++] = u'\xFFFD';
      pos += subpart;
    }
  }
  return written;
}

size_t Utf8CompletePrefix(std::string_view bytes) {
  const size_t size = bytes.size();
  for (size_t back = 1; back <= 3 && back <= size; ++back) {
    const size_t start = size - back;
    const unsigned char lead = static_cast<unsigned char>(bytes[start]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: its lead lies further back
    const LeadInfo info = ClassifyLead(lead);
    if (info.length <= static_cast<int>(back)) return size;  // whole, or no sequence starts here
    for (size_t i = start + 1; i < size; ++i) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      const unsigned char low = i == start + 1 ? info.secondLow : 0x80;
      const unsigned char high = i == start + 1 ? info.secondHigh : 0xBF;
      if (c < low || c > high) return size;  // already ill-formed
    }
    return start;
  }
  return size;
}

std::u16string DecodeUtf8Lossy(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');
  out.resize(DecodeUtf8Lossy(bytes, out.data()));
  return out;
}

std::u16string DecodeUtf8Escaped(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (size_t pos = 0; pos < bytes.size();) {
    uint32_t cp = 0;
    size_t subpart = 0;
    if (const size_t length = DecodeOne(bytes, pos, cp, subpart)) {
      AppendCodePoint(out, cp);
      pos += length;
    } else {
      out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[pos])));
      pos += 1;
    }
  }
  return out;
}

std::string EncodeUtf8Escaped(std::u16string_view text) { return EncodeUnits(text, /*escapedBytes=*/true); }

std::u16string DecodeWtf8(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (size_t pos = 0; pos < bytes.size();) {
    uint32_t cp = 0;
    size_t subpart = 0;
    if (const size_t length = DecodeOne(bytes, pos, cp, subpart, /*surrogates=*/true)) {
      AppendCodePoint(out, cp);
      pos += length;
    } else {
      out.push_back(u'\xFFFD');
      pos += subpart;
    }
  }
  return out;
}

std::string EncodeWtf8(std::u16string_view text) { return EncodeUnits(text, /*escapedBytes=*/false); }

std::u16string DecodeWindows1252(std::string_view bytes) {
  // 0x80 to 0x9F; the rest of the code page equals Latin-1.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::u16string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(b >= 0x80 && b <= 0x9F ? kHigh[b - 0x80] : static_cast<char16_t>(b));
  }
  return out;
}

}  // namespace morvanelib::platform::detail

namespace morvanelib::platform {

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace morvanelib::platform
