// The packages that paths on a command line name: a file is a package
// whatever its name; a directory stands for every file under it, at any
// depth, whose name ends in ".zip" (ASCII case aside), links to
// directories left alone so that the walk always ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvhinfo {

// A package found, or a path that names none.
struct FoundPackage {
  std::u16string path;  // a given path as given; one found under a directory joined to it
  uint64_t size = 0;    // bytes, when known
  // Set when the path cannot be read (missing, a directory that cannot be
  // listed, a device): the reason, in words ("no such file or directory").
  std::string problem;
};

// Every package `paths` name, in the order given; under a directory depth
// first, each directory's entries in the order of their names (UTF-16 code
// units); each package once (by its path, and by the file it is where the
// system says).
std::vector<FoundPackage> FindPackages(const std::vector<std::u16string>& paths);

// Whether a file met in a directory is taken for a package.
bool LooksLikePackage(std::u16string_view name);

}  // namespace tvhinfo
