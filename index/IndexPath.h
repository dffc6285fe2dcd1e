// Where a package's index file lies: beside it, under its name with the
// extension ".tvh", unless that would name the package itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"

namespace morvanelib {

// The index file's path for a package path: the package path up to the last
// dot of its last component, then ".tvh". None when the last component has
// no dot, or when the package itself has the extension "tvh" (in any ASCII
// case, and as the system opens the name: on Windows "x.tvh. " too), so that
// a package is never read or overwritten as its own index.
std::optional<std::u16string> IndexPathFor(std::u16string_view packagePath);

// True when `indexPath` names the package at `packagePath` itself (a link,
// a name the system folds, a case-insensitive volume); `index` receives the
// identity of the file at `indexPath`, if any. Raises FileError.
bool IndexNamesPackage(platform::FileSystem& files, std::u16string_view packagePath, const std::u16string& indexPath,
                       std::optional<platform::FileIdentity>& index);

}  // namespace morvanelib
