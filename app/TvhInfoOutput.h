// Buffered output of tvhinfo. Commands write their text in small pieces; an
// Output gathers them in a buffer allocated once, up front, and hands them
// to its sink in large blocks. Writing never allocates, so that an output
// can still be flushed after memory has run out.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

namespace tvhinfo {

class Output {
 public:
  // `sink` receives every block in order; it must not throw. `capacity`,
  // the size of the buffer, is at least 1.
  explicit Output(std::function<void(std::string_view)> sink, size_t capacity = 64 * 1024);
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Write(std::string_view text) {
    if (text.size() <= capacity_ - used_) {
      if (!text.empty()) std::memcpy(buffer_.get() + used_, text.data(), text.size());
      used_ += text.size();
    } else {
      WriteLong(text);
    }
  }

  void Put(char c) {
    if (used_ == capacity_) Flush();
    buffer_[used_++] = c;
  }

  // Hands what is buffered to the sink. The owner calls it at the end;
  // nothing is flushed on destruction.
  void Flush();

 private:
  void WriteLong(std::string_view text);

  std::function<void(std::string_view)> sink_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_;
  size_t used_ = 0;
};

}  // namespace tvhinfo
