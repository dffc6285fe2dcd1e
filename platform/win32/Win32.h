// Shared by the Win32 implementation files only: the one place that pulls in
// windows.h, a handle owner, and the path conversion.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace morvanelib::platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");

// Owns a kernel handle from CreateFileW; closes it once.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.Release();
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Close(); }

  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Get() const { return handle_; }
  HANDLE Release() {
    HANDLE h = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return h;
  }
  // Returns false when CloseHandle reports a failure (or nothing was open).
  bool Close() {
    if (!Valid()) return false;
    return ::CloseHandle(Release()) != 0;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The zero-terminated wide path for the W functions. A path with an embedded
// NUL has no such form: the OS would open the file named by its first part.
inline std::optional<std::wstring> WidePath(std::u16string_view path) {
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  return std::wstring(path.begin(), path.end());
}

// True when the open handle names a directory (CreateFileW may open one on
// some systems although no backup semantics were asked for).
inline bool IsDirectoryHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Opens an existing file on disk for reading, others allowed to read it but
// not to write it meanwhile (with `othersMayReplace`, to rename another file
// over it). An invalid handle when the path names no such file (a directory,
// a device or a pipe included: they could block or never end); the last
// error then says why.
inline UniqueHandle OpenDiskFileToRead(const std::wstring& path, bool othersMayReplace = false) {
  const DWORD sharing = FILE_SHARE_READ | (othersMayReplace ? FILE_SHARE_DELETE : 0);
  UniqueHandle handle(
      ::CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle.Valid() && ::GetFileType(handle.Get()) != FILE_TYPE_DISK) {
    handle.Close();
    ::SetLastError(ERROR_BAD_FILE_TYPE);
  } else if (handle.Valid() && IsDirectoryHandle(handle.Get())) {
    handle.Close();
    ::SetLastError(ERROR_DIRECTORY);
  }
  return handle;
}

// The system's text for an error code, in UTF-8, without its line break
// and final full stop ("Windows error N" when the system has none).
std::string SystemMessage(DWORD code);

}  // namespace morvanelib::platform::win32
