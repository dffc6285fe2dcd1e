#include "platform/RandomAccessFile.h"

#include <algorithm>
#include <cstdint>

#include "platform/common/FileParts.h"
#include "platform/win32/Win32.h"

namespace morvanelib::platform {
namespace {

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

}  // namespace

std::unique_ptr<RandomAccessFile> OpenRandomAccessFile(std::u16string_view path) {
  const auto wide = win32::WidePath(path);
  if (!wide) return nullptr;
  UniqueHandle handle = win32::OpenDiskFileToRead(*wide);
  if (!handle.Valid()) return nullptr;
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(handle.Get(), &size) || size.QuadPart < 0) return nullptr;
  return std::make_unique<Win32RandomAccessFile>(std::move(handle), static_cast<uint64_t>(size.QuadPart));
}

}  // namespace morvanelib::platform
