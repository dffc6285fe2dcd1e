// Shared by the POSIX implementation files only: a descriptor owner, and
// the open of an existing regular file for reading.
#pragma once

#include <cerrno>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace morvanelib::platform::posix {

// Owns a file descriptor; closes it once.
class UniqueDescriptor {
 public:
  UniqueDescriptor() = default;
  explicit UniqueDescriptor(int fd) : fd_(fd) {}
  UniqueDescriptor(UniqueDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueDescriptor(const UniqueDescriptor&) = delete;
  UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;
  ~UniqueDescriptor() { Close(); }

  bool Valid() const { return fd_ >= 0; }
  int Get() const { return fd_; }
  // Hands the descriptor over: the caller closes it.
  int Release() { return std::exchange(fd_, -1); }
  void Close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// Opens an existing regular file for reading and fills `info` from it. An
// invalid descriptor when the path names no such file: a FIFO or device
// could block or never end, and is not even opened where the path shows
// what it is (the open itself does not wait: non-blocking).
inline UniqueDescriptor OpenRegularFileToRead(const std::string& path, struct stat& info) {
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return UniqueDescriptor();
  }
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
#ifdef O_NOATIME
  // Reading leaves the file's access time alone, as the walk's reads do;
  // only the owner may ask for that, anyone else opens it the usual way.
  UniqueDescriptor fd(::open(path.c_str(), flags | O_NOATIME));
  if (!fd.Valid() && errno == EPERM) fd = UniqueDescriptor(::open(path.c_str(), flags));
#else
  UniqueDescriptor fd(::open(path.c_str(), flags));
#endif
  if (fd.Valid() && (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)) fd.Close();
  return fd;
}

}  // namespace morvanelib::platform::posix
