#include "platform/FileSystem.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/common/FileParts.h"
#include "platform/posix/Descriptor.h"
#include "platform/posix/PosixPath.h"

namespace morvanelib::platform {
namespace {

using posix::UniqueDescriptor;

// Written data is handed to the device in steps of this size.
constexpr uint64_t kWritebackStep = 128 * 1024;
// Symbolic links followed to the file an index path names at most (the
// kernel's own limit).
constexpr int kMostLinks = 40;
// How long a save waits for another save of the same file to finish.
constexpr auto kLongestWait = std::chrono::seconds(5);

[[noreturn]] void Raise(const char* what) { throw FileError(std::string(what) + ": " + std::strerror(errno)); }

FileIdentity IdentityOf(const struct stat& info) {
  constexpr int64_t kNanoseconds = 1'000'000'000;
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), static_cast<uint64_t>(info.st_size),
          static_cast<int64_t>(info.st_mtim.tv_sec) * kNanoseconds + info.st_mtim.tv_nsec,
          static_cast<int64_t>(info.st_ctim.tv_sec) * kNanoseconds + info.st_ctim.tv_nsec};
}

// The directory part of a path, with its final '/', or "" for a bare name.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The path that `path` ends at when its last component is a symbolic link
// (followed link by link, as the kernel would); `path` itself otherwise.
// Nothing when the links loop.
std::optional<std::string> FollowLinks(std::string path) {
  for (int hop = 0; hop <= kMostLinks; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::string link(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
    if (length <= 0 || static_cast<size_t>(length) >= link.size()) return std::nullopt;
    link.resize(static_cast<size_t>(length));
    path = link.front() == '/' ? link : DirectoryOf(path) + link;
  }
  return std::nullopt;
}

// Asked of the file a path ends at, links followed.
bool MayReplaceNative(const std::string& path) {
  // A device node or FIFO is never replaced by a regular file (a directory
  // is for the rename to refuse).
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return false;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return true;
  // A missing file is created; any other trouble is for the write to meet.
  return errno != EACCES && errno != EPERM && errno != EROFS && errno != ETXTBSY;
}

class PosixFileReader final : public detail::WholeFileReader {
 public:
  PosixFileReader(UniqueDescriptor fd, const FileIdentity& identity)
      : WholeFileReader(identity), fd_(std::move(fd)) {}

 private:
  size_t ReadOnce(void* buffer, size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_.Get(), buffer, size);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) Raise("reading");
    }
  }

  UniqueDescriptor fd_;
};

// The temporary file of an atomic write. Where the system offers it, the
// file is made without a name (O_TMPFILE), so that a process killed while
// writing leaves nothing behind; it is named only for the moment between
// linking it into the directory and renaming it over the target, under the
// target's fixed temporary name. A save that finds that name taken removes
// it if no living save holds it (each holds a lock on its file from before
// the name exists until the name is gone), or waits for the save that does.
// Elsewhere the file gets a name of its own from the start.
class PosixTemporaryFile final : public detail::TemporaryFile {
 public:
  static std::unique_ptr<PosixTemporaryFile> Create(const std::string& target) {
    const std::string directory = DirectoryOf(target);
    const std::string fixedName =
        directory + detail::TemporaryNameFor<char>(std::string_view(target).substr(directory.size()));
    struct rlimit limit {};
    const uint64_t sizeLimit = ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                                   ? static_cast<uint64_t>(limit.rlim_cur)
                                   : UINT64_MAX;
#ifdef O_TMPFILE
    UniqueDescriptor fd(::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (fd.Valid()) {
      auto file = std::unique_ptr<PosixTemporaryFile>(
          new PosixTemporaryFile(std::move(fd), target, fixedName, std::string(), sizeLimit));
      // Naming it later goes through /proc; without /proc it must have a name now.
      if (::access(file->ProcPath().c_str(), F_OK) == 0) return file;
    } else if (errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL) {
      return nullptr;  // the directory refuses new files: no other way will work
    }
#endif
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = fixedName + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
      UniqueDescriptor fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (fd.Valid()) {
        return std::unique_ptr<PosixTemporaryFile>(
            new PosixTemporaryFile(std::move(fd), target, std::string(), std::move(name), sizeLimit));
      }
      if (errno != EEXIST) return nullptr;
    }
    return nullptr;
  }

  // Unnamed before the descriptor (a member) closes.
  ~PosixTemporaryFile() override {
    if (!named_.empty()) ::unlink(named_.c_str());
  }
  PosixTemporaryFile(const PosixTemporaryFile&) = delete;
  PosixTemporaryFile& operator=(const PosixTemporaryFile&) = delete;

  // An existing target's owner (where the caller may give the file away,
  // else at least its group) and permission bits. False when the bits
  // cannot be set.
  bool TakeOwnerAndMode(const struct stat& target) {
    struct stat own {};
    if (::fstat(fd_.Get(), &own) == 0 && (own.st_uid != target.st_uid || own.st_gid != target.st_gid)) {
      if (::fchown(fd_.Get(), target.st_uid, target.st_gid) != 0 &&
          ::fchown(fd_.Get(), static_cast<uid_t>(-1), target.st_gid) != 0) {
        // Not the caller's to give: the file stays the caller's.
      }
    }
    // After the owner: changing it clears the set-user-ID and set-group-ID bits.
    return ::fchmod(fd_.Get(), target.st_mode & 07777) == 0;
  }

  size_t WriteSome(const unsigned char* data, size_t size) override {
    // A write past the file-size limit would raise SIGXFSZ, which ends the
    // process unless it is ignored: refuse it first, as the failed write it is.
    if (size > sizeLimit_ - std::min(sizeLimit_, written_)) {
      errno = EFBIG;
      Raise("writing");
    }
    for (;;) {
      const ssize_t n = ::write(fd_.Get(), data, size);
      if (n > 0) {
        written_ += static_cast<uint64_t>(n);
        if (written_ - writebackStarted_ >= kWritebackStep) StartWriteback();
        return static_cast<size_t>(n);
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = ENOSPC;
      Raise("writing");
    }
  }

  void Flush() override {
    if (::fsync(fd_.Get()) != 0) Raise("flushing");
  }

  FileIdentity Install() override {
    if (named_.empty()) NameUnderFixedName();
    if (::rename(named_.c_str(), target_.c_str()) != 0) Raise("replacing the file");
    named_.clear();
    // Taken after the rename, which changes the file's status time.
    struct stat info {};
    return ::fstat(fd_.Get(), &info) == 0 ? IdentityOf(info) : FileIdentity{};
  }

 private:
  PosixTemporaryFile(UniqueDescriptor fd, std::string target, std::string fixedName, std::string named,
                     uint64_t sizeLimit)
      : fd_(std::move(fd)),
        target_(std::move(target)),
        fixedName_(std::move(fixedName)),
        named_(std::move(named)),
        sizeLimit_(sizeLimit) {}

  std::string ProcPath() const { return "/proc/self/fd/" + std::to_string(fd_.Get()); }

  // Asks the kernel to start writing out what was written since the last
  // call, so that the device works while the rest is encoded and the flush
  // has less left to wait for. A hint: a failure is the flush's to report.
  void StartWriteback() {
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(fd_.Get(), static_cast<off_t>(writebackStarted_),
                      static_cast<off_t>(written_ - writebackStarted_), SYNC_FILE_RANGE_WRITE);
#endif
    writebackStarted_ = written_;
  }

  // Links the nameless file into its directory under the fixed name.
  void NameUnderFixedName() {
    // Nobody else can reach the file yet: the lock is had at once.
    if (::flock(fd_.Get(), LOCK_EX) != 0) Raise("locking");
    for (int attempt = 0;; ++attempt) {
      if (::linkat(AT_FDCWD, ProcPath().c_str(), AT_FDCWD, fixedName_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      if (errno != EEXIST || attempt == 100) Raise("naming the file");
      RemoveIfAbandoned();
    }
    named_ = fixedName_;
  }

  // Removes the file under the fixed name if the save that made it is gone
  // (nobody holds its lock); waits a little for a save that is still on.
  void RemoveIfAbandoned() {
    const UniqueDescriptor other(::open(fixedName_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!other.Valid()) {
      if (errno == ENOENT) return;  // gone meanwhile: try again
      Raise("opening a left-over temporary file");
    }
    const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
    while (::flock(other.Get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) Raise("locking a left-over temporary file");
      if (std::chrono::steady_clock::now() > deadline) Raise("waiting for another save");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Only a file that still has the name is abandoned; one renamed away in
    // the meantime belongs to a save that finished.
    struct stat held {};
    struct stat named {};
    if (::fstat(other.Get(), &held) == 0 && ::lstat(fixedName_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino && ::unlink(fixedName_.c_str()) != 0 && errno != ENOENT) {
      Raise("removing a left-over temporary file");
    }
  }

  UniqueDescriptor fd_;
  std::string target_;
  std::string fixedName_;  // the directory's fixed temporary name for the target
  std::string named_;      // the name the file has while it has one
  uint64_t sizeLimit_;
  uint64_t written_ = 0;
  uint64_t writebackStarted_ = 0;  // of which the kernel was asked to write out
};

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<FileReader> OpenReader(std::u16string_view path) override {
    const std::optional<std::string> native = detail::NativePath(path);
    if (!native) return nullptr;
    struct stat info {};
    UniqueDescriptor fd = posix::OpenRegularFileToRead(*native, info);
    if (!fd.Valid()) return nullptr;
    return std::make_unique<PosixFileReader>(std::move(fd), IdentityOf(info));
  }

  std::unique_ptr<AtomicFileWriter> CreateAtomicWriter(std::u16string_view path) override {
    const std::optional<std::string> native = detail::NativePath(path);
    if (!native) return nullptr;
    const std::optional<std::string> target = FollowLinks(*native);
    if (!target || !MayReplaceNative(*target)) return nullptr;
    std::unique_ptr<PosixTemporaryFile> file = PosixTemporaryFile::Create(*target);
    if (!file) return nullptr;
    struct stat existing {};
    if (::stat(target->c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && !file->TakeOwnerAndMode(existing)) {
      return nullptr;
    }
    return std::make_unique<detail::AtomicWriter>(std::move(file));
  }

  std::optional<FileIdentity> Identify(std::u16string_view path) override {
    const std::optional<std::string> native = detail::NativePath(path);
    struct stat info {};
    if (!native || ::stat(native->c_str(), &info) != 0) return std::nullopt;
    return IdentityOf(info);
  }

  bool MayReplace(std::u16string_view path) override {
    const std::optional<std::string> native = detail::NativePath(path);
    return native && MayReplaceNative(*native);
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static PosixFileSystem files;
  return files;
}

}  // namespace morvanelib::platform
