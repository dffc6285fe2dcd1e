#include "platform/IndexFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/posix/PosixPath.h"

namespace morvanelib::platform {
namespace {

constexpr size_t kBufferSize = 64 * 1024;
// Written data is handed to the device in steps of this size.
constexpr uint64_t kWritebackStep = 128 * 1024;

[[noreturn]] void Raise(const char* what) { throw FileError(std::string(what) + ": " + std::strerror(errno)); }

class PosixFileReader final : public FileReader {
 public:
  PosixFileReader(int fd, uint64_t size) : fd_(fd), remaining_(size) {}
  ~PosixFileReader() override { ::close(fd_); }
  PosixFileReader(const PosixFileReader&) = delete;
  PosixFileReader& operator=(const PosixFileReader&) = delete;

  size_t Read(void* buffer, size_t size) override {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t delivered = 0;
    while (delivered < size) {
      if (begin_ == end_ && size - delivered >= kBufferSize) {
        // Large requests bypass the buffer.
        const size_t got = ReadOnce(out + delivered, size - delivered);
        if (got == 0) break;
        delivered += got;
        continue;
      }
      if (begin_ == end_ && !Fill()) break;
      const size_t n = std::min(size - delivered, end_ - begin_);
      std::memcpy(out + delivered, buffer_.data() + begin_, n);
      begin_ += n;
      delivered += n;
    }
    remaining_ -= std::min<uint64_t>(remaining_, delivered);
    return delivered;
  }

  uint64_t Remaining() const override { return remaining_; }

 private:
  bool Fill() {
    if (buffer_.empty()) buffer_.resize(kBufferSize);
    begin_ = 0;
    end_ = ReadOnce(buffer_.data(), buffer_.size());
    return end_ > 0;
  }

  // One read call (repeated when interrupted); 0 at the end of the file.
  size_t ReadOnce(void* buffer, size_t size) {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) Raise("reading the index file");
    }
  }

  int fd_;
  uint64_t remaining_;
  std::vector<unsigned char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

class PosixAtomicFileWriter final : public AtomicFileWriter {
 public:
  PosixAtomicFileWriter(int fd, std::string temporary, std::string target)
      : fd_(fd), temporary_(std::move(temporary)), target_(std::move(target)) {}

  ~PosixAtomicFileWriter() override { Discard(); }
  PosixAtomicFileWriter(const PosixAtomicFileWriter&) = delete;
  PosixAtomicFileWriter& operator=(const PosixAtomicFileWriter&) = delete;

  void Write(const void* data, size_t size) override {
    WriteAll(static_cast<const unsigned char*>(data), size);
    if (written_ - writebackStarted_ >= kWritebackStep) StartWriteback();
  }

  void Commit() override {
    try {
      if (::fsync(fd_) != 0) Raise("flushing the index file");
      const int fd = fd_;
      fd_ = -1;
      if (::close(fd) != 0) Raise("closing the index file");
      if (::rename(temporary_.c_str(), target_.c_str()) != 0) Raise("replacing the index file");
    } catch (...) {
      Discard();
      throw;
    }
    committed_ = true;
  }

 private:
  // Closes and removes the temporary file unless it became the target.
  void Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
  }

  void WriteAll(const unsigned char* bytes, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, bytes, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        Raise("writing the index file");
      }
      if (n == 0) {
        errno = ENOSPC;
        Raise("writing the index file");
      }
      written_ += static_cast<uint64_t>(n);
      bytes += n;
      size -= static_cast<size_t>(n);
    }
  }

  // Asks the kernel to start writing out what was written since the last
  // call, so that the device works while the rest is encoded and the flush
  // in Commit has less left to wait for; a small file is flushed at once
  // anyway. A hint: a failure is the flush's to report.
  void StartWriteback() {
#ifdef SYNC_FILE_RANGE_WRITE
    if (written_ > writebackStarted_) {
      ::sync_file_range(fd_, static_cast<off_t>(writebackStarted_), static_cast<off_t>(written_ - writebackStarted_),
                        SYNC_FILE_RANGE_WRITE);
    }
#endif
    writebackStarted_ = written_;
  }

  int fd_;
  std::string temporary_;
  std::string target_;
  bool committed_ = false;
  uint64_t written_ = 0;           // bytes in the file so far
  uint64_t writebackStarted_ = 0;  // of which the kernel was asked to write out
};

}  // namespace

std::unique_ptr<FileReader> OpenFileReader(std::u16string_view path) {
  const std::string native = detail::NativePath(path);
  const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  // Only a regular file is an index: a FIFO or device would block or never end.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixFileReader>(fd, static_cast<uint64_t>(info.st_size));
}

std::unique_ptr<AtomicFileWriter> CreateAtomicFileWriter(std::u16string_view targetPath) {
  static std::atomic<unsigned> counter{0};
  const std::string target = detail::NativePath(targetPath);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::make_unique<PosixAtomicFileWriter>(fd, std::move(temporary), target);
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

}  // namespace morvanelib::platform
