#include "platform/InputFile.h"

#include <algorithm>

#include "platform/common/BufferedInputFile.h"
#include "platform/win32/Win32.h"

namespace morvanelib::platform {
namespace {

using win32::UniqueHandle;

// ReadFile takes a 32-bit count; larger requests go in pieces of this size.
constexpr size_t kMaxChunk = 1u << 30;

class Win32RawFile final : public detail::RawFile {
 public:
  Win32RawFile(UniqueHandle handle, bool seekable) : handle_(std::move(handle)), seekable_(seekable) {}

  bool Seekable() const override { return seekable_; }

  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& delivered) override {
    delivered = 0;
    if (!MoveTo(offset)) return false;
    // Repeated until the request is met or the file ends, so that a short
    // count always means the end of the file.
    auto* out = static_cast<unsigned char*>(buffer);
    while (delivered < size) {
      DWORD got = 0;
      if (!ReadOnce(out + delivered, size - delivered, got)) {
        delivered = 0;
        return false;
      }
      if (got == 0) break;
      delivered += got;
    }
    return true;
  }

  // One request, as an unbuffered read of a pipe would make: it delivers what
  // has arrived so far.
  bool ReadNext(void* buffer, size_t size, size_t& delivered) override {
    delivered = 0;
    DWORD got = 0;
    if (!ReadOnce(buffer, size, got)) return false;
    delivered = got;
    return true;
  }

  bool Length(uint64_t& length) override {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handle_.Get(), &size) || size.QuadPart < 0) return false;
    length = static_cast<uint64_t>(size.QuadPart);
    return true;
  }

 private:
  bool ReadOnce(void* buffer, size_t size, DWORD& got) {
    got = 0;
    const DWORD want = static_cast<DWORD>(std::min(size, kMaxChunk));
    if (::ReadFile(handle_.Get(), buffer, want, &got, nullptr)) return true;
    // A pipe whose writer has gone has ended, not failed.
    got = 0;
    return ::GetLastError() == ERROR_BROKEN_PIPE;
  }

  // SetFilePointer with its high part, so positions of 2 GiB and more are
  // plain unsigned offsets rather than negative distances.
  bool MoveTo(uint64_t offset) {
    LONG high = static_cast<LONG>(offset >> 32);
    ::SetLastError(NO_ERROR);
    const DWORD low = ::SetFilePointer(handle_.Get(), static_cast<LONG>(static_cast<uint32_t>(offset)), &high, FILE_BEGIN);
    return !(low == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR);
  }

  UniqueHandle handle_;
  bool seekable_;
};

// Only disk files count as seekable: SetFilePointer on a pipe or console
// handle may report success without meaning anything.
bool ProbeSeekable(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) return false;
  LONG high = 0;
  ::SetLastError(NO_ERROR);
  const DWORD low = ::SetFilePointer(handle, 0, &high, FILE_CURRENT);
  return !(low == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR);
}

}  // namespace

std::unique_ptr<InputFile> OpenInputFile(std::u16string_view path) {
  const auto wide = win32::WidePath(path);
  if (!wide) return nullptr;
  UniqueHandle handle(::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.Valid() || win32::IsDirectoryHandle(handle.Get())) return nullptr;
  const bool seekable = ProbeSeekable(handle.Get());
  return std::make_unique<detail::BufferedInputFile>(std::make_unique<Win32RawFile>(std::move(handle), seekable));
}

}  // namespace morvanelib::platform
