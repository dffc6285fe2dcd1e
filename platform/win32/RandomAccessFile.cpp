#include "platform/RandomAccessFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/Text.h"
#include "platform/common/FileParts.h"
#include "platform/win32/Win32.h"

namespace morvanelib::platform {
namespace {

using win32::SystemMessage;
using win32::UniqueHandle;

// ReadFile takes a 32-bit count; larger requests go in pieces of this size.
constexpr size_t kMostPerCall = 1u << 30;

class Win32RandomAccessFile final : public detail::PositionalFile {
 public:
  Win32RandomAccessFile(UniqueHandle handle, uint64_t length) : PositionalFile(length), handle_(std::move(handle)) {}

 private:
  // Each read names its offset in an OVERLAPPED record: on a handle opened
  // for synchronous access the call still waits for its data, and reads from
  // several threads do not depend on the handle's file pointer.
  bool ReadOnceAt(uint64_t offset, void* buffer, size_t size, size_t& got) const override {
    got = 0;
    if (offset > static_cast<uint64_t>(INT64_MAX)) return true;  // past any end; Windows offsets are signed
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!::ReadFile(handle_.Get(), buffer, static_cast<DWORD>(std::min(size, kMostPerCall)), &read, &where)) {
      return ::GetLastError() == ERROR_HANDLE_EOF;
    }
    got = read;
    return true;
  }

  UniqueHandle handle_;
};

void Describe(OpenError* error, DWORD code, const std::wstring& path) {
  if (error == nullptr) return;
  error->message = SystemMessage(code);
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      error->kind = OpenError::Kind::NotFound;
      error->errorNumber = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: {
      // A directory opened without backup semantics answers "access denied".
      const DWORD attributes = ::GetFileAttributesW(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error->kind = OpenError::Kind::IsDirectory;
        error->errorNumber = EISDIR;
        error->message = "is a directory";
      } else {
        error->kind = OpenError::Kind::AccessDenied;
        error->errorNumber = EACCES;
      }
      break;
    }
    case ERROR_DIRECTORY:
      error->kind = OpenError::Kind::IsDirectory;
      error->errorNumber = EISDIR;
      error->message = "is a directory";
      break;
    case ERROR_BAD_FILE_TYPE:
      error->kind = OpenError::Kind::NotAFile;
      error->errorNumber = 0;
      error->message = "not a regular file";
      break;
    default:
      error->kind = OpenError::Kind::Other;
      error->errorNumber = 0;
  }
}

}  // namespace

std::unique_ptr<RandomAccessFile> OpenRandomAccessFile(std::u16string_view path, OpenError* error,
                                                       bool othersMayReplace) {
  const auto wide = win32::WidePath(path);
  if (!wide) {
    Describe(error, ERROR_FILE_NOT_FOUND, L"");
    return nullptr;
  }
  UniqueHandle handle = win32::OpenDiskFileToRead(*wide, othersMayReplace);
  if (!handle.Valid()) {
    const DWORD code = ::GetLastError();
    Describe(error, code, *wide);
    return nullptr;
  }
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(handle.Get(), &size) || size.QuadPart < 0) {
    Describe(error, ::GetLastError(), *wide);
    return nullptr;
  }
  return std::make_unique<Win32RandomAccessFile>(std::move(handle), static_cast<uint64_t>(size.QuadPart));
}

}  // namespace morvanelib::platform
