// ParseLibItem on arbitrary records, compared with a plain reading: fields
// split at runs of ';', numbers read as strtol reads them, clamped to 32 bits.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "libarchive/LibItem.h"
#include "platform/Text.h"

using namespace fuzzsupport;

namespace {

// Drops empty fields, so a run of ';' acts as one separator and leading or trailing ones add
// nothing: ";;a;;7;" gives {"a", "7"}.
std::vector<std::string> Fields(std::string_view record) {
  std::vector<std::string> fields;
  std::string field;
  for (const char c : record) {
    if (c == ';') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  if (!field.empty()) fields.push_back(field);
  return fields;
}

std::optional<int32_t> Number(const std::string& field) {
  const char* start = field.c_str();  // strtol stops at an embedded NUL, as a digit scan does
  char* end = nullptr;
  errno = 0;
  // Text past the long long range saturates at its limits, and the clamps below then give
  // INT32_MIN or INT32_MAX: "99999999999" gives INT32_MAX.
  const long long value = std::strtoll(start, &end, 10);
  // No digits were read, as for an empty field or one such as "x1", so there is no number.
  if (end == start) return std::nullopt;
  if (value < INT32_MIN) return INT32_MIN;
  if (value > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view record(reinterpret_cast<const char*>(data), size);
  const morvanelib::LibItem item = morvanelib::ParseLibItem(record);

  const std::vector<std::string> fields = Fields(record);
  // An empty record, or one of only ';' characters, must give a null name and both numbers 0.
  if (fields.empty()) {
    Require(item.name.IsNull() && item.number1 == 0 && item.number2 == 0, "record without fields");
    return 0;
  }
  Require(!item.name.IsNull() && item.name.View() == morvanelib::platform::AnsiToUtf16(fields[0]), "name");
  const std::optional<int32_t> number1 = fields.size() > 1 ? Number(fields[1]) : std::nullopt;
  Require(item.number1 == number1.value_or(0), "number1");
  // The second number is compared only when the first one parsed: "n;x;5" expects both numbers to
  // be 0.
  const std::optional<int32_t> number2 = number1 && fields.size() > 2 ? Number(fields[2]) : std::nullopt;
  Require(item.number2 == number2.value_or(0), "number2");
  return 0;
}
