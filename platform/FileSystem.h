// Whole files read from the start and files replaced atomically, with the
// few questions asked of a path in between. Callers reach them through a
// FileSystem, so that tests can put one in its place that fails or stops on
// request; SystemFileSystem() is the operating system's.
//
// Opening reports success or failure; every failure after a successful open
// is raised as FileError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace morvanelib::platform {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Which file a path names, and the state it was in: two identities are
// equal only for the same file, unchanged in size and time stamps.
struct FileIdentity {
  uint64_t device = 0;  // the volume serial number on Windows
  uint64_t file = 0;    // inode; the file index on Windows
  uint64_t size = 0;
  int64_t modified = 0;  // in the platform's own unit
  int64_t changed = 0;   // status change time where the platform has one, else 0

  bool SameFile(const FileIdentity& other) const { return device == other.device && file == other.file; }
  bool operator==(const FileIdentity&) const = default;
};

// An existing regular file opened read-only; others may read it meanwhile.
class FileReader {
 public:
  virtual ~FileReader() = default;

  // Reads up to `size` bytes; returns the count delivered, fewer only at the
  // end of the file, 0 there. Raises FileError when the read fails. Each call
  // is at least one system call: callers read in large blocks.
  virtual size_t Read(void* buffer, size_t size) = 0;

  // Bytes between the current position and the end of the file, as the file
  // stood when it was opened. Lets callers refuse to allocate more than the
  // file can hold.
  virtual uint64_t Remaining() const = 0;

  // The file as it stood when it was opened.
  virtual FileIdentity Identity() const = 0;
};

// A file written in full and then put in place of the target in one step:
// bytes go to a temporary file in the target's directory; Commit flushes it
// to the device and renames it over the target. Until Commit succeeds the
// target is untouched, and a writer destroyed without a successful Commit
// removes its temporary file. A target that is a symbolic link stays one:
// the file it points to is replaced, in that file's directory.
class AtomicFileWriter {
 public:
  virtual ~AtomicFileWriter() = default;

  // Appends `size` bytes with one system call (or a few, for a very large
  // block or an interrupted write): callers gather small pieces into large
  // blocks themselves. Raises FileError when they cannot all be written, a
  // write past the process's file-size limit included.
  virtual void Write(const void* data, size_t size) = 0;

  // Flush, replace the target. Returns the identity of the new file. Raises
  // FileError on any failure, after which the target is as it was and the
  // temporary file is gone.
  virtual FileIdentity Commit() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Null when the path names no regular file that can be opened for reading.
  virtual std::unique_ptr<FileReader> OpenReader(std::u16string_view path) = 0;

  // Null when the target may not be replaced (see MayReplace) or the
  // temporary file cannot be created. An existing target keeps its
  // permission bits, and its owner where the caller may give it away.
  virtual std::unique_ptr<AtomicFileWriter> CreateAtomicWriter(std::u16string_view path) = 0;

  // The file that `path` names (symbolic links followed), or nothing.
  virtual std::optional<FileIdentity> Identify(std::u16string_view path) = 0;

  // False when `path` names an existing file that opening for writing would
  // refuse (read-only to this user, or on a read-only volume).
  virtual bool MayReplace(std::u16string_view path) = 0;
};

// The operating system's files.
FileSystem& SystemFileSystem();

class RandomAccessFile;

// A FileReader over a positional file, from `start` on: one positional read
// per call; the identity holds the length only. `file` must outlive it.
std::unique_ptr<FileReader> SequentialReaderOver(const RandomAccessFile& file, uint64_t start = 0);

}  // namespace morvanelib::platform
