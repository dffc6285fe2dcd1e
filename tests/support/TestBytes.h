// Bytes that tests build: text that deflates well, noise that does not,
// and index records as a save writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace morvanelib::testsupport {

// `size` bytes of numbered lines of text; `seed` makes another text.
inline std::string Text(size_t size, int seed = 0) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += "item " + std::to_string(seed) + " line " + std::to_string(i) + "\n";
  text.resize(size);
  return text;
}

// `size` bytes that do not deflate.
inline std::string Noise(size_t size, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

inline std::string AsString(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A 32-bit field, least significant byte first.
inline std::string U32Bytes(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
  return out;
}

// One index record as a save writes it, the name taken as it stands: its
// length in bytes, its UTF-16LE units, then the three values.
inline std::string IndexRecordBytes(std::u16string_view name, int32_t index, int32_t size, uint32_t offset) {
  std::string out = U32Bytes(static_cast<uint32_t>(name.size() * 2));
  for (const char16_t c : name) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out + U32Bytes(static_cast<uint32_t>(index)) + U32Bytes(static_cast<uint32_t>(size)) + U32Bytes(offset);
}

}  // namespace morvanelib::testsupport
