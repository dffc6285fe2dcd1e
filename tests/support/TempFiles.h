// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes; files are written with
// std::filesystem and standard streams only, so the same tests run on
// every platform.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace morvanelib::testsupport {

class TempFiles {
 public:
  TempFiles() {
    std::random_device seed;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      auto candidate = base / ("tvh-test-" + std::to_string(seed()) + std::to_string(seed()));
      if (std::filesystem::create_directory(candidate)) {
        root_ = std::move(candidate);
        return;
      }
    }
    throw std::runtime_error("no unique temporary directory");
  }
  ~TempFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;

  const std::filesystem::path& Root() const { return root_; }

  // Writes `bytes` to `name` inside the directory and returns its path.
  std::filesystem::path Write(const std::string& name, std::string_view bytes) const {
    const auto path = root_ / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path;
  }

 private:
  std::filesystem::path root_;
};

// The UTF-16 form the system takes paths in.
inline std::u16string U16Path(const std::filesystem::path& path) { return path.u16string(); }

}  // namespace morvanelib::testsupport
