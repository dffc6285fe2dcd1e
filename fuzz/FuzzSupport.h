// Shared pieces of the fuzz targets: a scratch directory per process (on a
// RAM disk when there is one, so the many small files cost no disk), file
// helpers, and a check that stops the run with a message.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace fuzzsupport {

// A finding: libFuzzer saves the input and reports the crash.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void Require(bool condition, const char* what) {
  if (!condition) Fail(what);
}

// Created once per process, removed with everything in it at exit.
class ScratchDir {
 public:
  static const std::filesystem::path& Path() {
    static ScratchDir dir;
    return dir.path_;
  }

 private:
  ScratchDir() {
    std::error_code ignored;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ignored) ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "tvh-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot create the scratch directory");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write a scratch file");
}

inline void RemoveFile(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Scratch paths are ASCII, so widening each byte is the UTF-16 form.
inline std::u16string Wide(const std::filesystem::path& path) {
  const std::string narrow = path.string();
  return std::u16string(narrow.begin(), narrow.end());
}

// Only the named files may be left in the scratch directory: a save that
// leaves a temporary file behind is a finding.
inline void RequireOnly(std::initializer_list<const char*> allowed) {
  for (const auto& entry : std::filesystem::directory_iterator(ScratchDir::Path())) {
    const std::string name = entry.path().filename().string();
    bool known = false;
    for (const char* a : allowed) known = known || name == a;
    if (!known) Fail("unexpected file left in the scratch directory");
  }
}

// Reads a little-endian field out of fuzzer bytes, 0 where they run out.
inline uint32_t TakeLE(const uint8_t*& data, size_t& size, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes; ++i) {
    if (size > 0) {
      value |= uint32_t{*data} << (8 * i);
      ++data;
      --size;
    }
  }
  return value;
}

}  // namespace fuzzsupport
