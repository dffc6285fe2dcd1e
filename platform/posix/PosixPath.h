// Paths inside the system are UTF-16; the POSIX file functions take bytes.
// Lone surrogates U+DC80 to U+DCFF (how undecodable argv bytes arrive) turn
// back into the bytes they stand for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/common/Unicode.h"

namespace morvanelib::platform::detail {

// The zero-terminated byte path for the file functions. An empty path, or
// one with an embedded NUL, has no such form: the system would take the
// part before the NUL for another file.
inline std::optional<std::string> NativePath(std::u16string_view path) {
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  return EncodeUtf8Escaped(path);
}

}  // namespace morvanelib::platform::detail
