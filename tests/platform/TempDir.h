// Test helpers for the platform tests: a scratch directory that lists its
// entries, and bytes to write and read back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempFiles.h"

namespace morvanelib::testing {

class TempDir : public testsupport::TempFiles {
 public:
  const std::filesystem::path& Path() const { return Root(); }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return Root() / name; }

  // Names of the entries in the directory, sorted.
  std::vector<std::string> List() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Root())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

inline std::u16string U16(const std::filesystem::path& path) { return path.u16string(); }

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes that differ from their neighbours and do not repeat every 256, so a
// read from the wrong offset shows.
inline std::string PatternBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7) ^ (i >> 8) ^ (i >> 16));
  return bytes;
}

}  // namespace morvanelib::testing
