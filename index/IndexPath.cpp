/*
 * Derives a package's index path by swapping the extension of the path's last component for
 * ".tvh", and checks by file identity whether that path reaches the package itself. IndexPathFor
 * only works on the string. IndexNamesPackage asks the file system, and fills its out parameter
 * before it reads the package's identity.
 */
#include "index/IndexPath.h"

#include "platform/Text.h"

namespace morvanelib {
namespace {

// Only a three-unit extension can match. The copy is ASCII-lower-cased so that "TVH" or "Tvh"
// count too.
bool IsIndexExtension(std::u16string_view extension) {
  if (extension.size() != 3) return false;
  std::u16string lower(extension);
  platform::AsciiLowerCase(lower);
  return lower == u"tvh";
}

}  // namespace

std::optional<std::u16string> IndexPathFor(std::u16string_view packagePath) {
  // Scans back to just after the last separator, so componentStart is 0 for a bare name.
  size_t componentStart = packagePath.size();
  while (componentStart > 0 && !platform::IsPathSeparator(packagePath[componentStart - 1])) --componentStart;
  // A package that the system opens under a name ending in ".tvh" is never
  // its own index.
  const std::u16string_view opened = platform::NameAsOpened(packagePath.substr(componentStart));
  const size_t openedDot = opened.rfind(u'.');
  if (openedDot != std::u16string_view::npos && IsIndexExtension(opened.substr(openedDot + 1))) return std::nullopt;
  // A dot before componentStart lies in a directory name. For example, "dir.v/pkg" has no index
  // path, while "a/b.zip" gives "a/b.tvh".
  const size_t dot = packagePath.rfind(u'.');
  if (dot == std::u16string_view::npos || dot < componentStart) return std::nullopt;
  std::u16string indexPath(packagePath.substr(0, dot));
  indexPath += u".tvh";
  return indexPath;
}

bool IndexNamesPackage(platform::FileSystem& files, std::u16string_view packagePath, const std::u16string& indexPath,
                       std::optional<platform::FileIdentity>& index) {
  // Set before the package is identified, so the caller keeps the index's identity even when the
  // answer is false.
  index = files.Identify(indexPath);
  if (!index) return false;
  const std::optional<platform::FileIdentity> package = files.Identify(packagePath);
  return package && package->SameFile(*index);
}

}  // namespace morvanelib
