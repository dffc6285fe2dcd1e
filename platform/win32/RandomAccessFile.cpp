#include "platform/RandomAccessFile.h"

#include <algorithm>
#include <cstdint>

#include "platform/win32/Win32.h"

namespace morvanelib::platform {
namespace {

using win32::UniqueHandle;

// ReadFile takes a 32-bit count; larger requests go in pieces of this size.
constexpr size_t kMostPerCall = 1u << 30;

class Win32RandomAccessFile final : public RandomAccessFile {
 public:
  Win32RandomAccessFile(UniqueHandle handle, uint64_t length) : handle_(std::move(handle)), length_(length) {}

  // Each read names its offset in an OVERLAPPED record: on a handle opened
  // for synchronous access the call still waits for its data, and reads from
  // several threads do not depend on the handle's file pointer.
  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& delivered) const override {
    delivered = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (delivered < size) {
      const uint64_t at = offset + delivered;
      if (at > static_cast<uint64_t>(INT64_MAX)) break;  // past any end; Windows offsets are signed
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(at);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD got = 0;
      if (!::ReadFile(handle_.Get(), out + delivered, static_cast<DWORD>(std::min(size - delivered, kMostPerCall)),
                      &got, &where)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) break;
        delivered = 0;
        return false;
      }
      if (got == 0) break;
      delivered += got;
    }
    return true;
  }

  uint64_t Length() const override { return length_; }

 private:
  UniqueHandle handle_;
  uint64_t length_;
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
