// Platform-independent text codecs shared by the POSIX and Win32 layers.
#pragma once

#include <string>
#include <string_view>

namespace morvanelib::platform::detail {

// UTF-8 to UTF-16, one U+FFFD per maximal subpart of an ill-formed sequence.
// `out` holds bytes.size() units; returns the number written.
size_t DecodeUtf8Lossy(std::string_view bytes, char16_t* out);
std::u16string DecodeUtf8Lossy(std::string_view bytes);

// The length of the start of `bytes` that decodes the same whatever follows:
// all of it, except a proper start of a well-formed sequence at its very end
// (at most three bytes), which more bytes may complete. Bytes that start no
// well-formed sequence decode to U+FFFD whatever follows.
size_t Utf8CompletePrefix(std::string_view bytes);

// UTF-8 to UTF-16 where each byte that is not part of a well-formed sequence
// becomes the lone surrogate U+DC00 + byte (0xDC80 to 0xDCFF).
std::u16string DecodeUtf8Escaped(std::string_view bytes);

// The inverse of DecodeUtf8Escaped: lone surrogates U+DC80 to U+DCFF become
// their byte again; any other lone surrogate is encoded as its three bytes.
std::string EncodeUtf8Escaped(std::u16string_view text);

// Windows-1252 to UTF-16; the five unassigned bytes map to the C1 controls.
std::u16string DecodeWindows1252(std::string_view bytes);

}  // namespace morvanelib::platform::detail
