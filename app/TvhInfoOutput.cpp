#include "app/TvhInfoOutput.h"

#include <utility>

namespace tvhinfo {

Output::Output(std::function<void(std::string_view)> sink, size_t capacity)
    : sink_(std::move(sink)), buffer_(new char[capacity]), capacity_(capacity) {}

void Output::Flush() {
  if (used_ > 0) sink_(std::string_view(buffer_.get(), used_));
  used_ = 0;
}

void Output::WriteLong(std::string_view text) {
  Flush();
  if (text.size() < capacity_) {
    Write(text);
  } else {
    sink_(text);  // a piece larger than the buffer goes out in one
  }
}

}  // namespace tvhinfo
