// The parts of FileSystem that every platform shares: the read loop of a
// whole-file reader, the write-then-install sequence of an atomic writer,
// and the name of the temporary file through which a target is replaced.
// Each platform supplies only the calls in which the systems differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/RandomAccessFile.h"

namespace morvanelib::platform::detail {

// A FileReader over one primitive read.
class WholeFileReader : public FileReader {
 public:
  explicit WholeFileReader(const FileIdentity& identity) : identity_(identity), remaining_(identity.size) {}

  size_t Read(void* buffer, size_t size) final;
  uint64_t Remaining() const final { return remaining_; }
  FileIdentity Identity() const final { return identity_; }

 protected:
  // One read request: the bytes delivered, 0 at the end of the file. Raises
  // FileError when the request fails.
  virtual size_t ReadOnce(void* buffer, size_t size) = 0;

 private:
  FileIdentity identity_;
  uint64_t remaining_;
};

// A RandomAccessFile over one primitive positional read.
class PositionalFile : public RandomAccessFile {
 public:
  explicit PositionalFile(uint64_t length) : length_(length) {}

  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& delivered) const final;
  uint64_t Length() const final { return length_; }

 protected:
  // One read request at `offset`: `got` receives the bytes delivered, 0 at
  // or past the end of the file. False when the request fails.
  virtual bool ReadOnceAt(uint64_t offset, void* buffer, size_t size, size_t& got) const = 0;

 private:
  uint64_t length_;
};

// The temporary file of an atomic write, as each platform makes it. Its
// destructor closes it and, unless Install succeeded, removes it.
class TemporaryFile {
 public:
  virtual ~TemporaryFile() = default;
  // Writes some of `size` (> 0) bytes; returns how many (> 0). Raises
  // FileError when nothing can be written.
  virtual size_t WriteSome(const unsigned char* data, size_t size) = 0;
  // Flushes the file's data to the device.
  virtual void Flush() = 0;
  // Puts the flushed file in the target's place in one step; returns the
  // identity of the file in its new place.
  virtual FileIdentity Install() = 0;
};

// An AtomicFileWriter over a platform's TemporaryFile.
class AtomicWriter final : public AtomicFileWriter {
 public:
  explicit AtomicWriter(std::unique_ptr<TemporaryFile> file) : file_(std::move(file)) {}

  void Write(const void* data, size_t size) override;
  FileIdentity Commit() override;

 private:
  std::unique_ptr<TemporaryFile> file_;  // null once committed or failed
};

// Names longer than this (in code units) give a temporary name made from
// their hash, so that the temporary name stays short.
inline constexpr size_t kLongestNamedTemporary = 64;

// The temporary file name (without directory) through which the file named
// `targetName` is replaced. The same for the same target, so that a save
// killed half-way leaves at most this one file, which the next save of that
// target finds and takes over; short whatever the target's length, so that
// every name the file system accepts can be saved.
template <typename Char>
std::basic_string<Char> TemporaryNameFor(std::basic_string_view<Char> targetName) {
  static constexpr char kSuffix[] = ".tvhtmp";
  std::basic_string<Char> name(1, Char('.'));
  if (targetName.size() <= kLongestNamedTemporary) {
    name.append(targetName);
  } else {
    // FNV-1a over the code units: fixed across runs and processes.
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const Char c : targetName) {
      hash = (hash ^ static_cast<uint64_t>(static_cast<std::make_unsigned_t<Char>>(c))) * 0x100000001B3ull;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int shift = 60; shift >= 0; shift -= 4) name.push_back(Char(kDigits[(hash >> shift) & 0xF]));
  }
  for (const char c : std::string_view(kSuffix)) name.push_back(Char(c));
  return name;
}

}  // namespace morvanelib::platform::detail
