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

// A field of type T (an unsigned integer) at `p`, least significant byte first.
template <typename T>
inline T LoadLE(const unsigned char* p) {
  T value;
  if constexpr (kLittleEndianHost) {
    std::memcpy(&value, p, sizeof value);
  } else {
    value = 0;
    for (size_t i = 0; i < sizeof value; ++i) value = static_cast<T>(value | (T{p[i]} << (8 * i)));
  }
  return value;
}

template <typename T>
inline void StoreLE(unsigned char* p, T value) {
  if constexpr (kLittleEndianHost) {
    std::memcpy(p, &value, sizeof value);
  } else {
    for (size_t i = 0; i < sizeof value; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

inline uint16_t LoadU16LE(const unsigned char* p) { return LoadLE<uint16_t>(p); }
inline uint32_t LoadU32LE(const unsigned char* p) { return LoadLE<uint32_t>(p); }
inline void StoreU16LE(unsigned char* p, uint16_t value) { StoreLE(p, value); }
inline void StoreU32LE(unsigned char* p, uint32_t value) { StoreLE(p, value); }

// `count` consecutive 16-bit fields.
inline void LoadU16LEArray(const unsigned char* p, char16_t* out, size_t count) {
  if (count == 0) return;  // `out` may then be null, which memcpy must not get
  if constexpr (kLittleEndianHost) {
    std::memcpy(out, p, count * sizeof(char16_t));
  } else {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<char16_t>(LoadU16LE(p + 2 * i));
  }
}

}  // namespace morvanelib::platform
