// JSON output of tvhinfo. Documents are built with nlohmann::ordered_json;
// every string that comes from UTF-16 goes in through JsonText and the
// document comes out through DumpJson.
//
// Why a marker: nlohmann keeps strings as UTF-8 and refuses (or replaces)
// anything else, but an index file or a ZIP name may hold a lone surrogate,
// which JSON can carry only as a "\udXXX" escape. JsonText therefore writes
// a lone surrogate as the noncharacter U+FDD0 followed by its four hex
// digits, and a real U+FDD0 as two of them; DumpJson lets nlohmann do all the
// escaping (it passes U+FDD0 through as raw UTF-8) and then turns each marker
// back: a doubled one into U+FDD0, the other into the "\udXXX" escape. Since
// every marker in the output was put there by JsonText, the rewrite cannot
// meet one that means anything else.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tvhinfo {

using Json = nlohmann::ordered_json;

std::string JsonText(std::u16string_view text);

// The document, indented by two, with a final line feed.
std::string DumpJson(const Json& document);

}  // namespace tvhinfo
