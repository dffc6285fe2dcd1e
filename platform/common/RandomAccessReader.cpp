// A caller's positional reader as a RandomAccessFile, held to the contract
// the readers above rely on whatever the caller's reader does.
#include <algorithm>
#include <mutex>

#include "platform/RandomAccessFile.h"

namespace morvanelib::platform {
namespace {

class ReaderFile final : public RandomAccessFile {
 public:
  ReaderFile(ReadAtFunction readAt, uint64_t length) : readAt_(std::move(readAt)), length_(length) {}

  // Clamps the request to the length given at creation, then calls the caller's reader under a
  // mutex so calls never overlap, looping until the clamped amount arrives.
  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& delivered) const override {
    delivered = 0;
    if (offset >= length_ || size == 0) return true;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, length_ - offset));
    const std::lock_guard<std::mutex> turn(turn_);
    while (delivered < wanted) {
      size_t got = 0;
      bool read = false;
      try {
        read = readAt_(offset + delivered, static_cast<unsigned char*>(buffer) + delivered, wanted - delivered, got);
      } catch (...) {
        read = false;
      }
      // An exception, a false return, zero bytes before the clamped amount, or more bytes than
      // asked each fail the whole read with nothing delivered.
      if (!read || got == 0 || got > wanted - delivered) {
        delivered = 0;
        return false;
      }
      delivered += got;
    }
    return true;
  }

  uint64_t Length() const override { return length_; }

 private:
  const ReadAtFunction readAt_;
  const uint64_t length_;
  mutable std::mutex turn_;
};

}  // namespace

std::unique_ptr<RandomAccessFile> RandomAccessReader(ReadAtFunction readAt, uint64_t length) {
  return std::make_unique<ReaderFile>(std::move(readAt), length);
}

}  // namespace morvanelib::platform
