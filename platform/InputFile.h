// Random-access reading of an existing file, as the ZIP reader needs it.
//
// The file is read through a small set of buffers kept inside this layer, so
// callers may read field by field without paying one system call per field.
// Results are those of plain unbuffered reads: Read delivers what the file
// holds at the current position, fewer bytes at the end of the file, and
// reports a failed request as false.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace morvanelib::platform {

struct FileRange {
  uint64_t offset = 0;
  uint32_t length = 0;
};

class InputFile {
 public:
  virtual ~InputFile() = default;

  // True when the file accepts positioning (false for pipes, FIFOs and
  // character devices that cannot seek). Decided when the file is opened.
  virtual bool Seekable() const = 0;

  // Reads up to `size` bytes at the current position into `buffer` and
  // advances the position by what was delivered. `delivered` receives the
  // byte count (0 at or past the end of the file). Returns false when the
  // request failed; `delivered` is then 0.
  virtual bool Read(void* buffer, uint32_t size, uint32_t& delivered) = 0;

  // Moves the position to `position` bytes from the start of the file. A
  // position past the end is accepted; reads there deliver nothing. Returns
  // false, without moving, when the file is not seekable.
  virtual bool SeekTo(uint32_t position) = 0;

  // The file's length in bytes. Returns false when the file is not seekable.
  virtual bool Length(uint64_t& length) = 0;

  // The current position (meaningful for seekable files only).
  virtual uint64_t Position() const = 0;

  // True when the byte at `offset` can be read without waiting for the
  // device, as far as the system can tell (true where it cannot tell).
  virtual bool IsCached(uint64_t offset) {
    (void)offset;
    return true;
  }

  // A hint that the reads from the current position on will want about
  // `size` bytes in all, so that the first of them, when nothing buffered
  // serves it, fetches that much in one go. Lasts for one read; changes no
  // result; the default does nothing.
  virtual void ExpectRead(uint32_t size) { (void)size; }

  // A hint that these ranges will be read soon, so that the system can fetch
  // them from the device ahead of the reads (in the background, in any
  // order). Changes no result; the default does nothing.
  virtual void Prefetch(std::vector<FileRange> ranges) { (void)ranges; }
};

// Opens an existing file for reading; while it is open others may read it
// but not write it, where the platform has sharing modes. Never blocks: a
// FIFO without a writer opens at once (and is not seekable). A directory does
// not open. Returns null when the file cannot be opened.
std::unique_ptr<InputFile> OpenInputFile(std::u16string_view path);

class RandomAccessFile;

// An InputFile whose reads go through `file`, with the same read windows as
// a file opened by path; it keeps `file` alive.
std::unique_ptr<InputFile> InputFileOver(std::shared_ptr<const RandomAccessFile> file);

}  // namespace morvanelib::platform
