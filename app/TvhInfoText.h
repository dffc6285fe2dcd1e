// Text conversions of tvhinfo: UTF-16 names and paths to narrow text, file
// times to ISO-8601, attribute bits to letters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Time.h"

namespace tvhinfo {

// UTF-16 to "generalised UTF-8": well-formed text as UTF-8, each lone
// surrogate as its own three-byte sequence (ED A0..BF xx). The mapping is
// one to one, so FromWtf8 gives back exactly the code units that went in;
// arguments travel through the narrow-string argument parser this way.
std::string ToWtf8(std::u16string_view text);
std::u16string FromWtf8(std::string_view bytes);

// UTF-16 to UTF-8 for reading by people: a lone surrogate becomes U+FFFD.
std::string ToDisplayUtf8(std::u16string_view text);

// "2020-05-17T12:30:04Z", with seven digits of fraction when the time has
// any; a file time counts 100-nanosecond steps from 1601-01-01 UTC.
std::string FileTimeToIso(morvanelib::platform::FileTime time);

// The Windows attribute bits that items carry, as letters in the order
// R H S D A; bits without a letter are left out (the hex form shows them).
std::string AttributeLetters(uint32_t attributes);

// "0x0000abcd".
std::string Hex32(uint32_t value);

}  // namespace tvhinfo
