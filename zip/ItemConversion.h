// Turns the raw fields of one archive item into the name, attribute bits and
// times of its item record. Pure functions: no file is touched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Time.h"

namespace morvanelib {

// Size of the UTF-8 name buffer and of the UTF-16 name of an item record.
inline constexpr uint32_t kItemNameSize = 260;

// Windows file attribute bits that item records carry.
enum : uint32_t {
  kAttributeReadOnly = 0x01,
  kAttributeHidden = 0x02,
  kAttributeSystem = 0x04,
  kAttributeDirectory = 0x10,
  kAttributeArchive = 0x20,
};

// `utf8Name`: kItemNameSize bytes, zero-terminated unless the name filled
// them. Ill-formed UTF-8 becomes U+FFFD per maximal subpart. The converted
// name loses any drive prefix, leading separators and everything up to the
// last ".." between two separators. `name` receives kItemNameSize units: the
// name (at most 259 units), a terminator and zeros after it.
void ConvertItemName(const unsigned char* utf8Name, char16_t* name);

// The whole of a stored name (every byte before its first NUL) decoded and
// cleaned as ConvertItemName does, without its cut: two names whose first
// kItemNameSize bytes agree, and so convert alike there, differ here.
std::u16string ConvertWholeItemName(std::string_view stored);

// Attribute bits from the host byte of `versionMadeBy` and the external
// attributes: DOS-like hosts map their low bits, others are read as a Unix
// mode in the high 16 bits.
uint32_t ConvertItemAttributes(uint32_t versionMadeBy, uint32_t externalAttributes);

// The Unix mode (st_mode bits) that a Unix host (3) or macOS (19) stores in
// the high 16 bits of the external attributes; 0 from any other host.
uint32_t UnixModeOf(uint32_t versionMadeBy, uint32_t externalAttributes);

// The DOS time and date (local time; 0 when no valid calendar time) give all
// three UTC times; a "UT" block in the local extra field overrides those it
// carries, as far as they lie wholly inside the extra field.
void ConvertItemTimes(uint32_t dosTimeDate, const unsigned char* extra, uint32_t extraLength,
                      platform::FileTime& accessTime, platform::FileTime& creationTime,
                      platform::FileTime& modificationTime);

}  // namespace morvanelib
