// A FileSystem in memory for the index save and load: files by path, every
// operation counted, and a fault at the Nth operation, which either fails
// (FileError, or no file for an open) or stops the caller dead (Killed,
// which no library code catches, as if the process had been killed there).
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/FileSystem.h"

namespace morvanelib::testsupport {

// Thrown at the operation chosen to stop the caller.
struct Killed {};

class MemoryFileSystem final : public platform::FileSystem {
 public:
  struct File {
    std::string bytes;
    bool readOnly = false;
    uint64_t number = 0;  // which file: a replaced file is another file
    int64_t stamp = 0;    // changes with every change of the file
  };

  enum class Fault { Fail, Kill };

  // Operations counted so far, by kind.
  int opens = 0;
  int reads = 0;
  int creates = 0;
  int writes = 0;
  int commits = 0;
  int Operations() const { return opens + reads + creates + writes + commits; }

  // The operation numbered `n` (from 1, over all kinds, counted from now)
  // meets `fault`.
  void FaultAt(int n, Fault fault = Fault::Fail) {
    faultAt_ = Operations() + n;
    fault_ = fault;
  }

  void Put(const std::u16string& path, std::string bytes, bool readOnly = false) {
    File& file = files_[path];
    file.bytes = std::move(bytes);
    file.readOnly = readOnly;
    file.number = ++lastNumber_;
    file.stamp = ++clock_;
  }
  // From now on `alias` names the same file as `path` (a hard link).
  void Link(const std::u16string& alias, const std::u16string& path) { aliases_[alias] = path; }
  // Changes the file's bytes in place (same file, new stamp).
  void Touch(const std::u16string& path, std::string bytes) {
    File& file = files_.at(Resolve(path));
    file.bytes = std::move(bytes);
    file.stamp = ++clock_;
  }
  const File* Get(const std::u16string& path) const {
    auto found = files_.find(Resolve(path));
    return found == files_.end() ? nullptr : &found->second;
  }
  std::optional<std::string> Bytes(const std::u16string& path) const {
    const File* file = Get(path);
    return file ? std::optional<std::string>(file->bytes) : std::nullopt;
  }
  size_t FileCount() const { return files_.size(); }

  std::unique_ptr<platform::FileReader> OpenReader(std::u16string_view path) override {
    if (Count(opens)) return nullptr;
    const File* file = Get(std::u16string(path));
    if (!file) return nullptr;
    return std::make_unique<Reader>(*this, file->bytes, IdentityOf(*file));
  }

  std::unique_ptr<platform::AtomicFileWriter> CreateAtomicWriter(std::u16string_view path) override {
    if (Count(creates)) return nullptr;
    if (!MayReplace(path)) return nullptr;
    return std::make_unique<Writer>(*this, Resolve(std::u16string(path)));
  }

  std::optional<platform::FileIdentity> Identify(std::u16string_view path) override {
    const File* file = Get(std::u16string(path));
    return file ? std::optional<platform::FileIdentity>(IdentityOf(*file)) : std::nullopt;
  }

  bool MayReplace(std::u16string_view path) override {
    const File* file = Get(std::u16string(path));
    return !file || !file->readOnly;
  }

 private:
  class Reader final : public platform::FileReader {
   public:
    Reader(MemoryFileSystem& files, std::string bytes, platform::FileIdentity identity)
        : files_(files), bytes_(std::move(bytes)), identity_(identity) {}
    size_t Read(void* buffer, size_t size) override {
      if (files_.Count(files_.reads)) throw platform::FileError("read failed");
      const size_t count = std::min(size, bytes_.size() - position_);
      if (count > 0) std::memcpy(buffer, bytes_.data() + position_, count);
      position_ += count;
      return count;
    }
    uint64_t Remaining() const override { return bytes_.size() - position_; }
    platform::FileIdentity Identity() const override { return identity_; }

   private:
    MemoryFileSystem& files_;
    std::string bytes_;
    size_t position_ = 0;
    platform::FileIdentity identity_;
  };

  class Writer final : public platform::AtomicFileWriter {
   public:
    Writer(MemoryFileSystem& files, std::u16string target) : files_(files), target_(std::move(target)) {}
    void Write(const void* data, size_t size) override {
      if (files_.Count(files_.writes)) throw platform::FileError("write failed");
      bytes_.append(static_cast<const char*>(data), size);
    }
    platform::FileIdentity Commit() override {
      if (files_.Count(files_.commits)) throw platform::FileError("commit failed");
      files_.Put(target_, std::move(bytes_));
      return files_.IdentityOf(files_.files_.at(target_));
    }

   private:
    MemoryFileSystem& files_;
    std::u16string target_;
    std::string bytes_;
  };

  // Counts one operation; true when it is to fail.
  bool Count(int& counter) {
    ++counter;
    if (Operations() != faultAt_) return false;
    if (fault_ == Fault::Kill) throw Killed{};
    return true;
  }

  std::u16string Resolve(const std::u16string& path) const {
    auto alias = aliases_.find(path);
    return alias == aliases_.end() ? path : alias->second;
  }

  platform::FileIdentity IdentityOf(const File& file) const {
    return {1, file.number, file.bytes.size(), file.stamp, file.stamp};
  }

  std::map<std::u16string, File> files_;
  std::map<std::u16string, std::u16string> aliases_;
  uint64_t lastNumber_ = 0;
  int64_t clock_ = 0;
  int faultAt_ = -1;
  Fault fault_ = Fault::Fail;
};

}  // namespace morvanelib::testsupport
