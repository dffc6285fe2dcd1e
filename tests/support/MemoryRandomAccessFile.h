// A RandomAccessFile over bytes in memory that counts its reads and can be
// told to fail the reads that touch a given range.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/RandomAccessFile.h"

namespace morvanelib::testsupport {

// Shared with the test, so reads stay visible after the file has been
// handed over.
struct RandomAccessLog {
  std::atomic<int> reads{0};
  std::atomic<uint64_t> largestRead{0};  // the largest size asked for
  std::atomic<uint64_t> bytesAsked{0};   // all sizes asked for
  // Reads that touch a byte in [failFrom, failTo) fail.
  uint64_t failFrom = UINT64_MAX;
  uint64_t failTo = UINT64_MAX;
};

class MemoryRandomAccessFile final : public platform::RandomAccessFile {
 public:
  explicit MemoryRandomAccessFile(std::string bytes, std::shared_ptr<RandomAccessLog> log = nullptr)
      : bytes_(std::move(bytes)), log_(log ? std::move(log) : std::make_shared<RandomAccessLog>()) {}

  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& delivered) const override {
    delivered = 0;
    ++log_->reads;
    log_->bytesAsked += size;
    uint64_t largest = log_->largestRead.load();
    while (size > largest && !log_->largestRead.compare_exchange_weak(largest, size)) {
    }
    if (size > 0 && offset < log_->failTo && offset + size > log_->failFrom) return false;
    if (offset >= bytes_.size()) return true;
    delivered = static_cast<size_t>(std::min<uint64_t>(size, bytes_.size() - offset));
    std::memcpy(buffer, bytes_.data() + offset, delivered);
    return true;
  }

  uint64_t Length() const override { return bytes_.size(); }

 private:
  std::string bytes_;
  std::shared_ptr<RandomAccessLog> log_;
};

}  // namespace morvanelib::testsupport
