#include "platform/DirectoryWriter.h"

#include <cwctype>
#include <optional>
#include <string>

#include "platform/Text.h"
#include "platform/win32/Win32.h"

namespace morvanelib::platform {
namespace {

using win32::SystemMessage;
using win32::UniqueHandle;
using Kind = WriteOutcome::Kind;

// Temporary names tried before giving up.
constexpr int kTemporaryNamesTried = 100;

WriteOutcome Refused(Kind kind, size_t component) { return WriteOutcome{kind, component, {}}; }

WriteOutcome Failed(size_t component, DWORD code) { return WriteOutcome{Kind::Failed, component, SystemMessage(code)}; }

// A name Windows takes as one file name of its own: no separator, drive or
// stream colon, wildcard or control character; no trailing dot or space
// (which Windows drops, so that the name would be another's); and no device
// name (CON, NUL, COM1, ... with or without an extension).
bool PlainName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (const char16_t c : name) {
    if (c < 0x20 || std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos) return false;
  }
  if (name.back() == u'.' || name.back() == u' ') return false;
  std::u16string stem(name.substr(0, name.find(u'.')));
  while (!stem.empty() && stem.back() == u' ') stem.pop_back();
  for (char16_t& c : stem) c = static_cast<char16_t>(std::towupper(c));
  for (const char16_t* device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"}) {
    if (stem == device) return false;
  }
  if (stem.size() == 4 && (stem.compare(0, 3, u"COM") == 0 || stem.compare(0, 3, u"LPT") == 0)) {
    const char16_t digit = stem[3];
    if ((digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3') return false;
  }
  return true;
}

std::optional<size_t> FirstInvalid(const std::vector<std::u16string>& components) {
  for (size_t i = 0; i < components.size(); ++i) {
    if (!PlainName(components[i])) return i;
  }
  return std::nullopt;
}

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// Opens `path` as a directory to hold while files are written under it:
// others may read and write in it but not rename or delete it meanwhile, so
// that nothing can be put in its place. With `ownLinks` a reparse point
// (symbolic link, junction) there is opened as itself, and refused.
WriteOutcome OpenHeldDirectory(const std::wstring& path, bool ownLinks, size_t component, UniqueHandle& handle) {
  handle = UniqueHandle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | (ownLinks ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                                      nullptr));
  if (!handle.Valid()) return Failed(component, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle.Get(), &info)) return Failed(component, ::GetLastError());
  if (ownLinks && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    handle.Close();
    return Refused(Kind::Link, component);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    handle.Close();
    return Refused(Kind::NotADirectory, component);
  }
  return WriteOutcome{};
}

// Whether the file of `handle` (opened with DELETE access) goes when its
// last handle closes: a temporary file is marked so from its creation until
// just before it is put in place, so that a process ended meanwhile in any
// way (Ctrl+C, Ctrl+Break, the console closed, a crash) leaves none.
bool MarkForDeletion(HANDLE handle, bool deleted) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

class Win32PendingFile final : public PendingFile {
 public:
  Win32PendingFile(UniqueHandle file, std::wstring temporary, std::wstring target, size_t component)
      : file_(std::move(file)), temporary_(std::move(temporary)), target_(std::move(target)), component_(component) {}

  ~Win32PendingFile() override {
    if (committed_) return;
    file_.Close();
    ::DeleteFileW(temporary_.c_str());
  }

  bool Write(const void* data, size_t size) override {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0 && error_ == 0) {
      DWORD written = 0;
      const DWORD piece = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
      if (!::WriteFile(file_.Get(), bytes, piece, &written, nullptr)) {
        error_ = ::GetLastError();
        break;
      }
      bytes += written;
      size -= written;
    }
    return error_ == 0;
  }

  WriteOutcome Commit(bool replace, int64_t modified) override {
    if (error_ != 0) return Failed(component_, error_);
    if (modified > 0) {
      FILETIME time;
      time.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(modified));
      time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(modified) >> 32);
      ::SetFileTime(file_.Get(), nullptr, nullptr, &time);  // a time the volume cannot hold leaves the file's own
    }
    if (!MarkForDeletion(file_.Get(), false)) return Failed(component_, ::GetLastError());
    if (!file_.Close()) return Failed(component_, ::GetLastError());
    // Without MOVEFILE_REPLACE_EXISTING the move fails where anything stands.
    if (!::MoveFileExW(temporary_.c_str(), target_.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
      const DWORD code = ::GetLastError();
      const DWORD standing = ::GetFileAttributesW(target_.c_str());
      if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ||
          (code == ERROR_ACCESS_DENIED && standing != INVALID_FILE_ATTRIBUTES &&
           (standing & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
        return Refused(Kind::Exists, component_);
      }
      return Failed(component_, code);
    }
    committed_ = true;
    return WriteOutcome{};
  }

 private:
  UniqueHandle file_;
  std::wstring temporary_;
  std::wstring target_;
  size_t component_;
  DWORD error_ = 0;
  bool committed_ = false;
};

class Win32DirectoryWriter final : public DirectoryWriter {
 public:
  Win32DirectoryWriter(std::wstring root, UniqueHandle handle) : root_(std::move(root)), handle_(std::move(handle)) {}

  WriteOutcome MakeDirectories(const std::vector<std::u16string>& components) override {
    if (const std::optional<size_t> bad = FirstInvalid(components)) return Refused(Kind::InvalidName, *bad);
    return Walk(components, components.size());
  }

  // Windows files have no execute bits: `executeBits` changes nothing.
  WriteOutcome StartFile(const std::vector<std::u16string>& components, bool replace, uint32_t /*executeBits*/,
                          std::unique_ptr<PendingFile>& file) override {
    file.reset();
    if (components.empty()) return Refused(Kind::InvalidName, 0);
    // Every name is checked before anything is made.
    if (const std::optional<size_t> bad = FirstInvalid(components)) return Refused(Kind::InvalidName, *bad);
    const size_t last = components.size() - 1;
    const WriteOutcome walked = Walk(components, last);
    if (!walked.Ok()) return walked;
    if (!PlainName(components[last])) return Refused(Kind::InvalidName, last);
    const std::wstring directory = paths_.empty() ? root_ : paths_.back();
    std::wstring target = directory + L"\\" + Wide(components[last]);
    const DWORD standing = ::GetFileAttributesW(target.c_str());
    if (standing != INVALID_FILE_ATTRIBUTES && ((standing & FILE_ATTRIBUTE_DIRECTORY) != 0 || !replace)) {
      return Refused(Kind::Exists, last);
    }
    for (int attempt = 0; attempt < kTemporaryNamesTried; ++attempt) {
      std::wstring temporary = directory + L"\\.tvhinfo-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                               std::to_wstring(nextTemporary_++) + L".part";
      UniqueHandle created(::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
      if (created.Valid()) {
        if (!MarkForDeletion(created.Get(), true)) {
          const DWORD code = ::GetLastError();
          created.Close();
          ::DeleteFileW(temporary.c_str());
          return Failed(last, code);
        }
        file = std::make_unique<Win32PendingFile>(std::move(created), std::move(temporary), std::move(target), last);
        return WriteOutcome{};
      }
      const DWORD code = ::GetLastError();
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return Failed(last, code);
    }
    return Failed(last, ERROR_FILE_EXISTS);
  }

 private:
  // Opens the first `count` components as directories, making those that
  // are missing, and holds each (see OpenHeldDirectory); the chain stays
  // open for the next request.
  WriteOutcome Walk(const std::vector<std::u16string>& components, size_t count) {
    size_t kept = 0;
    while (kept < count && kept < names_.size() && names_[kept] == components[kept]) ++kept;
    names_.resize(kept);
    paths_.resize(kept);
    held_.resize(kept);
    for (size_t i = kept; i < count; ++i) {
      if (!PlainName(components[i])) return Refused(Kind::InvalidName, i);
      std::wstring path = (i == 0 ? root_ : paths_.back()) + L"\\" + Wide(components[i]);
      if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return Failed(i, ::GetLastError());
      }
      UniqueHandle handle;
      const WriteOutcome opened = OpenHeldDirectory(path, true, i, handle);
      if (!opened.Ok()) return opened;
      names_.push_back(components[i]);
      paths_.push_back(std::move(path));
      held_.push_back(std::move(handle));
    }
    return WriteOutcome{};
  }

  std::wstring root_;  // in the \\?\ form, so that long paths work
  UniqueHandle handle_;
  std::vector<std::u16string> names_;
  std::vector<std::wstring> paths_;
  std::vector<UniqueHandle> held_;
  uint64_t nextTemporary_ = 0;
};

// The full path in the \\?\ form, which takes paths of any length as they
// are (no "." or ".." steps, no trailing dots dropped).
std::wstring ExtendedPath(const std::wstring& path) {
  const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return {};
  full.resize(length);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  if (full.compare(0, 4, L"\\\\?\\") == 0) return full;
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace

std::unique_ptr<DirectoryWriter> OpenDirectoryWriter(std::u16string_view path, OpenError* error) {
  const auto fail = [&](DWORD code) -> std::unique_ptr<DirectoryWriter> {
    if (error != nullptr) {
      OpenError::Kind kind = OpenError::Kind::Other;
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kind = OpenError::Kind::NotFound;
      if (code == ERROR_ACCESS_DENIED) kind = OpenError::Kind::AccessDenied;
      *error = OpenError{kind, 0, SystemMessage(code)};
    }
    return nullptr;
  };
  const std::optional<std::wstring> wide = win32::WidePath(path);
  if (!wide) return fail(ERROR_PATH_NOT_FOUND);
  std::wstring root = ExtendedPath(*wide);
  if (root.empty()) return fail(::GetLastError());
  // The parents first, as `mkdir -p` makes them; each may exist already.
  const size_t start = root.compare(0, 8, L"\\\\?\\UNC\\") == 0 ? 8 : 4;
  for (size_t slash = root.find(L'\\', start); slash != std::wstring::npos; slash = root.find(L'\\', slash + 1)) {
    ::CreateDirectoryW(root.substr(0, slash).c_str(), nullptr);
  }
  ::CreateDirectoryW(root.c_str(), nullptr);
  UniqueHandle handle;
  const WriteOutcome opened = OpenHeldDirectory(root, false, 0, handle);
  if (!opened.Ok()) {
    if (opened.kind == Kind::NotADirectory) {
      if (error != nullptr) *error = OpenError{OpenError::Kind::Other, 0, "not a directory"};
      return nullptr;
    }
    return fail(::GetLastError());
  }
  return std::make_unique<Win32DirectoryWriter>(std::move(root), std::move(handle));
}

}  // namespace morvanelib::platform
