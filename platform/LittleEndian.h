// Little-endian encoding of fixed-width integers: every on-disk field the
// system reads or writes (ZIP headers, index records) goes through here.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace morvanelib::platform {

// On little-endian hosts a field is its own encoding: plain copies, which
// compilers can also vectorise over arrays of fields.
inline constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

inline uint16_t LoadU16LE(const unsigned char* p) {
  if constexpr (kLittleEndianHost) {
    uint16_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
  }
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t LoadU32LE(const unsigned char* p) {
  if constexpr (kLittleEndianHost) {
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
  }
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// `count` consecutive 16-bit fields.
inline void LoadU16LEArray(const unsigned char* p, char16_t* out, size_t count) {
  if constexpr (kLittleEndianHost) {
    std::memcpy(out, p, count * sizeof(char16_t));
    return;
  }
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
}

inline void StoreU16LE(unsigned char* p, uint16_t value) {
  if constexpr (kLittleEndianHost) {
    std::memcpy(p, &value, sizeof value);
    return;
  }
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
}

inline void StoreU32LE(unsigned char* p, uint32_t value) {
  if constexpr (kLittleEndianHost) {
    std::memcpy(p, &value, sizeof value);
    return;
  }
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
  p[2] = static_cast<unsigned char>(value >> 16);
  p[3] = static_cast<unsigned char>(value >> 24);
}

}  // namespace morvanelib::platform
