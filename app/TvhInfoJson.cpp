#include "app/TvhInfoJson.h"

#include <cstdio>

#include "app/TvhInfoText.h"

namespace tvhinfo {
namespace {

constexpr char16_t kMarker = u'\uFDD0';
constexpr std::string_view kMarkerUtf8 = "\xEF\xB7\x90";

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

std::string JsonText(std::u16string_view text) {
  std::string out;
  size_t runStart = 0;
  // Runs of well-formed text go through the ordinary conversion.
  auto flush = [&](size_t end) { out += ToWtf8(text.substr(runStart, end - runStart)); };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;  // a pair
      continue;
    }
    if (c != kMarker && !IsSurrogate(c)) continue;
    flush(i);
    out += kMarkerUtf8;
    if (c == kMarker) {
      out += kMarkerUtf8;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(c));
      out += hex;
    }
    runStart = i + 1;
  }
  flush(text.size());
  return out;
}

std::string DumpJson(const Json& document) {
  const std::string dumped = document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  std::string out;
  out.reserve(dumped.size() + 1);
  size_t from = 0;
  for (size_t at = dumped.find(kMarkerUtf8); at != std::string::npos; at = dumped.find(kMarkerUtf8, from)) {
    out.append(dumped, from, at - from);
    const size_t after = at + kMarkerUtf8.size();
    if (dumped.compare(after, kMarkerUtf8.size(), kMarkerUtf8) == 0) {
      out += kMarkerUtf8;
      from = after + kMarkerUtf8.size();
    } else {
      out += "\\u";
      out.append(dumped, after, 4);
      from = after + 4;
    }
  }
  out.append(dumped, from, std::string::npos);
  out += '\n';
  return out;
}

}  // namespace tvhinfo
