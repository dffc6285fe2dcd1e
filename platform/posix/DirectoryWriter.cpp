#include "platform/DirectoryWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/posix/Descriptor.h"
#include "platform/posix/PosixPath.h"
#include "platform/posix/RemovedOnSignal.h"

namespace morvanelib::platform {
namespace {

using posix::RemovedOnSignal;
using posix::UniqueDescriptor;
using Kind = WriteOutcome::Kind;

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochTicks = 116444736000000000;
constexpr int64_t kTicksPerSecond = 10000000;
// Temporary names tried before giving up (each taken one means another
// writer is at work in the same directory).
constexpr int kTemporaryNamesTried = 100;

WriteOutcome Refused(Kind kind, size_t component) { return WriteOutcome{kind, component, {}}; }

WriteOutcome Failed(size_t component, int error) {
  return WriteOutcome{Kind::Failed, component, std::generic_category().message(error)};
}

// One file name: no separator, no NUL, not "." or "..".
bool PlainName(std::u16string_view name) {
  return !name.empty() && name != u"." && name != u".." && name.find(u'/') == std::u16string_view::npos &&
         name.find(u'\0') == std::u16string_view::npos;
}

std::optional<size_t> FirstInvalid(const std::vector<std::u16string>& components) {
  for (size_t i = 0; i < components.size(); ++i) {
    if (!PlainName(components[i])) return i;
  }
  return std::nullopt;
}

// Why `name` in the directory `parent` could not be opened as a directory.
WriteOutcome NotOpened(int parent, const std::string& name, size_t component, int error) {
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) return Refused(Kind::Link, component);
    if (!S_ISDIR(info.st_mode)) return Refused(Kind::NotADirectory, component);
  }
  return Failed(component, error);
}

UniqueDescriptor OpenDirectoryAt(int parent, const std::string& name) {
  return UniqueDescriptor(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

class PosixPendingFile final : public PendingFile {
 public:
  // `removedOnSignal` covers `temporary` in `directory` already.
  PosixPendingFile(UniqueDescriptor directory, UniqueDescriptor file, std::string temporary, std::string name,
                   size_t component, std::unique_ptr<RemovedOnSignal> removedOnSignal)
      : directory_(std::move(directory)),
        file_(std::move(file)),
        temporary_(std::move(temporary)),
        name_(std::move(name)),
        component_(component),
        removedOnSignal_(std::move(removedOnSignal)) {}

  ~PosixPendingFile() override {
    if (committed_) return;
    file_.Close();
    ::unlinkat(directory_.Get(), temporary_.c_str(), 0);
  }

  bool Write(const void* data, size_t size) override {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0 && error_ == 0) {
      const ssize_t written = ::write(file_.Get(), bytes, size);
      if (written < 0) {
        if (errno != EINTR) error_ = errno;
        continue;
      }
      bytes += written;
      size -= static_cast<size_t>(written);
    }
    return error_ == 0;
  }

  WriteOutcome Commit(bool replace, int64_t modified) override {
    if (error_ != 0) return Failed(component_, error_);
    if (modified != 0) {
      const int64_t since1970 = modified - kUnixEpochTicks;
      int64_t seconds = since1970 / kTicksPerSecond;
      int64_t rest = since1970 % kTicksPerSecond;
      if (rest < 0) {
        rest += kTicksPerSecond;
        --seconds;
      }
      const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(rest * 100)}};
      ::futimens(file_.Get(), times);  // a time the file system cannot hold leaves the file's own
    }
    const int descriptor = file_.Release();
    if (::close(descriptor) != 0 && errno != EINTR) return Failed(component_, errno);
    const int dir = directory_.Get();
    if (replace) {
      if (::renameat(dir, temporary_.c_str(), dir, name_.c_str()) != 0) return PlaceFailed(errno);
    } else if (!PlaceWithoutReplacing()) {
      return PlaceFailed(errno);
    }
    committed_ = true;
    removedOnSignal_->Release();
    return WriteOutcome{};
  }

 private:
  // Puts the file at its place only where nothing stands, in one step: a
  // rename that refuses to replace, else a second link; errno says why not.
  bool PlaceWithoutReplacing() {
    const int dir = directory_.Get();
#ifdef RENAME_NOREPLACE
    if (::renameat2(dir, temporary_.c_str(), dir, name_.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#endif
    if (::linkat(dir, temporary_.c_str(), dir, name_.c_str(), 0) == 0) {
      ::unlinkat(dir, temporary_.c_str(), 0);
      return true;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) return false;
    // A file system without links: look, then rename.
    struct stat info {};
    if (::fstatat(dir, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
      return false;
    }
    return ::renameat(dir, temporary_.c_str(), dir, name_.c_str()) == 0;
  }

  WriteOutcome PlaceFailed(int error) const {
    if (error == EEXIST || error == EISDIR || error == ENOTEMPTY) return Refused(Kind::Exists, component_);
    return Failed(component_, error);
  }

  UniqueDescriptor directory_;
  UniqueDescriptor file_;
  std::string temporary_;
  std::string name_;
  size_t component_;
  int error_ = 0;
  bool committed_ = false;
  std::unique_ptr<RemovedOnSignal> removedOnSignal_;  // after the directory and the name it uses
};

class PosixDirectoryWriter final : public DirectoryWriter {
 public:
  explicit PosixDirectoryWriter(UniqueDescriptor root) : root_(std::move(root)) {}

  WriteOutcome MakeDirectories(const std::vector<std::u16string>& components) override {
    if (const std::optional<size_t> bad = FirstInvalid(components)) return Refused(Kind::InvalidName, *bad);
    int directory = -1;
    return Walk(components, components.size(), directory);
  }

  WriteOutcome StartFile(const std::vector<std::u16string>& components, bool replace, uint32_t executeBits,
                          std::unique_ptr<PendingFile>& file) override {
    file.reset();
    if (components.empty()) return Refused(Kind::InvalidName, 0);
    // Every name is checked before anything is made.
    if (const std::optional<size_t> bad = FirstInvalid(components)) return Refused(Kind::InvalidName, *bad);
    const size_t last = components.size() - 1;
    int directory = -1;
    const WriteOutcome walked = Walk(components, last, directory);
    if (!walked.Ok()) return walked;
    if (!PlainName(components[last])) return Refused(Kind::InvalidName, last);
    std::string name = detail::EncodeUtf8Escaped(components[last]);
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(info.st_mode) || !replace) return Refused(Kind::Exists, last);
    } else if (errno != ENOENT) {
      return Failed(last, errno);
    }
    UniqueDescriptor held(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
    if (!held.Valid()) return Failed(last, errno);
    for (int attempt = 0; attempt < kTemporaryNamesTried; ++attempt) {
      std::string temporary = ".tvhinfo-" + std::to_string(::getpid()) + "-" + std::to_string(nextTemporary_++) + ".part";
      // The execute bits asked for and nothing else beside read and write:
      // never set-user-ID, set-group-ID or sticky. The umask applies.
      const mode_t mode = 0666 | static_cast<mode_t>(executeBits & 0111);
      // Covered before it exists, so that no signal finds it uncovered (a
      // name this process has not made yet is ours to remove: it holds our
      // process ID).
      auto removedOnSignal = std::make_unique<RemovedOnSignal>(held.Get(), temporary);
      UniqueDescriptor created(
          ::openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (created.Valid()) {
        file = std::make_unique<PosixPendingFile>(std::move(held), std::move(created), std::move(temporary),
                                                  std::move(name), last, std::move(removedOnSignal));
        return WriteOutcome{};
      }
      if (errno != EEXIST) return Failed(last, errno);
    }
    return Failed(last, EEXIST);
  }

 private:
  // Opens the first `count` components as directories, each from the one
  // before it and never through a link, making those that are missing; the
  // chain stays open for the next request, which shares a start with it
  // more often than not. `directory` receives the last one.
  WriteOutcome Walk(const std::vector<std::u16string>& components, size_t count, int& directory) {
    size_t kept = 0;
    while (kept < count && kept < names_.size() && names_[kept] == components[kept]) ++kept;
    names_.resize(kept);
    opened_.resize(kept);
    directory = kept == 0 ? root_.Get() : opened_.back().Get();
    for (size_t i = kept; i < count; ++i) {
      if (!PlainName(components[i])) return Refused(Kind::InvalidName, i);
      const std::string name = detail::EncodeUtf8Escaped(components[i]);
      UniqueDescriptor next = OpenDirectoryAt(directory, name);
      if (!next.Valid() && errno == ENOENT) {
        if (::mkdirat(directory, name.c_str(), 0777) != 0 && errno != EEXIST) return Failed(i, errno);
        next = OpenDirectoryAt(directory, name);
      }
      if (!next.Valid()) return NotOpened(directory, name, i, errno);
      directory = next.Get();
      names_.push_back(components[i]);
      opened_.push_back(std::move(next));
    }
    return WriteOutcome{};
  }

  UniqueDescriptor root_;
  std::vector<std::u16string> names_;
  std::vector<UniqueDescriptor> opened_;
  uint64_t nextTemporary_ = 0;
};

}  // namespace

std::unique_ptr<DirectoryWriter> OpenDirectoryWriter(std::u16string_view path, OpenError* error) {
  const std::optional<std::string> native = detail::NativePath(path);
  const auto fail = [&](OpenError::Kind kind, int number) -> std::unique_ptr<DirectoryWriter> {
    if (error != nullptr) *error = OpenError{kind, number, std::generic_category().message(number)};
    return nullptr;
  };
  if (!native) return fail(OpenError::Kind::NotFound, ENOENT);
  // The parents first, as `mkdir -p` makes them; each may exist already.
  for (size_t slash = native->find('/', 1); slash != std::string::npos; slash = native->find('/', slash + 1)) {
    ::mkdir(native->substr(0, slash).c_str(), 0777);
  }
  ::mkdir(native->c_str(), 0777);
  UniqueDescriptor root(::open(native->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.Valid()) {
    const int number = errno;
    if (number == ENOENT) return fail(OpenError::Kind::NotFound, number);
    if (number == EACCES || number == EPERM) return fail(OpenError::Kind::AccessDenied, number);
    if (number == ENOTDIR) {
      if (error != nullptr) *error = OpenError{OpenError::Kind::Other, number, "not a directory"};
      return nullptr;
    }
    return fail(OpenError::Kind::Other, number);
  }
  return std::make_unique<PosixDirectoryWriter>(std::move(root));
}

}  // namespace morvanelib::platform
