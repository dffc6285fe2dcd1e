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

// WTF-8 to UTF-16: UTF-8 in which a lone surrogate's three bytes stand for
// it; anything ill-formed becomes U+FFFD per maximal subpart.
std::u16string DecodeWtf8(std::string_view bytes);
// UTF-16 to WTF-8: every lone surrogate as its own three bytes, so that any
// UTF-16 text comes back whole from DecodeWtf8.
std::string EncodeWtf8(std::u16string_view text);

// Windows-1252 to UTF-16; the five unassigned bytes map to the C1 controls.
std::u16string DecodeWindows1252(std::string_view bytes);

}  // namespace morvanelib::platform::detail
