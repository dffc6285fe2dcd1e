// UTF-8 text that arrives in pieces (a buffer flushed wherever it fills up),
// decoded to UTF-16 exactly as the whole text would be decoded: a sequence
// cut at the end of a piece waits for the rest in the next one. The Win32
// console writer uses it; nothing in it is specific to a system.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/common/Unicode.h"

namespace morvanelib::platform::detail {

class Utf8PieceDecoder {
 public:
  // Decodes `bytes` after what the previous piece held back and hands the
  // UTF-16 to `sink` (callable with a std::u16string_view) in runs that
  // never split a surrogate pair; holds back an unfinished sequence at the
  // end. Results are those of DecodeUtf8Lossy on the pieces joined.
  template <typename Sink>
  void Decode(std::string_view bytes, Sink&& sink) {
    while (!bytes.empty()) {
      const size_t take = bytes.size() < kPiece ? bytes.size() : kPiece;
      for (size_t i = 0; i < take; ++i) bytes_[held_ + i] = bytes[i];
      bytes.remove_prefix(take);
      const std::string_view joined(bytes_, held_ + take);
      const size_t ready = Utf8CompletePrefix(joined);
      const size_t units = DecodeUtf8Lossy(joined.substr(0, ready), units_);
      held_ = joined.size() - ready;
      for (size_t i = 0; i < held_; ++i) bytes_[i] = joined[ready + i];
      if (units > 0) sink(std::u16string_view(units_, units));
    }
  }

  // The text ends: a sequence still held back is ill-formed, and goes to
  // `sink` as the U+FFFD it decodes to.
  template <typename Sink>
  void Finish(Sink&& sink) {
    if (held_ == 0) return;
    const size_t units = DecodeUtf8Lossy(std::string_view(bytes_, held_), units_);
    held_ = 0;
    sink(std::u16string_view(units_, units));
  }

 private:
  static constexpr size_t kPiece = 4096;
  static constexpr size_t kMostHeld = 3;

  char bytes_[kMostHeld + kPiece];
  char16_t units_[kMostHeld + kPiece];  // UTF-16 never has more units than UTF-8 has bytes
  size_t held_ = 0;
};

}  // namespace morvanelib::platform::detail
