#include "platform/FileSystem.h"

#include <algorithm>
#include <string>

#include "platform/common/FileParts.h"
#include "platform/win32/Win32.h"

namespace morvanelib::platform {
namespace {

using win32::UniqueHandle;

// ReadFile and WriteFile take 32-bit counts; larger requests go in pieces.
constexpr size_t kMostPerCall = 1u << 30;
// How long a save waits for another save of the same file to finish.
constexpr DWORD kLongestWaitMs = 5000;
constexpr DWORD kWaitStepMs = 10;

[[noreturn]] void RaiseLastError(const char* what) {
  throw FileError(std::string(what) + " failed (Windows error " + std::to_string(::GetLastError()) + ")");
}

std::optional<FileIdentity> IdentityOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  FileIdentity identity;
  identity.device = info.dwVolumeSerialNumber;
  identity.file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  identity.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  identity.modified =
      static_cast<int64_t>((uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime);
  return identity;
}

// Where the file name starts: after the last '\', '/' or drive ':'.
size_t NameStart(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"\\/:");
  return separator == std::wstring::npos ? 0 : separator + 1;
}

// The file a path names, opened for nothing but this question: the open
// disturbs no one, works on files others hold without sharing, and on
// directories.
std::optional<FileIdentity> IdentifyWide(const std::wstring& path) {
  UniqueHandle handle(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.Valid()) return std::nullopt;
  return IdentityOf(handle.Get());
}

class Win32FileReader final : public detail::WholeFileReader {
 public:
  Win32FileReader(UniqueHandle handle, const FileIdentity& identity)
      : WholeFileReader(identity), handle_(std::move(handle)) {}

 private:
  size_t ReadOnce(void* buffer, size_t size) override {
    DWORD got = 0;
    if (!::ReadFile(handle_.Get(), buffer, static_cast<DWORD>(std::min(size, kMostPerCall)), &got, nullptr)) {
      RaiseLastError("ReadFile");
    }
    return got;
  }

  UniqueHandle handle_;
};

// The temporary file of an atomic write, under the target's fixed temporary
// name in the target's directory. It is open without sharing (but for the
// rename), so a second save of the same target waits until the first has
// renamed it away; one left by a killed save is simply taken over
// (CREATE_ALWAYS truncates it).
class Win32TemporaryFile final : public detail::TemporaryFile {
 public:
  Win32TemporaryFile(UniqueHandle handle, std::wstring temporary, std::wstring target)
      : handle_(std::move(handle)), temporary_(std::move(temporary)), target_(std::move(target)) {}

  ~Win32TemporaryFile() override {
    handle_.Close();
    if (!temporary_.empty()) ::DeleteFileW(temporary_.c_str());
  }

  size_t WriteSome(const unsigned char* data, size_t size) override {
    DWORD written = 0;
    if (!::WriteFile(handle_.Get(), data, static_cast<DWORD>(std::min(size, kMostPerCall)), &written, nullptr)) {
      RaiseLastError("WriteFile");
    }
    if (written == 0) throw FileError("WriteFile wrote nothing");
    return written;
  }

  void Flush() override {
    if (!::FlushFileBuffers(handle_.Get())) RaiseLastError("FlushFileBuffers");
  }

  FileIdentity Install() override {
    const std::optional<FileIdentity> written = IdentityOf(handle_.Get());
    // Renamed while still open (it shares nothing but deletion), so that no
    // other save can take the name over in between.
    if (!::MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      RaiseLastError("MoveFileExW");
    }
    temporary_.clear();
    // Read as any later look reads it: Wine tells no volume through a handle
    // opened for writing. The file index, size and time show that the file
    // in place is still the one written.
    const std::optional<FileIdentity> placed = IdentifyWide(target_);
    if (written && placed && placed->file == written->file && placed->size == written->size &&
        placed->modified == written->modified) {
      return *placed;
    }
    return {};
  }

 private:
  UniqueHandle handle_;
  std::wstring temporary_;  // empty once it became the target
  std::wstring target_;
};

// A device name (NUL, CON, COM1, ...) is never replaced by a file.
bool NamesADevice(const std::wstring& path) {
  UniqueHandle handle(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle.Valid() && ::GetFileType(handle.Get()) != FILE_TYPE_DISK;
}

bool MayReplaceWide(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;  // missing: created
  if (NamesADevice(path)) return false;
  return (attributes & FILE_ATTRIBUTE_READONLY) == 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class Win32FileSystem final : public FileSystem {
 public:
  std::unique_ptr<FileReader> OpenReader(std::u16string_view path) override {
    const auto wide = win32::WidePath(path);
    if (!wide) return nullptr;
    // Only a disk file is read whole.
    UniqueHandle handle = win32::OpenDiskFileToRead(*wide);
    if (!handle.Valid()) return nullptr;
    const std::optional<FileIdentity> identity = IdentityOf(handle.Get());
    if (!identity) return nullptr;
    return std::make_unique<Win32FileReader>(std::move(handle), *identity);
  }

  std::unique_ptr<AtomicFileWriter> CreateAtomicWriter(std::u16string_view path) override {
    const auto target = win32::WidePath(path);
    if (!target || !MayReplaceWide(*target)) return nullptr;
    const size_t nameStart = NameStart(*target);
    const std::wstring temporary =
        target->substr(0, nameStart) + detail::TemporaryNameFor<wchar_t>(std::wstring_view(*target).substr(nameStart));
    for (DWORD waited = 0;; waited += kWaitStepMs) {
      UniqueHandle handle(
          ::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
      if (handle.Valid()) {
        return std::make_unique<detail::AtomicWriter>(
            std::make_unique<Win32TemporaryFile>(std::move(handle), temporary, *target));
      }
      // Another save of the same target holds it until it renames it away.
      if (::GetLastError() != ERROR_SHARING_VIOLATION || waited >= kLongestWaitMs) return nullptr;
      ::Sleep(kWaitStepMs);
    }
  }

  std::optional<FileIdentity> Identify(std::u16string_view path) override {
    const auto wide = win32::WidePath(path);
    return wide ? IdentifyWide(*wide) : std::nullopt;
  }

  bool MayReplace(std::u16string_view path) override {
    const auto wide = win32::WidePath(path);
    return wide && MayReplaceWide(*wide);
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static Win32FileSystem files;
  return files;
}

}  // namespace morvanelib::platform
