// Paths inside the system are UTF-16; the POSIX file functions take bytes.
// Lone surrogates U+DC80 to U+DCFF (how undecodable argv bytes arrive) turn
// back into the bytes they stand for.
#pragma once

#include <string>
#include <string_view>

#include "platform/common/Unicode.h"

namespace morvanelib::platform::detail {

inline std::string NativePath(std::u16string_view path) { return EncodeUtf8Escaped(path); }

}  // namespace morvanelib::platform::detail
