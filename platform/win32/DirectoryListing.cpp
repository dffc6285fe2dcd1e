/*
 * Lists directories and classifies paths on Windows. ListDirectory searches the pattern "path\*",
 * skips "." and "..", classifies each entry by its attributes without following reparse points,
 * and returns the entries sorted. KindOfPath follows links, because the caller named the path.
 * Failures fill in OpenError.
 */
#include "platform/DirectoryListing.h"

#include <algorithm>

#include "platform/win32/Win32.h"

namespace morvanelib::platform {
namespace {

// Owns a search handle from FindFirstFileW.
class UniqueSearch {
 public:
  // Takes ownership of the handle; copying is deleted so that FindClose runs only once.
  explicit UniqueSearch(HANDLE handle) : handle_(handle) {}
  UniqueSearch(const UniqueSearch&) = delete;
  UniqueSearch& operator=(const UniqueSearch&) = delete;
  ~UniqueSearch() {
    if (Valid()) ::FindClose(handle_);
  }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// A reparse point (a symbolic link, a junction) is never walked into; one
// that is a file is read through like any file.
PathKind KindOfAttributes(DWORD attributes) {
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A directory link or junction becomes Other, so a walk never enters it; a file link is read as
  // a file.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return directory ? PathKind::Other : PathKind::File;
  if (directory) return PathKind::Directory;
  return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? PathKind::Other : PathKind::File;
}

}  // namespace

PathKind KindOfPath(std::u16string_view path) {
  const std::optional<std::wstring> wide = win32::WidePath(path);
  // A path with no wide form counts as Missing, and so does any attribute failure, access denied
  // included.
  if (!wide) return PathKind::Missing;
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  // Given by the caller, a link to a directory is followed.
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory : PathKind::File;
}

bool ListDirectory(std::u16string_view path, std::vector<DirectoryEntry>& entries, OpenError* error) {
  entries.clear();
  // Maps the code to a kind and keeps the system message; the number slot stays 0.
  const auto fail = [&](DWORD code) {
    if (error != nullptr) {
      OpenError::Kind kind = OpenError::Kind::Other;
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kind = OpenError::Kind::NotFound;
      if (code == ERROR_ACCESS_DENIED) kind = OpenError::Kind::AccessDenied;
      *error = OpenError{kind, 0, win32::SystemMessage(code)};
    }
    return false;
  };
  // For example, "dir" gives "dir\*", while "C:" and "dir\" get no separator added.
  const std::optional<std::wstring> wide = win32::WidePath(JoinPath(path, u"*"));
  if (!wide) return fail(ERROR_PATH_NOT_FOUND);
  WIN32_FIND_DATAW found;
  const UniqueSearch search(::FindFirstFileExW(wide->c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                               FIND_FIRST_EX_LARGE_FETCH));
  if (!search.Valid()) return fail(::GetLastError());
  do {
    // WCHAR is 16 bits on Windows, so the name is read as UTF-16 as it is.
    const std::u16string name(reinterpret_cast<const char16_t*>(found.cFileName));
    if (name == u"." || name == u"..") continue;
    entries.push_back({name, KindOfAttributes(found.dwFileAttributes)});
  } while (::FindNextFileW(search.Get(), &found));
  // The loop also ends when FindNextFileW fails; only ERROR_NO_MORE_FILES means the listing is
  // complete.
  const DWORD ended = ::GetLastError();
  if (ended != ERROR_NO_MORE_FILES) return fail(ended);
  // The order is by code unit, so case counts: "B" sorts before "a".
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return true;
}

std::u16string JoinPath(std::u16string_view directory, std::u16string_view name) {
  std::u16string joined(directory);
  if (!joined.empty() && !IsSeparator(joined.back()) && joined.back() != u':') joined += u'\\';
  return joined + std::u16string(name);
}

}  // namespace morvanelib::platform
