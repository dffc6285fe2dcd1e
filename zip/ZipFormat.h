// The ZIP records this reader touches: their signatures, fixed sizes and the
// flag and method values it looks at. Fields are little-endian; each record
// is parsed in one place, zip/ZipDirectory.cpp.
#pragma once

#include <cstdint>

namespace morvanelib::zipformat {

inline constexpr uint32_t kEndRecordSignature = 0x06054B50;      // "PK\5\6"
inline constexpr uint32_t kCentralHeaderSignature = 0x02014B50;  // "PK\1\2"
inline constexpr uint32_t kLocalHeaderSignature = 0x04034B50;    // "PK\3\4"
inline constexpr uint32_t kZip64EndSignature = 0x06064B50;       // "PK\6\6"
inline constexpr uint32_t kZip64LocatorSignature = 0x07064B50;   // "PK\6\7"

inline constexpr uint32_t kEndRecordSize = 22;
inline constexpr uint32_t kCentralHeaderSize = 46;  // before name, extra field and comment
inline constexpr uint32_t kLocalHeaderSize = 30;    // before name and extra field

// General purpose flags.
inline constexpr uint32_t kFlagEncrypted = 0x1;
// CRC and sizes follow the data, so the local header may hold zeros for them.
inline constexpr uint32_t kFlagDataDescriptor = 0x8;

// A 32-bit size or offset of this value stands for one in a Zip64 extra
// block (ID 0x0001).
inline constexpr uint32_t kZip64Marker = 0xFFFFFFFF;
inline constexpr uint32_t kZip64ExtraId = 0x0001;

inline constexpr uint32_t kMethodStored = 0;
inline constexpr uint32_t kMethodDeflated = 8;

}  // namespace morvanelib::zipformat
