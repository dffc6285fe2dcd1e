// Positional reads of an existing file, for readers that share one open file
// between threads: no read moves a cursor that another read depends on, and
// nothing is buffered here, so every read is one or a few system calls.
// Callers read in pieces as large as they need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace morvanelib::platform {

class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;

  // Reads up to `size` bytes at `offset` into `buffer`; `delivered` receives
  // the count, fewer than `size` only at the end of the file (0 at or past
  // it). Returns false when the read failed; `delivered` is then 0. Safe to
  // call from several threads at once.
  virtual bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& delivered) const = 0;

  // The file's length when it was opened: readers size what they allocate
  // by it, so that a length a file claims for its parts cannot make them
  // allocate more than the file holds.
  virtual uint64_t Length() const = 0;
};

// Why a file did not open, as far as the system tells.
struct OpenError {
  enum class Kind {
    NotFound,      // no such file (or a directory on its path is missing)
    AccessDenied,  // no permission, or another program holds the file
    IsDirectory,
    NotAFile,      // a device, FIFO or socket: could block or never end
    Other,
  };
  Kind kind = Kind::Other;
  int errorNumber = 0;  // the errno value that says it (the C runtime's equivalent on Windows), or 0
  std::string message;  // the system's text for it, UTF-8
};

// Opens an existing regular file for reading; others may read it meanwhile
// but not write it, where the platform has sharing modes (with
// `othersMayReplace`, they may replace it by a rename, as a save of an index
// does). Null when the path names no regular file that can be opened for
// reading; `error`, when given, then says why.
std::unique_ptr<RandomAccessFile> OpenRandomAccessFile(std::u16string_view path, OpenError* error = nullptr,
                                                       bool othersMayReplace = false);

// Reads of `size` bytes at `data`, which the caller keeps alive and
// unchanged while the file is in use.
std::unique_ptr<RandomAccessFile> RandomAccessMemory(const void* data, size_t size);

// A caller's positional reader: reads up to `size` bytes at `offset` into
// `buffer`, sets `delivered` to their count, and returns false when the
// read failed.
using ReadAtFunction = std::function<bool(uint64_t offset, void* buffer, size_t size, size_t& delivered)>;

// Reads through `readAt`, a reader of a source of `length` bytes that the
// caller vouches for no further than this: `readAt` is called by one thread
// at a time (reads from several threads take turns) and never asked for a
// byte at or past `length`; a read it answers with fewer bytes than asked is
// asked again for the rest; one that delivers nothing before `length`, or
// more than asked, fails (a source that is shorter than it said, or
// broken), as does one that raises an exception.
std::unique_ptr<RandomAccessFile> RandomAccessReader(ReadAtFunction readAt, uint64_t length);

// `file` read through `windows` read windows of `windowSize` bytes, for a
// reader that reads many small pieces one after another (headers and the
// data of small items, in file order): a read that no window holds fills
// the window used longest ago from where the read starts, so that the reads
// after it cost a copy; a read larger than a window takes what a window
// holds of its start and reads the rest from the file. Reads from several
// threads at once take turns; a failed read is not kept.
std::unique_ptr<RandomAccessFile> ReadThroughWindows(std::shared_ptr<const RandomAccessFile> file, size_t windows,
                                                     size_t windowSize);

// `file` read by a single reader that walks it (the central directory and
// the local headers of an archive) through the read windows of an
// InputFile: a window read straight on grows from 256 bytes to 64 KiB, a
// read far from every window fetches a small one, so headers close
// together share a read and headers far apart cost one small read each,
// never the data between them. For one thread at a time.
std::unique_ptr<RandomAccessFile> ReadThroughGrowingWindows(std::shared_ptr<const RandomAccessFile> file);

}  // namespace morvanelib::platform
