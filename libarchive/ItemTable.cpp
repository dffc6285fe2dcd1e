// The item-table route: a package whose last 30 bytes hold "tbl;" and the
// decimal offset T of a text table that runs from T to the end of the file.
// Records are separated by '|', fields by ';' (name;number1;number2).
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "libarchive/LibArchive.h"
#include "platform/InputFile.h"

namespace morvanelib {
namespace {

constexpr uint32_t kTrailerSize = 30;
constexpr uint64_t kLargestPackage = 0x7FFFFFFF;  // positions are 32-bit signed

bool IsScanSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Splits `text` at runs of '|' the way strtok does: no empty records.
template <typename Visit>
void ForEachRecord(std::string_view text, Visit visit) {
  size_t position = 0;
  for (;;) {
    const size_t start = text.find_first_not_of('|', position);
    if (start == std::string_view::npos) return;
    size_t stop = text.find('|', start);
    if (stop == std::string_view::npos) stop = text.size();
    visit(text.substr(start, stop - start));
    position = stop;
  }
}

}  // namespace

std::optional<int32_t> ScanDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsScanSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  int64_t magnitude = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    magnitude = std::min<int64_t>(magnitude * 10 + (text[i] - '0'), int64_t{INT32_MAX} + 1);
  }
  const int64_t value = negative ? -magnitude : magnitude;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

LibItem ParseLibItem(std::string_view record) {
  LibItem item;
  size_t position = 0;
  const std::string_view name = platform::Tokenize(record, ";", position);
  if (name.empty()) return item;
  item.name = platform::CountedString::FromAnsi(name);

  const std::string_view first = platform::Tokenize(record, ";", position);
  if (first.empty()) return item;
  const std::optional<int32_t> number1 = ScanDecimal(first);
  if (!number1) return item;
  item.number1 = *number1;

  const std::string_view second = platform::Tokenize(record, ";", position);
  if (second.empty()) return item;
  item.number2 = ScanDecimal(second).value_or(0);
  return item;
}

int32_t LibArchive::LoadItemTable() {
  const std::unique_ptr<platform::InputFile> file = platform::OpenInputFile(path.View());
  if (!file) return kResultFail;
  uint64_t size = 0;
  if (!file->Length(size) || size <= kTrailerSize || size > kLargestPackage) return kResultFail;

  // The trailer window, NUL bytes read as spaces so that the number after
  // "tbl;" may be padded with them.
  char window[kTrailerSize];
  uint32_t delivered = 0;
  if (!file->SeekTo(static_cast<uint32_t>(size - kTrailerSize)) || !file->Read(window, kTrailerSize, delivered) ||
      delivered != kTrailerSize) {
    return kResultFail;
  }
  for (char& c : window) {
    if (c == '\0') c = ' ';
  }
  const std::string_view trailer(window, kTrailerSize);
  const size_t tag = trailer.find("tbl;");
  if (tag == std::string_view::npos) return kResultFail;
  const std::optional<int32_t> tableOffset = ScanDecimal(trailer.substr(tag + 4));
  if (!tableOffset || *tableOffset < 0) return kResultFail;
  if (static_cast<uint64_t>(*tableOffset) > size) return kResultOutOfMemory;  // negative table length

  const auto tableSize = static_cast<uint32_t>(size - static_cast<uint64_t>(*tableOffset));
  std::vector<char> table;
  try {
    table.resize(tableSize);
  } catch (const std::bad_alloc&) {
    return kResultOutOfMemory;
  }
  if (tableSize == 0 || !file->SeekTo(static_cast<uint32_t>(*tableOffset)) ||
      !file->Read(table.data(), tableSize, delivered) || delivered != tableSize) {
    return kResultFail;
  }

  std::string_view text(table.data(), tableSize);
  text = text.substr(0, text.find('\0'));
  ForEachRecord(text, [this](std::string_view record) {
    LibItem item = ParseLibItem(record);
    if (item.name.IsNull()) return;  // a record of separators only names nothing
    const std::u16string key(item.name.View());
    tableItems[key] = std::move(item);
  });
  return kResultOk;
}

}  // namespace morvanelib
