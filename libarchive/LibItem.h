// One item of an item-table package, and the parsing of its table record.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/CountedString.h"

namespace morvanelib {

struct LibItem {
  platform::CountedString name;  // null when the record has no name
  int32_t number1 = 0;
  int32_t number2 = 0;
};

// Parses one record "name;number1;number2": fields split at ';' with empty
// fields skipped, numbers read as "%d" (saturating outside 32 bits), a number
// that does not read stopping the parse. Always yields an item.
LibItem ParseLibItem(std::string_view record);

// Reads a decimal integer the way "%d" does: white space skipped, an optional
// sign, then digits up to the first other character. Values outside the
// signed 32-bit range saturate. Empty when there is no digit.
std::optional<int32_t> ScanDecimal(std::string_view text);

}  // namespace morvanelib
