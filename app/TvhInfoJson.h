// JSON output of tvhinfo, written as it goes: a document of any length
// passes through a fixed amount of memory. The layout is that of a document
// indented by two spaces, one member or element per line, "[]" and "{}" for
// empty containers, and a final line feed.
//
// Strings come out as their own text: UTF-8, with '"', '\' and the
// unshowable code points of IsUnshowable escaped (\b \f \n \r \t, or
// \u00XX), and each lone surrogate, which JSON can carry only so, as a
// \udXXX escape.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/TvhInfoOutput.h"

namespace tvhinfo {

class JsonWriter {
 public:
  explicit JsonWriter(Output& out) : out_(out) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }

  // The next member's key, inside an object: a name of this program's own,
  // plain ASCII, written as it is.
  JsonWriter& Key(std::string_view key);

  void String(std::u16string_view text);
  // Text of this program's own, in generalised UTF-8 (see ToWtf8): a path
  // spliced into a message keeps its lone surrogates.
  void String(std::string_view text);
  void String(const char* text) { String(std::string_view(text)); }
  void Bool(bool value);
  void Null();
  template <typename Integer>
    requires std::integral<Integer> && (!std::same_as<Integer, bool>)
  void Number(Integer value) {
    BeforeValue();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.Write(std::string_view(digits, static_cast<size_t>(end - digits)));
  }

  // Ends the document with its line feed, once the outermost container is
  // closed.
  void Finish() { out_.Put('\n'); }

 private:
  static constexpr int kMaxDepth = 8;

  void BeforeValue();
  void NewLine();
  void Open(char bracket);
  void Close(char bracket);

  Output& out_;
  int depth_ = 0;
  bool empty_[kMaxDepth] = {};  // per open container: nothing in it yet
  bool afterKey_ = false;
  std::string scratch_;  // an escaped string, reused
};

}  // namespace tvhinfo
