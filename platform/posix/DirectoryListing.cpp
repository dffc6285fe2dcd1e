/*
 * Lists a directory named by a UTF-16 path, returning every entry except "." and ".." with its
 * decoded name and kind, sorted by name. Failures fill an optional OpenError whose kind comes from
 * errno as NotFound, AccessDenied or Other. KindOfPath follows links through stat, while an
 * entry's kind comes from readdir's type and falls back to fstatat relative to the open
 * directory's descriptor. JoinPath inserts a separator only where one is needed.
 */
#include "platform/DirectoryListing.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>

#include "platform/common/Unicode.h"
#include "platform/posix/PosixPath.h"

namespace morvanelib::platform {
namespace {

struct DirectoryCloser {
  // Serves as the unique_ptr deleter, so the directory is closed on every return path, failures
  // included.
  void operator()(DIR* directory) const { ::closedir(directory); }
};

PathKind KindOf(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return PathKind::File;
  if (S_ISDIR(info.st_mode)) return PathKind::Directory;
  return PathKind::Other;
}

// The kind of an entry of an open directory: a link counts as File when it
// leads to a regular file, and as Other otherwise.
PathKind KindOfEntry(int directory, const dirent& entry) {
  if (entry.d_type == DT_REG) return PathKind::File;
  if (entry.d_type == DT_DIR) return PathKind::Directory;
  struct stat info {};
  if (entry.d_type == DT_UNKNOWN) {
    // With no type from readdir, a no-follow stat decides, and only a link goes on to be followed
    // below.
    if (::fstatat(directory, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return PathKind::Missing;
    if (!S_ISLNK(info.st_mode)) return KindOf(info);
  } else if (entry.d_type != DT_LNK) {
    return PathKind::Other;
  }
  if (::fstatat(directory, entry.d_name, &info, 0) != 0) return PathKind::Missing;
  return S_ISREG(info.st_mode) ? PathKind::File : PathKind::Other;
}

}  // namespace

PathKind KindOfPath(std::u16string_view path) {
  const std::optional<std::string> native = detail::NativePath(path);
  struct stat info {};
  if (!native || ::stat(native->c_str(), &info) != 0) return PathKind::Missing;
  return KindOf(info);
}

bool ListDirectory(std::u16string_view path, std::vector<DirectoryEntry>& entries, OpenError* error) {
  entries.clear();
  // Records kind, errno and message only when error is non-null, and always returns false.
  const auto fail = [&](int number) {
    if (error != nullptr) {
      OpenError::Kind kind = OpenError::Kind::Other;
      if (number == ENOENT) kind = OpenError::Kind::NotFound;
      if (number == EACCES || number == EPERM) kind = OpenError::Kind::AccessDenied;
      *error = OpenError{kind, number, std::generic_category().message(number)};
    }
    return false;
  };
  const std::optional<std::string> native = detail::NativePath(path);
  if (!native) return fail(ENOENT);
  const std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(native->c_str()));
  if (!directory) return fail(errno);
  const int descriptor = ::dirfd(directory.get());
  for (;;) {
    // readdir returns null both at the end and on error; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(errno);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({detail::DecodeUtf8Escaped(name), KindOfEntry(descriptor, *entry)});
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return true;
}

std::u16string JoinPath(std::u16string_view directory, std::u16string_view name) {
  std::u16string joined(directory);
  // "a" and "b" give "a/b", "a/" and "b" give "a/b", and an empty directory gives "b".
  if (!joined.empty() && joined.back() != u'/') joined += u'/';
  return joined + std::u16string(name);
}

}  // namespace morvanelib::platform
