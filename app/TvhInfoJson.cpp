/*
 * Writes JSON straight into an Output as the calls arrive, with no tree held in memory. Open and
 * Close track nesting in depth_, and in one empty_ flag per open container, which NewLine reads to
 * put a comma before every member or element but the first. Key sets afterKey_ so that the value
 * after it stays on the key's line; otherwise BeforeValue starts a fresh indented line whenever a
 * container is open. UTF-16 text is escaped into the reused scratch_ before writing, while narrow
 * text that needs no escaping goes out as it is. Callers must pair each Begin with its End and
 * give a Key before each member's value.
 */
#include "app/TvhInfoJson.h"

#include <cassert>

#include "app/TvhInfoText.h"
#include "platform/Text.h"

namespace tvhinfo {
namespace {

void AppendEscapedUnit(std::string& out, uint32_t unit) {
  out += "\\u";
  AppendHex(out, unit, 4);
}

void AppendQuoted(std::string& out, std::u16string_view text) {
  out += '"';
  ForEachCodePoint(text, [&](uint32_t cp, bool lone) {
    switch (cp) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\b': out += "\\b"; return;
      case '\f': out += "\\f"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case '\t': out += "\\t"; return;
      default: break;
    }
    if (lone || (cp < 0x10000 && IsUnshowable(cp))) {
      AppendEscapedUnit(out, cp);
    } else if (IsUnshowable(cp)) {
      // Splits the code point into a surrogate pair: for 0x1F600, cp - 0x10000 = 0xF600, giving
      // high 0xD800 + 0x3D = 0xD83D and low 0xDC00 + 0x200 = 0xDE00.
      AppendEscapedUnit(out, 0xD800 + ((cp - 0x10000) >> 10));
      AppendEscapedUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      morvanelib::platform::AppendUtf8(out, cp);
    }
  });
  out += '"';
}

// True only when every byte is printable ASCII other than '"' and '\', so the text can be written
// between quotes unchanged; empty text is plain; any byte from 0x7F up, such as part of a
// multi-byte sequence, takes the converting path.
bool PlainJson(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

JsonWriter& JsonWriter::Key(std::string_view key) {
  NewLine();
  out_.Put('"');
  out_.Write(key);
  out_.Write("\": ");
  afterKey_ = true;
  return *this;
}

void JsonWriter::String(std::u16string_view text) {
  BeforeValue();
  scratch_.clear();
  AppendQuoted(scratch_, text);
  out_.Write(scratch_);
}

void JsonWriter::String(std::string_view text) {
  if (!PlainJson(text)) return String(FromWtf8(text));
  BeforeValue();
  out_.Put('"');
  out_.Write(text);
  out_.Put('"');
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_.Write(value ? "true" : "false");
}

void JsonWriter::Null() {
  BeforeValue();
  out_.Write("null");
}

// A member's value follows its key on the same line; an element of an
// array starts a line of its own.
void JsonWriter::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
  } else if (depth_ > 0) {
    NewLine();
  }
}

void JsonWriter::NewLine() {
  // Indexes empty_ at depth_ - 1, so it must only run while a container is open; a Key or array
  // element at depth 0 would read before the array.
  bool& empty = empty_[depth_ - 1];
  if (!empty) out_.Put(',');
  empty = false;
  out_.Put('\n');
  for (int i = 0; i < depth_; ++i) out_.Write("  ");
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  assert(depth_ < kMaxDepth);
  out_.Put(bracket);
  empty_[depth_++] = true;
}

void JsonWriter::Close(char bracket) {
  // A container that got nothing closes right after its opening bracket, giving "{}" or "[]";
  // otherwise the bracket goes on its own line, indented to the outer depth.
  const bool empty = empty_[--depth_];
  if (!empty) {
    out_.Put('\n');
    for (int i = 0; i < depth_; ++i) out_.Write("  ");
  }
  out_.Put(bracket);
}

}  // namespace tvhinfo
