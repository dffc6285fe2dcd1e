/*
 * Opens a file for reads at any offset and explains a failed open. OpenRandomAccessFile turns the
 * UTF-16 path into bytes, opens the descriptor and takes the length from the stat information
 * filled in at open. On failure it stats the path again to tell a directory or another non-regular
 * file from other errors. Describe turns an errno value into an OpenError kind and message.
 */
#include "platform/RandomAccessFile.h"

#include <cerrno>
#include <limits>
#include <optional>
#include <system_error>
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
    // An offset that off_t cannot hold would turn negative in the cast, so it is answered as end
    // of file: success with zero bytes.
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return true;  // past any end
    for (;;) {
      // One read per call: a short count goes back to the caller as it is, and only EINTR is
      // retried.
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

// A kind passed in wins over the mapping from the number; for example, ENOTDIR with no kind gives
// NotFound.
void Describe(OpenError* error, int number, std::optional<OpenError::Kind> kind = std::nullopt) {
  if (error == nullptr) return;
  error->errorNumber = number;
  error->message = std::generic_category().message(number);
  if (kind) {
    error->kind = *kind;
  } else if (number == ENOENT || number == ENOTDIR) {
    error->kind = OpenError::Kind::NotFound;
  } else if (number == EACCES || number == EPERM) {
    error->kind = OpenError::Kind::AccessDenied;
  } else if (number == EISDIR) {
    error->kind = OpenError::Kind::IsDirectory;
  } else {
    error->kind = OpenError::Kind::Other;
  }
}

}  // namespace

std::unique_ptr<RandomAccessFile> OpenRandomAccessFile(std::u16string_view path, OpenError* error, bool) {
  const std::optional<std::string> native = detail::NativePath(path);
  if (!native) {
    // A path with no byte form is reported as ENOENT, that is, NotFound.
    Describe(error, ENOENT);
    return nullptr;
  }
  struct stat info {};
  // Cleared so that a failure which sets no errno is reported as EINVAL and not as an older
  // number.
  errno = 0;
  posix::UniqueDescriptor fd = posix::OpenRegularFileToRead(*native, info);
  if (!fd.Valid()) {
    const int number = errno != 0 ? errno : EINVAL;
    // For example, a FIFO gives NotAFile with the message "not a regular file" in place of the
    // errno text, and a directory gives EISDIR.
    if (::stat(native->c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      Describe(error, S_ISDIR(info.st_mode) ? EISDIR : number,
               S_ISDIR(info.st_mode) ? OpenError::Kind::IsDirectory : OpenError::Kind::NotAFile);
      if (error != nullptr && !S_ISDIR(info.st_mode)) error->message = "not a regular file";
    } else {
      Describe(error, number);
    }
    return nullptr;
  }
  // The length is the size at open time; the file growing later does not change it.
  return std::make_unique<PosixRandomAccessFile>(std::move(fd), static_cast<uint64_t>(info.st_size));
}

}  // namespace morvanelib::platform
