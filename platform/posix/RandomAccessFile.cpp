#include "platform/RandomAccessFile.h"

#include <cerrno>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/PosixPath.h"

namespace morvanelib::platform {
namespace {

class PosixRandomAccessFile final : public RandomAccessFile {
 public:
  PosixRandomAccessFile(int fd, uint64_t length) : fd_(fd), length_(length) {}
  ~PosixRandomAccessFile() override { ::close(fd_); }
  PosixRandomAccessFile(const PosixRandomAccessFile&) = delete;
  PosixRandomAccessFile& operator=(const PosixRandomAccessFile&) = delete;

  // pread takes its offset with each call and leaves the descriptor's
  // position alone, so reads from several threads do not meet.
  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& delivered) const override {
    delivered = 0;
    auto* out = static_cast<char*>(buffer);
    while (delivered < size) {
      const uint64_t at = offset + delivered;
      if (at > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) break;  // past any end
      const ssize_t n = ::pread(fd_, out + delivered, size - delivered, static_cast<off_t>(at));
      if (n < 0) {
        if (errno == EINTR) continue;
        delivered = 0;
        return false;
      }
      if (n == 0) break;
      delivered += static_cast<size_t>(n);
    }
    return true;
  }

  uint64_t Length() const override { return length_; }

 private:
  int fd_;
  uint64_t length_;
};

}  // namespace

std::unique_ptr<RandomAccessFile> OpenRandomAccessFile(std::u16string_view path) {
  const std::optional<std::string> native = detail::NativePath(path);
  if (!native) return nullptr;
  // Non-blocking, so that a FIFO cannot hang the open; it is refused below.
  int fd = ::open(native->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixRandomAccessFile>(fd, static_cast<uint64_t>(info.st_size));
}

}  // namespace morvanelib::platform
