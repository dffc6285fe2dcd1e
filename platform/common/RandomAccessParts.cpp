// Positional files that every platform shares: bytes in memory, and the
// adapters that read a positional file in sequence or through read windows.
#include <algorithm>
#include <cstring>

#include "platform/FileSystem.h"
#include "platform/InputFile.h"
#include "platform/RandomAccessFile.h"
#include "platform/common/BufferedInputFile.h"

namespace morvanelib::platform {
namespace {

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

class SequentialReader final : public FileReader {
 public:
  explicit SequentialReader(const RandomAccessFile& file) : file_(file), length_(file.Length()) {}

  size_t Read(void* buffer, size_t size) override {
    size_t delivered = 0;
    if (!file_.ReadAt(position_, buffer, size, delivered)) throw FileError("read failed");
    position_ += delivered;
    return delivered;
  }
  uint64_t Remaining() const override { return length_ > position_ ? length_ - position_ : 0; }
  FileIdentity Identity() const override {
    FileIdentity identity;
    identity.size = length_;
    return identity;
  }

 private:
  const RandomAccessFile& file_;
  const uint64_t length_;  // as the file was opened
  uint64_t position_ = 0;
};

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

}  // namespace

std::unique_ptr<RandomAccessFile> RandomAccessMemory(const void* data, size_t size) {
  return std::make_unique<MemoryFile>(data, size);
}

std::unique_ptr<FileReader> SequentialReaderOver(const RandomAccessFile& file) {
  return std::make_unique<SequentialReader>(file);
}

std::unique_ptr<InputFile> InputFileOver(std::shared_ptr<const RandomAccessFile> file) {
  return std::make_unique<detail::BufferedInputFile>(std::make_unique<PositionalRawFile>(std::move(file)));
}

}  // namespace morvanelib::platform
