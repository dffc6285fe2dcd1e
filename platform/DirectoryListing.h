// What a path names, and the names a directory holds: enough to walk a tree
// of files without ever following a link into a directory (so that a walk
// always ends), and to join the names it meets to paths the way the system
// writes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/RandomAccessFile.h"

namespace morvanelib::platform {

enum class PathKind {
  Missing,    // nothing there, or a path that cannot name a file
  File,       // a regular file, or a link to one
  Directory,  // a directory (for a path the caller gave: links followed)
  Other,      // a device, FIFO, socket; in a listing, a link to a directory
};

// What `path` names, symbolic links followed.
PathKind KindOfPath(std::u16string_view path);

struct DirectoryEntry {
  std::u16string name;
  // File for a regular file or a link to one; Directory only for a real
  // directory: a symbolic link to one (on Windows, any reparse point) is
  // Other, never followed.
  PathKind kind = PathKind::Other;
};

// The entries of the directory `path`, "." and ".." left out, in the order
// of their names (UTF-16 code units). False, with `error` set when given,
// when the directory cannot be read.
bool ListDirectory(std::u16string_view path, std::vector<DirectoryEntry>& entries, OpenError* error = nullptr);

// `directory` and `name` joined with the system's separator ('/'; on
// Windows '\'), none added where `directory` ends with a separator.
std::u16string JoinPath(std::u16string_view directory, std::u16string_view name);

}  // namespace morvanelib::platform
