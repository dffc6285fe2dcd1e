// tvhinfo cat PACKAGE NAME: writes one item's bytes to standard output. The
// package is opened to read (its index loaded, or the archive walked in
// memory); nothing is written but the item.
#include "index/IndexPath.h"
#include "app/TvhInfoCat.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "app/TvhInfoArchive.h"
#include "app/TvhInfoFormat.h"
#include "app/TvhInfoText.h"
#include "index/ItemKey.h"
#include "libarchive/LibArchive.h"
#include "tvhmaker/Package.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace tvhinfo {
namespace {

using morvanelib::ArchiveItem;
using morvanelib::ItemStream;
using morvanelib::PackageResult;

// Items up to this size are read whole and checked before a byte is
// written; larger ones go out in pieces as they are decoded.
constexpr uint64_t kLargestHeld = 16u << 20;
constexpr size_t kPiece = 1u << 20;

int ExitCodeOf(PackageResult result) {
  return result == PackageResult::ReadFailed || result == PackageResult::OutOfMemory ? 2 : 1;
}

std::string FailureStart(const std::u16string& path, const std::u16string& name) {
  return "tvhinfo: cannot read " + NameText(name) + " from " + NameText(path) + ": ";
}

std::string FailureLine(const std::u16string& path, const std::u16string& name, PackageResult result) {
  std::string line = FailureStart(path, name) + morvanelib::PackageResultText(result);
  const std::optional<std::u16string> indexPath = morvanelib::IndexPathFor(path);
  if (result == PackageResult::StaleIndex) {
    line += "; delete " + (indexPath ? NameText(*indexPath) : std::string("the index file")) +
            " (tvhmake then makes it anew)";
  } else if (result == PackageResult::NotFound && indexPath &&
             morvanelib::platform::SystemFileSystem().Identify(*indexPath)) {
    // Names come from the index when there is one: an item added since is
    // not in it.
    line += " in the index " + NameText(*indexPath) + "; if the package gained items since it was made, delete it";
  }
  return line + "\n";
}

// The entry of the archive that `name` names although no read finds it
// (the last such, as reads take them): the reader leaves out entries of
// other compression methods and those whose local header disagrees with the
// central one. Found by a fresh listing of the central directory; nothing
// when no entry has the name, or the listing fails.
std::optional<ArchiveItem> EntryLeftOut(const morvanelib::Package& package, const std::u16string& name) {
  const morvanelib::ItemName asked = morvanelib::ItemKeys(name);
  std::optional<ArchiveItem> found;
  std::u16string key;
  const PackageResult listed = package.ListArchive(
      [&](const ArchiveItem& item) {
        key = item.name;
        morvanelib::platform::AsciiLowerCase(key);
        const auto which = std::find(asked.keys.begin(), asked.keys.end(), key);
        if (which == asked.keys.end()) return true;
        // A long name is the item's only when its stored name is that name whole.
        const morvanelib::WholeName* whole = asked.WholeFor(static_cast<size_t>(which - asked.keys.begin()));
        if (whole == nullptr || whole->Matches(morvanelib::WholeStoredKey(item.storedName))) found = item;
        return true;
      },
      /*localHeaders=*/false);
  if (listed != PackageResult::Ok) return std::nullopt;
  return found;
}

// The line for a name that no read finds: why, when the archive holds an
// entry by that name that the reader leaves out; else the usual one.
std::string NotFoundLine(const morvanelib::Package& package, const std::u16string& path,
                         const std::u16string& name) {
  const std::optional<ArchiveItem> entry = EntryLeftOut(package, name);
  if (entry && entry->method != 0 && entry->method != 8) {
    const bool encrypted = (entry->flags & 1) != 0;
    return FailureStart(path, name) +
           morvanelib::PackageResultText(encrypted ? PackageResult::Encrypted : PackageResult::UnsupportedMethod) +
           " (" + MethodText(entry->method) + ")\n";
  }
  if (entry) {
    ItemStream stream;
    const PackageResult result = package.OpenStream(*entry, stream);
    if (result != PackageResult::Ok) {
      return FailureStart(path, name) + morvanelib::PackageResultText(result) + "\n";
    }
  }
  return FailureLine(path, name, PackageResult::NotFound);
}

}  // namespace

int RunCatCommand(const std::u16string& path, const std::u16string& name, const OutputWriter& write,
                  std::string& err) {
  morvanelib::Package package;
  morvanelib::OpenProblem problem;
  const PackageResult opened = morvanelib::Package::Open(morvanelib::platform::PathToBytes(path), morvanelib::IndexPolicy::Use,
                                                         package, &problem);
  if (opened == PackageResult::StaleIndex) {
    err = FailureLine(path, name, opened);
    return 1;
  }
  if (opened != PackageResult::Ok) {
    const std::string shown = NameText(path);
    err = "tvhinfo: cannot read " + shown + ": " + problem.detail +
          (opened == PackageResult::NotAPackage ? IndexFileHint(path, shown) : std::string()) + "\n";
    return 2;
  }
  ItemStream stream;
  PackageResult result = package.OpenStream(std::u16string_view(name), stream);
  if (result == PackageResult::NotFound) {
    err = NotFoundLine(package, path, name);
    return 1;
  }
  if (result != PackageResult::Ok) {
    err = FailureLine(path, name, result);
    return ExitCodeOf(result);
  }

  std::vector<unsigned char> buffer;
  const bool held = stream.Size() <= kLargestHeld;
  try {
    buffer.resize(held ? static_cast<size_t>(stream.Size()) : kPiece);
  } catch (const std::bad_alloc&) {
    err = FailureLine(path, name, PackageResult::OutOfMemory);
    return 2;
  }
  do {
    size_t delivered = 0;
    result = stream.Read(buffer.data(), buffer.size(), delivered);
    if (result != PackageResult::Ok) {
      err = FailureLine(path, name, result);
      return ExitCodeOf(result);
    }
    if (!write(buffer.data(), delivered)) {
      err = "tvhinfo: cannot write to standard output\n";
      return 2;
    }
  } while (stream.Remaining() > 0);
  return 0;
}

}  // namespace tvhinfo
