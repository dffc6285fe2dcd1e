// The file object used for index files: opening reports success or failure,
// and every failure after a successful open is raised as FileError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace morvanelib::platform {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Load mode: an existing file opened read-only; others may read it meanwhile.
class FileReader {
 public:
  virtual ~FileReader() = default;

  // Reads up to `size` bytes; returns the count delivered, fewer only at the
  // end of the file, 0 there. Raises FileError when the read fails.
  virtual size_t Read(void* buffer, size_t size) = 0;

  // Bytes between the current position and the end of the file, as the file
  // stood when it was opened. Lets callers refuse to allocate more than the
  // file can hold.
  virtual uint64_t Remaining() const = 0;
};

// Returns null when the file does not exist or cannot be opened for reading.
std::unique_ptr<FileReader> OpenFileReader(std::u16string_view path);

// Save mode, made atomic: bytes go to a new temporary file in the target's
// directory; Commit flushes it to the device, closes it and renames it over
// the target. Until Commit succeeds the target is untouched, and a writer
// destroyed without a successful Commit removes its temporary file.
class AtomicFileWriter {
 public:
  virtual ~AtomicFileWriter() = default;

  // Appends `size` bytes with one system call (or a few, for a very large
  // block or an interrupted write): callers gather small pieces into large
  // blocks themselves. Raises FileError when they cannot all be written.
  virtual void Write(const void* data, size_t size) = 0;

  // Flush, close, replace the target. Raises FileError on any failure, after
  // which the target is as it was and the temporary file is gone.
  virtual void Commit() = 0;
};

// Returns null when the temporary file cannot be created.
std::unique_ptr<AtomicFileWriter> CreateAtomicFileWriter(std::u16string_view targetPath);

}  // namespace morvanelib::platform
