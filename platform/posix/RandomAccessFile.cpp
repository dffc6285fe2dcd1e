#include "platform/RandomAccessFile.h"

#include <cerrno>
#include <limits>
#include <unistd.h>

#include "platform/common/FileParts.h"
#include "platform/posix/Descriptor.h"
#include "platform/posix/PosixPath.h"

namespace morvanelib::platform {
namespace {

class PosixRandomAccessFile final : public detail::PositionalFile {
 public:
  PosixRandomAccessFile(posix::UniqueDescriptor fd, uint64_t length) : PositionalFile(length), fd_(std::move(fd)) {}

 private:
  // pread takes its offset with each call and leaves the descriptor's
  // position alone, so reads from several threads do not meet.
  bool ReadOnceAt(uint64_t offset, void* buffer, size_t size, size_t& got) const override {
    got = 0;
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return true;  // past any end
    for (;;) {
      const ssize_t n = ::pread(fd_.Get(), buffer, size, static_cast<off_t>(offset));
      if (n >= 0) {
        got = static_cast<size_t>(n);
        return true;
      }
      if (errno != EINTR) return false;
    }
  }

  posix::UniqueDescriptor fd_;
};

}  // namespace

std::unique_ptr<RandomAccessFile> OpenRandomAccessFile(std::u16string_view path) {
  const std::optional<std::string> native = detail::NativePath(path);
  if (!native) return nullptr;
  struct stat info {};
  posix::UniqueDescriptor fd = posix::OpenRegularFileToRead(*native, info);
  if (!fd.Valid()) return nullptr;
  return std::make_unique<PosixRandomAccessFile>(std::move(fd), static_cast<uint64_t>(info.st_size));
}

}  // namespace morvanelib::platform
