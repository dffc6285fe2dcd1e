// An InputFile over bytes in memory that records every access and can be
// told to fail, to stand for a pipe, or to claim another length.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/InputFile.h"

namespace morvanelib::testsupport {

// Shared with the test, so accesses stay visible after the file has been
// handed over.
struct FileAccessLog {
  int reads = 0, seeks = 0, lengthQueries = 0;  // calls of each kind
  uint64_t bytesRead = 0;
  bool closed = false;  // the file object was destroyed
  std::vector<platform::FileRange> prefetched;  // read-ahead hints received
  bool cached = false;                          // what IsCached answers

  int Accesses() const { return reads + seeks + lengthQueries; }
  void ResetCounts() {
    reads = seeks = lengthQueries = 0;
    bytesRead = 0;
  }
};

class MemoryInputFile final : public platform::InputFile {
 public:
  struct Options {
    bool seekable = true;
    std::optional<uint64_t> reportedLength;  // what Length answers
    uint64_t startPosition = 0;
    // A read request that would touch this byte position fails (and, like a
    // real failure, delivers nothing).
    std::optional<uint64_t> failAt;
    // The read request of this number (1 for the first) fails, once.
    std::optional<int> failRequest;
  };

  MemoryInputFile(std::string bytes, std::shared_ptr<FileAccessLog> log, Options options)
      : bytes_(std::move(bytes)), log_(std::move(log)), options_(options),
        position_(options.startPosition) {}
  MemoryInputFile(std::string bytes, std::shared_ptr<FileAccessLog> log = nullptr)
      : MemoryInputFile(std::move(bytes), std::move(log), Options{}) {}
  ~MemoryInputFile() override {
    if (log_) log_->closed = true;
  }
  MemoryInputFile(const MemoryInputFile&) = delete;
  MemoryInputFile& operator=(const MemoryInputFile&) = delete;

  // From now on, requests that touch `position` fail.
  void FailReadsTouching(uint64_t position) { options_.failAt = position; }

  bool Seekable() const override { return options_.seekable; }

  bool Read(void* buffer, uint32_t size, uint32_t& delivered) override {
    delivered = 0;
    if (log_) ++log_->reads;
    if (options_.failRequest && ++requests_ == *options_.failRequest) return false;
    if (options_.failAt && *options_.failAt >= position_ && *options_.failAt < position_ + size) {
      return false;
    }
    if (position_ < bytes_.size()) {
      delivered = static_cast<uint32_t>(std::min<uint64_t>(size, bytes_.size() - position_));
      std::memcpy(buffer, bytes_.data() + position_, delivered);
    }
    position_ += delivered;
    if (log_) log_->bytesRead += delivered;
    return true;
  }

  bool SeekTo(uint32_t position) override {
    if (log_) ++log_->seeks;
    if (!options_.seekable) return false;
    position_ = position;
    return true;
  }

  bool Length(uint64_t& length) override {
    if (log_) ++log_->lengthQueries;
    if (!options_.seekable) return false;
    length = options_.reportedLength.value_or(bytes_.size());
    return true;
  }

  uint64_t Position() const override { return position_; }
  bool IsCached(uint64_t) override { return log_ ? log_->cached : true; }
  void Prefetch(std::vector<platform::FileRange> ranges) override {
    if (log_) log_->prefetched.insert(log_->prefetched.end(), ranges.begin(), ranges.end());
  }

 private:
  std::string bytes_;
  std::shared_ptr<FileAccessLog> log_;
  Options options_;
  uint64_t position_;
  int requests_ = 0;
};

inline std::unique_ptr<platform::InputFile> MemoryFile(
    std::string bytes, std::shared_ptr<FileAccessLog> log = nullptr,
    MemoryInputFile::Options options = {}) {
  return std::make_unique<MemoryInputFile>(std::move(bytes), std::move(log), options);
}

}  // namespace morvanelib::testsupport
