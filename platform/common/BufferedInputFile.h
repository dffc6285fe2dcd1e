// The buffering shared by every platform's InputFile.
//
// An OS file is reached through RawFile (positional reads). On top of it a
// few read windows serve small reads from memory. A window that is read
// straight on grows (streaming through the central directory costs a handful
// of large reads); a read far from every window starts a small one, so that
// headers spread thinly over a large archive cost one small read each, while
// headers close together share one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/InputFile.h"

namespace morvanelib::platform::detail {

class RawFile {
 public:
  virtual ~RawFile() = default;
  virtual bool Seekable() const = 0;
  // Reads up to `size` bytes at `offset` (seekable files), fewer only at the
  // end of the file. False on failure.
  virtual bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& delivered) = 0;
  // Reads at the OS file position (files that cannot seek).
  virtual bool ReadNext(void* buffer, size_t size, size_t& delivered) = 0;
  virtual bool Length(uint64_t& length) = 0;
  virtual void Prefetch(std::vector<FileRange> ranges) { (void)ranges; }
  virtual bool IsCached(uint64_t offset) {
    (void)offset;
    return true;
  }
};

class BufferedInputFile final : public InputFile {
 public:
  explicit BufferedInputFile(std::unique_ptr<RawFile> raw);

  bool Seekable() const override { return seekable_; }
  bool Read(void* buffer, uint32_t size, uint32_t& delivered) override;
  bool SeekTo(uint32_t position) override;
  bool Length(uint64_t& length) override;
  uint64_t Position() const override { return position_; }
  void Prefetch(std::vector<FileRange> ranges) override {
    if (seekable_) raw_->Prefetch(std::move(ranges));
  }
  void ExpectRead(uint32_t size) override { expectedRead_ = size; }
  bool IsCached(uint64_t offset) override { return !seekable_ || raw_->IsCached(offset); }

  // A read at `position` of a seekable file through the windows, moving no
  // position; `expected` as ExpectRead says it.
  bool ReadAt(uint64_t position, void* buffer, size_t size, size_t& delivered, size_t expected = 0);

  // A read far from every window fetches this much, or what ExpectRead said.
  static constexpr size_t kSmallWindow = 256;
  static constexpr size_t kLargeWindow = 64 * 1024;

 private:
  // A read that starts at most this far past a window's end continues its
  // stream; one further on starts a small window of its own. Past this gap,
  // reading the bytes in between costs more than a read of its own.
  static constexpr size_t kStreamGap = 4 * 1024;

  struct Window {
    uint64_t start = 0;
    size_t filled = 0;       // bytes of data held from `start`
    size_t nextFill = kSmallWindow;
    uint64_t lastUse = 0;
    std::unique_ptr<unsigned char[]> data;  // left uninitialised: reads fill it
    size_t capacity = 0;
  };

  // Copies what the windows hold from `position` on; returns the count.
  size_t CopyFromWindows(uint64_t position, unsigned char* out, size_t size);
  bool Refill(uint64_t position, size_t wanted, size_t expected);

  std::unique_ptr<RawFile> raw_;
  bool seekable_;
  uint64_t position_ = 0;
  uint64_t useClock_ = 0;
  std::array<Window, 4> windows_;
  uint32_t expectedRead_ = 0;  // from ExpectRead, for the next read only
};

}  // namespace morvanelib::platform::detail
