// Files and directories written under one directory, by paths given as
// their components, in a way that cannot leave it: each directory on the
// way is opened from the one before it, never through a symbolic link (nor,
// on Windows, a junction or other reparse point), and held while it is in
// use; a component is refused unless it is a plain name the system takes
// as one file name (no separator, "." or "..", nor on Windows a drive,
// stream or device name). A file is written under a temporary name beside
// its place and put there only when it is complete; a temporary file is
// removed when the process is ended by SIGTERM, SIGINT or SIGHUP (on
// Windows, when it ends in any way before the file is put in place: Ctrl+C,
// the console closed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RandomAccessFile.h"

namespace morvanelib::platform {

// What became of a request, and which component it concerns.
struct WriteOutcome {
  enum class Kind {
    Ok,
    Exists,         // something stands at the place: not replaced (a directory never is)
    NotADirectory,  // a component on the way is a file
    Link,           // a component on the way is a symbolic link or other reparse point
    InvalidName,    // a component is no plain file name here
    Failed,         // the system refused; `message` says why
  };
  Kind kind = Kind::Ok;
  size_t component = 0;  // the component concerned, from 0
  std::string message;   // the system's text, UTF-8, for Failed

  bool Ok() const { return kind == Kind::Ok; }
};

// A file being written. Destroyed before Commit succeeds, it removes its
// temporary file: nothing of it is left at its place.
class PendingFile {
 public:
  virtual ~PendingFile() = default;

  // Appends `size` bytes; false when they could not all be written (Commit
  // then fails and says why).
  virtual bool Write(const void* data, size_t size) = 0;

  // Gives the file `modified` (FILETIME ticks, UTC; 0: now) as its
  // modification time and puts it at its place; with `replace` over a file
  // (or link) that stands there, otherwise only where nothing stands
  // (Exists, checked as the file is put there, not before).
  virtual WriteOutcome Commit(bool replace, int64_t modified) = 0;
};

class DirectoryWriter {
 public:
  virtual ~DirectoryWriter() = default;

  // Makes each missing directory of `components` in turn; an existing
  // directory is fine.
  virtual WriteOutcome MakeDirectories(const std::vector<std::u16string>& components) = 0;

  // Makes the missing directories before the last component and opens a
  // temporary file beside the place that the last one names. The file gets
  // the Unix execute bits of `executeBits` (0100 owner, 0010 group, 0001
  // others; no other bit is taken) as the process's umask allows them,
  // where files have such bits. Exists, before anything is written, when
  // something stands at the place and `replace` is not set, or a directory
  // stands there.
  virtual WriteOutcome StartFile(const std::vector<std::u16string>& components, bool replace, uint32_t executeBits,
                                  std::unique_ptr<PendingFile>& file) = 0;
};

// Opens the directory at `path` (the caller's own path: links in it are
// followed), making it and its missing parents first. Null when it cannot
// be made or opened; `error` then says why ("not a directory" for a file
// in its place).
std::unique_ptr<DirectoryWriter> OpenDirectoryWriter(std::u16string_view path, OpenError* error = nullptr);

}  // namespace morvanelib::platform
