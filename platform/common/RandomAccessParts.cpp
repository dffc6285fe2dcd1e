// Positional files that every platform shares: bytes in memory, and the
// adapters that read a positional file in sequence or through read windows.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/InputFile.h"
#include "platform/RandomAccessFile.h"
#include "platform/common/BufferedInputFile.h"

namespace morvanelib::platform {
namespace {

// Reads straight out of the caller's bytes, which must outlive it; a read at or past the end
// succeeds with nothing delivered, and one across the end stops there.
class MemoryFile final : public RandomAccessFile {
 public:
  MemoryFile(const void* data, size_t size) : data_(static_cast<const unsigned char*>(data)), size_(size) {}

  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& delivered) const override {
    delivered = 0;
    if (offset >= size_) return true;
    delivered = static_cast<size_t>(std::min<uint64_t>(size, size_ - offset));
    std::memcpy(buffer, data_ + offset, delivered);
    return true;
  }
  uint64_t Length() const override { return size_; }

 private:
  const unsigned char* data_;
  size_t size_;
};

// Reads a positional file forward from `start`, one ReadAt per call, and raises FileError when
// that read fails; the file is held by reference.
class SequentialReader final : public FileReader {
 public:
  SequentialReader(const RandomAccessFile& file, uint64_t start)
      : file_(file), length_(file.Length()), position_(start) {}

  size_t Read(void* buffer, size_t size) override {
    size_t delivered = 0;
    if (!file_.ReadAt(position_, buffer, size, delivered)) throw FileError("read failed");
    position_ += delivered;
    return delivered;
  }
  // Counted against the length taken at construction; 0 rather than a wrapped value once the
  // position is past it.
  uint64_t Remaining() const override { return length_ > position_ ? length_ - position_ : 0; }
  FileIdentity Identity() const override {
    FileIdentity identity;
    identity.size = length_;
    return identity;
  }

 private:
  const RandomAccessFile& file_;
  const uint64_t length_;  // as the file was opened
  uint64_t position_;
};

// A shared positional file as a seekable RawFile: ReadAt and Length pass straight through, and
// ReadNext always fails.
class PositionalRawFile final : public detail::RawFile {
 public:
  explicit PositionalRawFile(std::shared_ptr<const RandomAccessFile> file) : file_(std::move(file)) {}

  bool Seekable() const override { return true; }
  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& delivered) override {
    return file_->ReadAt(offset, buffer, size, delivered);
  }
  bool ReadNext(void*, size_t, size_t& delivered) override {
    delivered = 0;
    return false;  // never asked of a seekable file
  }
  bool Length(uint64_t& length) override {
    length = file_->Length();
    return true;
  }

 private:
  std::shared_ptr<const RandomAccessFile> file_;
};

// Caches up to `windows` blocks of `windowSize` bytes, each clamped to at least 1; one mutex
// serialises reads because even a const read changes the windows and the clock.
class WindowedFile final : public RandomAccessFile {
 public:
  WindowedFile(std::shared_ptr<const RandomAccessFile> file, size_t windows, size_t windowSize)
      : file_(std::move(file)), windows_(std::max<size_t>(windows, 1)), windowSize_(std::max<size_t>(windowSize, 1)) {}

  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& delivered) const override {
    delivered = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    const std::lock_guard<std::mutex> lock(mutex_);
    // Every read ticks the clock; a window's `used` holds the tick of its last use, and the
    // smallest picks the window to replace.
    ++clock_;
    // What a window holds of the read's start.
    for (Window& window : windows_) {
      if (offset < window.start || offset >= window.start + window.bytes.size()) continue;
      window.used = clock_;
      const size_t held = static_cast<size_t>(std::min<uint64_t>(size, window.start + window.bytes.size() - offset));
      std::memcpy(out, window.bytes.data() + (offset - window.start), held);
      delivered = held;
      // The window ends before the file does: the rest is past it.
      if (held == size || window.bytes.size() < window.filled) return true;
      break;
    }
    // Otherwise the rest starts exactly where the hit window ends, or at `offset` when no window
    // held it.
    const uint64_t at = offset + delivered;
    const size_t rest = size - delivered;
    // A remainder at least one window long goes straight to the file and leaves the windows alone.
    if (rest >= windowSize_) {
      size_t got = 0;
      if (!file_->ReadAt(at, out + delivered, rest, got)) {
        delivered = 0;
        return false;
      }
      delivered += got;
      return true;
    }
    // A shorter one refills the least recently used window from `at`; never-used windows have
    // `used` 0 and go first.
    Window& oldest = *std::min_element(windows_.begin(), windows_.end(),
                                       [](const Window& a, const Window& b) { return a.used < b.used; });
    oldest.bytes.resize(windowSize_);
    size_t got = 0;
    // A failed refill empties the window so no offset matches it, and fails the whole read, bytes
    // from a hit included.
    if (!file_->ReadAt(at, oldest.bytes.data(), windowSize_, got)) {
      oldest.bytes.clear();
      delivered = 0;
      return false;
    }
    oldest.start = at;
    oldest.filled = windowSize_;
    // The window keeps only what the file returned while `filled` keeps the size asked for, so a
    // short window marks the end of the file.
    oldest.bytes.resize(got);
    oldest.used = clock_;
    const size_t copied = std::min(rest, got);
    std::memcpy(out + delivered, oldest.bytes.data(), copied);
    delivered += copied;
    return true;
  }

  uint64_t Length() const override { return file_->Length(); }

 private:
  struct Window {
    uint64_t start = 0;
    std::vector<unsigned char> bytes;  // what the file held from `start`
    size_t filled = 0;                 // what was asked for: more than `bytes` holds at the end of the file
    uint64_t used = 0;
  };

  std::shared_ptr<const RandomAccessFile> file_;
  mutable std::mutex mutex_;
  mutable std::vector<Window> windows_;
  const size_t windowSize_;
  mutable uint64_t clock_ = 0;
};

}  // namespace

std::unique_ptr<RandomAccessFile> ReadThroughWindows(std::shared_ptr<const RandomAccessFile> file, size_t windows,
                                                     size_t windowSize) {
  return std::make_unique<WindowedFile>(std::move(file), windows, windowSize);
}

std::unique_ptr<RandomAccessFile> RandomAccessMemory(const void* data, size_t size) {
  return std::make_unique<MemoryFile>(data, size);
}

namespace {

// Positional reads served by the growing read windows of an InputFile.
class GrowingWindowFile final : public RandomAccessFile {
 public:
  // `length_` is declared before `buffered_`, so the length is taken before `file` is moved into
  // the raw adapter.
  explicit GrowingWindowFile(std::shared_ptr<const RandomAccessFile> file)
      : length_(file->Length()), buffered_(std::make_unique<PositionalRawFile>(std::move(file))) {}

  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& delivered) const override {
    return buffered_.ReadAt(offset, buffer, size, delivered);
  }
  uint64_t Length() const override { return length_; }

 private:
  const uint64_t length_;
  mutable detail::BufferedInputFile buffered_;
};

}  // namespace

std::unique_ptr<RandomAccessFile> ReadThroughGrowingWindows(std::shared_ptr<const RandomAccessFile> file) {
  return std::make_unique<GrowingWindowFile>(std::move(file));
}

// The reader refers to `file` without owning it; the file must outlive the reader.
std::unique_ptr<FileReader> SequentialReaderOver(const RandomAccessFile& file, uint64_t start) {
  return std::make_unique<SequentialReader>(file, start);
}

std::unique_ptr<InputFile> InputFileOver(std::shared_ptr<const RandomAccessFile> file) {
  return std::make_unique<detail::BufferedInputFile>(std::make_unique<PositionalRawFile>(std::move(file)));
}

}  // namespace morvanelib::platform
