/*
 * Gives index files a buffered reader and an all-or-nothing writer on Windows. OpenFileReader
 * opens a disk file and passes its size to a reader that serves small reads from a 64 KiB buffer
 * and large ones straight from the file, counting down the bytes left. CreateAtomicFileWriter
 * creates a uniquely named temporary file beside the target. Write appends to that file, and
 * Commit flushes it, closes it and renames it over the target. A writer that fails or is destroyed
 * before Commit deletes its temporary file.
 */
#include "platform/IndexFile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/Win32.h"

namespace morvanelib::platform {
namespace {

using win32::UniqueHandle;

constexpr size_t kBufferSize = 64 * 1024;

[[noreturn]] void RaiseLastError(const char* what) {
  throw FileError(std::string(what) + " failed (Windows error " + std::to_string(::GetLastError()) + ")");
}

class Win32FileReader final : public FileReader {
 public:
  Win32FileReader(UniqueHandle handle, uint64_t length) : handle_(std::move(handle)), remaining_(length) {}

  size_t Read(void* buffer, size_t size) override {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t copied = 0;
    while (copied < size) {
      if (next_ == buffer_.size()) {
        // The buffer is bypassed only when it is used up and at least kBufferSize bytes are still
        // wanted. For example, a 100 KiB request reads straight into the caller's memory, while a
        // 10 KiB request refills the buffer.
        if (size - copied >= kBufferSize) {
          // Large requests bypass the buffer.
          const DWORD got = ReadOnce(out + copied, size - copied);
          if (got == 0) break;
          copied += got;
          continue;
        }
        buffer_.resize(kBufferSize);
        const DWORD got = ReadOnce(buffer_.data(), kBufferSize);
        // Shrinking to what arrived keeps next_ == size() as the sign that the buffer is used up.
        // A zero count at end of file leaves the buffer empty and ends the loop.
        buffer_.resize(got);
        next_ = 0;
        if (got == 0) break;
      }
      const size_t n = std::min(size - copied, buffer_.size() - next_);
      std::memcpy(out + copied, buffer_.data() + next_, n);
      next_ += n;
      copied += n;
    }
    // Clamped so that remaining_ stays at zero or above even if the file grew after its size was
    // taken.
    remaining_ -= std::min<uint64_t>(remaining_, copied);
    return copied;
  }

  uint64_t Remaining() const override { return remaining_; }

 private:
  DWORD ReadOnce(void* buffer, size_t size) {
    DWORD got = 0;
    // ReadFile takes a 32-bit count, so each call asks for at most 1 GiB and the callers loop for
    // the rest.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!::ReadFile(handle_.Get(), buffer, want, &got, nullptr)) RaiseLastError("ReadFile");
    return got;
  }

  UniqueHandle handle_;
  uint64_t remaining_;
  std::vector<unsigned char> buffer_;
  size_t next_ = 0;
};

class Win32AtomicFileWriter final : public AtomicFileWriter {
 public:
  Win32AtomicFileWriter(UniqueHandle handle, std::wstring tempPath, std::wstring targetPath)
      : handle_(std::move(handle)), tempPath_(std::move(tempPath)), targetPath_(std::move(targetPath)) {}

  ~Win32AtomicFileWriter() override { Discard(); }

  void Write(const void* data, size_t size) override {
    if (!handle_.Valid()) throw FileError("write to a closed index file");
    WriteAll(static_cast<const unsigned char*>(data), size);
  }

  void Commit() override {
    if (!handle_.Valid()) throw FileError("commit of a closed index file");
    try {
      if (!::FlushFileBuffers(handle_.Get())) RaiseLastError("FlushFileBuffers");
      // The temporary file was opened with no sharing, so its handle is closed before the rename.
      if (!handle_.Close()) RaiseLastError("CloseHandle");
      if (!::MoveFileExW(tempPath_.c_str(), targetPath_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        RaiseLastError("MoveFileExW");
      }
    } catch (...) {
      // A failed flush, close or rename removes the temporary file before the error goes on. The
      // destructor's later Discard then finds tempPath_ empty.
      Discard();
      throw;
    }
    // After the rename the name is gone, so clearing it leaves the destructor nothing to delete.
    tempPath_.clear();
  }

 private:
  void WriteAll(const unsigned char* data, size_t size) {
    while (size > 0) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(handle_.Get(), data, want, &written, nullptr)) RaiseLastError("WriteFile");
      if (written == 0) throw FileError("WriteFile wrote nothing");
      data += written;
      size -= written;
    }
  }

  // Closes and removes the temporary file, leaving the target as it was.
  void Discard() noexcept {
    handle_.Close();
    if (!tempPath_.empty()) {
      ::DeleteFileW(tempPath_.c_str());
      tempPath_.clear();
    }
  }

  UniqueHandle handle_;
  std::wstring tempPath_;  // empty once committed or removed
  std::wstring targetPath_;
};

}  // namespace

std::unique_ptr<FileReader> OpenFileReader(std::u16string_view path) {
  const auto wide = win32::WidePath(path);
  if (!wide) return nullptr;
  // Other readers may open the file alongside this one, but writers may not.
  UniqueHandle handle(::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  // Only a disk file is an index: a device or pipe could block or never end.
  if (!handle.Valid() || ::GetFileType(handle.Get()) != FILE_TYPE_DISK || win32::IsDirectoryHandle(handle.Get())) {
    return nullptr;
  }
  LARGE_INTEGER size;
  // A negative size is refused before it is cast to an unsigned length.
  if (!::GetFileSizeEx(handle.Get(), &size) || size.QuadPart < 0) return nullptr;
  return std::make_unique<Win32FileReader>(std::move(handle), static_cast<uint64_t>(size.QuadPart));
}

std::unique_ptr<AtomicFileWriter> CreateAtomicFileWriter(std::u16string_view targetPath) {
  const auto target = win32::WidePath(targetPath);
  if (!target) return nullptr;
  // The temporary file sits next to the target, so the final rename stays on
  // one volume and is atomic. CREATE_NEW never takes over another writer's
  // file; a name in use is skipped.
  static std::atomic<unsigned> counter{0};
  const std::wstring stem = *target + L".tmp" + std::to_wstring(::GetCurrentProcessId()) + L"-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring temp = stem + std::to_wstring(counter++);
    UniqueHandle handle(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.Valid()) {
      try {
        return std::make_unique<Win32AtomicFileWriter>(std::move(handle), temp, *target);
      } catch (...) {
        // If building the writer throws, the new temporary file is closed and deleted.
        handle.Close();
        ::DeleteFileW(temp.c_str());
        throw;
      }
    }
    // Only a name clash moves on to the next number. Any other error ends at once, and 100 clashes
    // give nullptr.
    if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) return nullptr;
  }
  return nullptr;
}

}  // namespace morvanelib::platform
