#include "platform/InputFile.h"

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/common/BufferedInputFile.h"
#include "platform/posix/Descriptor.h"
#include "platform/posix/PosixPath.h"

namespace morvanelib::platform {
namespace {

class PosixRawFile final : public detail::RawFile {
 public:
  PosixRawFile(posix::UniqueDescriptor fd, bool seekable) : fd_(std::move(fd)), seekable_(seekable) {}
  // The prefetcher is done before the descriptor (a member) closes.
  ~PosixRawFile() override {
    stopPrefetch_ = true;
    if (prefetcher_.joinable()) prefetcher_.join();
  }
  PosixRawFile(const PosixRawFile&) = delete;
  PosixRawFile& operator=(const PosixRawFile&) = delete;

  bool Seekable() const override { return seekable_; }

  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& delivered) override {
    delivered = 0;
    auto* out = static_cast<char*>(buffer);
    while (delivered < size) {
      const ssize_t n = ::pread(fd_.Get(), out + delivered, size - delivered, static_cast<off_t>(offset + delivered));
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) break;
      delivered += static_cast<size_t>(n);
    }
    return true;
  }

  bool ReadNext(void* buffer, size_t size, size_t& delivered) override {
    delivered = 0;
    for (;;) {
      const ssize_t n = ::read(fd_.Get(), buffer, size);
      if (n >= 0) {
        delivered = static_cast<size_t>(n);
        return true;
      }
      if (errno != EINTR) return false;  // EAGAIN included: never wait for a writer
    }
  }

  bool Length(uint64_t& length) override {
    const off_t end = ::lseek(fd_.Get(), 0, SEEK_END);
    if (end < 0) return false;
    length = static_cast<uint64_t>(end);
    return true;
  }

  bool IsCached(uint64_t offset) override {
#ifdef RWF_NOWAIT
    // A read that must not wait answers EAGAIN when the page is not cached.
    char byte = 0;
    struct iovec piece = {&byte, 1};
    return ::preadv2(fd_.Get(), &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT) >= 0 || errno != EAGAIN;
#else
    (void)offset;
    return true;  // cannot tell
#endif
  }

  // The hints go out from a thread of their own: on a cold cache the device
  // then works on many reads at once while the caller reads in order, and
  // on a warm one the calls cost the caller nothing.
  void Prefetch(std::vector<FileRange> ranges) override {
    if (prefetcher_.joinable() || ranges.empty()) return;
    try {
      prefetcher_ = std::thread([this, ranges = std::move(ranges)] {
        for (const FileRange& range : ranges) {
          if (stopPrefetch_) return;
#ifdef POSIX_FADV_WILLNEED
          ::posix_fadvise(fd_.Get(), static_cast<off_t>(range.offset), range.length, POSIX_FADV_WILLNEED);
#endif
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: the reads simply wait for the device.
    }
  }

 private:
  posix::UniqueDescriptor fd_;
  bool seekable_;
  std::atomic<bool> stopPrefetch_{false};
  std::thread prefetcher_;
};

}  // namespace

std::unique_ptr<InputFile> OpenInputFile(std::u16string_view path) {
  const std::optional<std::string> nativePath = detail::NativePath(path);
  if (!nativePath) return nullptr;
  const std::string& native = *nativePath;
  // Non-blocking, so that a FIFO without a writer cannot hang the open.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  posix::UniqueDescriptor fd;
#ifdef O_NOATIME
  // Reading a package leaves its access time alone: that spares the kernel
  // an access-time check on each of the many small reads of a walk. Only the
  // file's owner may ask for it; anyone else opens it the usual way.
  fd = posix::UniqueDescriptor(::open(native.c_str(), flags | O_NOATIME));
  if (!fd.Valid() && errno == EPERM) fd = posix::UniqueDescriptor(::open(native.c_str(), flags));
#else
  fd = posix::UniqueDescriptor(::open(native.c_str(), flags));
#endif
  if (!fd.Valid()) return nullptr;
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0 || S_ISDIR(info.st_mode)) return nullptr;
  const bool seekable =
      !S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode) && ::lseek(fd.Get(), 0, SEEK_CUR) >= 0;
  return std::make_unique<detail::BufferedInputFile>(std::make_unique<PosixRawFile>(std::move(fd), seekable));
}

}  // namespace morvanelib::platform
