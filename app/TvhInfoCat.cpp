// tvhinfo cat PACKAGE [NAME...]: writes items' bytes to standard output. The
// package is opened to read (its index loaded, or the archive walked in
// memory); nothing is written but the items.
#include "index/IndexPath.h"
#include "app/TvhInfoCat.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "app/TvhInfoArchive.h"
#include "app/TvhInfoExit.h"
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

// Why no read finds `name`: the result for the entry by that name that the
// reader leaves out (its method, or what an open of it meets), with that
// entry in `entry`; NotFound when the archive holds none.
PackageResult WhyNotFound(const morvanelib::Package& package, const std::u16string& name,
                          std::optional<ArchiveItem>& entry) {
  entry = EntryLeftOut(package, name);
  if (!entry) return PackageResult::NotFound;
  if (entry->method != 0 && entry->method != 8) {
    return (entry->flags & 1) != 0 ? PackageResult::Encrypted : PackageResult::UnsupportedMethod;
  }
  ItemStream stream;
  const PackageResult result = package.OpenStream(*entry, stream);
  return result == PackageResult::Ok ? PackageResult::NotFound : result;
}

// The line for an entry, asked for as `name`, that fails to read.
std::string EntryFailureLine(const std::u16string& path, const std::u16string& name, const ArchiveItem& item,
                             PackageResult result) {
  std::string line = FailureStart(path, name) + morvanelib::PackageResultText(result);
  if (result == PackageResult::Encrypted || result == PackageResult::UnsupportedMethod) {
    line += " (" + MethodText(item.method) + ")";
  }
  return line + "\n";
}

// One run of cat over one package: the items go out through `write`, the
// failures to `report.err`, the exit code gathers in `code`.
class CatRun {
 public:
  CatRun(const std::u16string& path, const SelectionOptions& options, const OutputWriter& write, Report& report)
      : path_(path), options_(options), write_(write), report_(report) {}

  // Opens the package; false (with the code set) when it cannot be read.
  bool Open() {
    morvanelib::OpenProblem problem;
    PackageResult opened = morvanelib::Package::Open(morvanelib::platform::PathToBytes(path_),
                                                     morvanelib::IndexPolicy::Verify, package_, &problem);
    if (opened == PackageResult::StaleIndex) {
      stale_ = true;
      // Patterns list the archive afresh and need no index.
      const bool patterns = options_.patterns.empty() || std::any_of(options_.patterns.begin(), options_.patterns.end(),
                                                                      [](const auto& name) { return IsPattern(name); });
      if (!patterns) return true;
      opened = morvanelib::Package::OpenToList(morvanelib::platform::PathToBytes(path_), package_, &problem);
    }
    if (opened == PackageResult::OutOfMemory) throw std::bad_alloc();
    if (opened == PackageResult::Ok) return true;
    const std::string shown = NameText(path_);
    Fail(kExitCannotRead, "tvhinfo: cannot read " + shown + ": " + problem.detail +
                              (opened == PackageResult::NotAPackage ? IndexFileHint(path_, shown) : std::string()) +
                              "\n");
    return false;
  }

  // Writes what one NAME asks for; false when the run stops (the package or
  // standard output failed).
  bool Name(const std::u16string& name) {
    ItemSelection exclusions(SelectionOptions{{}, options_.exclusions, options_.caseless});
    if (!exclusions.Selects(name)) return true;
    if (stale_) return Fail(kExitWarning, FailureLine(path_, name, PackageResult::StaleIndex));
    ItemStream stream;
    const PackageResult result = package_.OpenStream(std::u16string_view(name), stream);
    if (result == PackageResult::NotFound) {
      std::optional<ArchiveItem> entry;
      const PackageResult why = WhyNotFound(package_, name, entry);
      if (why == PackageResult::NotFound) return Fail(kExitNoMatch, FailureLine(path_, name, why));
      return Fail(EntryFailureExit(why), EntryFailureLine(path_, name, *entry, why));
    }
    if (result != PackageResult::Ok) return Fail(EntryFailureExit(result), FailureLine(path_, name, result));
    return Copy(stream, [&](PackageResult failed) { return FailureLine(path_, name, failed); });
  }

  // Writes each entry that `pattern` (none: every entry) selects.
  bool Entries(const std::u16string* pattern) {
    SelectionOptions selecting{{}, options_.exclusions, options_.caseless};
    if (pattern != nullptr) selecting.patterns.push_back(*pattern);
    ItemSelection selection(selecting);
    bool goOn = true;
    const PackageResult listed = package_.ListArchive(
        [&](const ArchiveItem& item) {
          if (EndsTheDirectory(item)) {
            goOn = Fail(kExitDamaged, "tvhinfo: " + NameText(path_) + ": " +
                                          DirectoryDamage(item, package_.ArchiveEntryCount()) + ", nor any after it\n");
            return false;
          }
          if (!selection.Selects(morvanelib::platform::Utf8ToUtf16KeepingBytes(item.storedName))) return true;
          ItemStream stream;
          const PackageResult result = package_.OpenStream(item, stream);
          const auto failureLine = [&](PackageResult failed) {
            return EntryFailureLine(path_, morvanelib::platform::Utf8ToUtf16KeepingBytes(item.storedName), item, failed);
          };
          goOn = result == PackageResult::Ok ? Copy(stream, failureLine)
                                             : Fail(EntryFailureExit(result), failureLine(result));
          return goOn;
        },
        /*localHeaders=*/false);
    if (listed == PackageResult::OutOfMemory) throw std::bad_alloc();
    if (listed != PackageResult::Ok) {
      return Fail(kExitCannotRead, "tvhinfo: cannot read " + NameText(path_) +
                                       ": a read of the package failed while its directory was listed\n");
    }
    if (!goOn) return false;
    for (const std::u16string& unmatched : selection.Unmatched()) {
      Fail(kExitNoMatch, "tvhinfo: " + NameText(path_) + ": " + NameText(unmatched) + ": " + NoMatchText(unmatched) +
                             "\n");
    }
    return true;
  }

  int Code() const { return code_; }

 private:
  // Notes a failure; false when it ends the run.
  bool Fail(int code, const std::string& line) {
    code_ = WorseExit(code_, code);
    report_.err.Write(line);
    return code != kExitCannotRead && code != kExitWriteFailed;
  }

  // Copies the stream's bytes to standard output.
  bool Copy(ItemStream& stream, const std::function<std::string(PackageResult)>& failureLine) {
    const bool held = stream.Size() <= kLargestHeld;
    try {
      buffer_.resize(held ? static_cast<size_t>(stream.Size()) : kPiece);
    } catch (const std::bad_alloc&) {
      return Fail(kExitOutOfMemory, failureLine(PackageResult::OutOfMemory));
    }
    do {
      size_t delivered = 0;
      const PackageResult result = stream.Read(buffer_.data(), buffer_.size(), delivered);
      if (result != PackageResult::Ok) return Fail(EntryFailureExit(result), failureLine(result));
      if (!write_(buffer_.data(), delivered)) return Fail(kExitWriteFailed, "tvhinfo: cannot write to standard output\n");
    } while (stream.Remaining() > 0);
    return true;
  }

  const std::u16string& path_;
  const SelectionOptions& options_;
  const OutputWriter& write_;
  Report& report_;
  morvanelib::Package package_;
  bool stale_ = false;
  std::vector<unsigned char> buffer_;
  int code_ = kExitOk;
};

}  // namespace

bool IsPattern(std::u16string_view name) { return name.find_first_of(u"*?[") != std::u16string_view::npos; }

int RunCatCommand(const std::u16string& path, const SelectionOptions& selection, const OutputWriter& write,
                  Report& report) {
  CatRun run(path, selection, write, report);
  if (!run.Open()) return run.Code();
  if (selection.patterns.empty()) {
    run.Entries(nullptr);
    return run.Code();
  }
  for (const std::u16string& name : selection.patterns) {
    if (!(IsPattern(name) ? run.Entries(&name) : run.Name(name))) break;
  }
  return run.Code();
}

}  // namespace tvhinfo
