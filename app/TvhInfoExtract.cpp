// tvhinfo extract PACKAGE [NAME...] -d DIR: the items of a package (all, or
// those the NAMEs select) written under DIR through the platform's
// directory writer, which never leaves DIR nor follows a link in it; each
// file written whole under a temporary name and put in place only once its
// data has passed the reader's checks, so a damaged item leaves nothing.
#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/TvhInfoArchive.h"
#include "app/TvhInfoCommands.h"
#include "app/TvhInfoExtractPath.h"
#include "app/TvhInfoFormat.h"
#include "app/TvhInfoText.h"
#include "platform/DirectoryWriter.h"
#include "platform/Text.h"

namespace tvhinfo {
namespace {

using morvanelib::ArchiveItem;
using morvanelib::ItemStream;
using morvanelib::PackageResult;
using morvanelib::platform::DirectoryWriter;
using morvanelib::platform::PendingFile;
using morvanelib::platform::WriteOutcome;

// Items up to this size are decoded whole, in one go, then written; larger
// ones go through in pieces of 1 MiB.
constexpr uint64_t kLargestHeld = 16u << 20;
constexpr size_t kPiece = 1u << 20;

struct Selected {
  ArchiveItem item;
  std::u16string stored;  // the stored name as text (bytes that are not UTF-8 as lone surrogates)
  ItemPath path;
};

struct Failure {
  const Selected* entry;
  const char* id;
  std::string message;
};

bool IsDirectoryEntry(const Selected& entry) {
  return entry.path.directory || ((entry.item.attributes & 0x10) != 0 && entry.item.size == 0);
}

// The path up to and including component `last`, joined with '/'.
std::string ShownPath(const ItemPath& path, size_t last) {
  const size_t count = std::min(last + 1, path.components.size());
  return NameText(JoinedPath(std::vector<std::u16string>(path.components.begin(),
                                                         path.components.begin() + static_cast<std::ptrdiff_t>(count))));
}

Failure WriteFailure(const Selected& entry, const WriteOutcome& outcome, bool overwrite) {
  const std::string at = ShownPath(entry.path, outcome.component);
  switch (outcome.kind) {
    case WriteOutcome::Kind::Exists: {
      // The place is named where it is not the stored name.
      const std::string place = JoinedPath(entry.path.components) == entry.stored ? std::string() : " at " + at;
      return {&entry, "exists",
              overwrite ? "a directory stands" + place + "; not replaced"
                        : "already exists" + place + "; not replaced (-o replaces files)"};
    }
    case WriteOutcome::Kind::NotADirectory:
      return {&entry, "not-a-directory", at + " is a file, not a directory"};
    case WriteOutcome::Kind::Link:
      return {&entry, "link", at + " is a symbolic link; not followed"};
    case WriteOutcome::Kind::InvalidName:
      return {&entry, "invalid-name", at + ": no file name this system takes"};
    case WriteOutcome::Kind::Ok:
    case WriteOutcome::Kind::Failed:
      break;
  }
  return {&entry, "write-failed", "cannot write " + at + ": " + outcome.message};
}

// Reads the entry's data into a new file at its place. Nothing is left of a
// file whose data fails. Returns the failure, if any; sets `readFailed`
// when a read of the package failed.
std::optional<Failure> WriteFile(const morvanelib::Package& zip, const Selected& entry, DirectoryWriter& writer,
                                 bool overwrite, morvanelib::ReadWindows& windows, std::vector<unsigned char>& buffer,
                                 bool& readFailed) {
  ItemStream stream;
  const PackageResult opened = zip.OpenStream(entry.item, stream, &windows);
  if (opened != PackageResult::Ok) {
    readFailed = opened == PackageResult::ReadFailed;
    const EntryFailureWords why = DescribeEntryFailure(entry.item, opened, false);
    return Failure{&entry, why.id, why.sentence + ": not extracted"};
  }
  std::unique_ptr<PendingFile> file;
  const WriteOutcome started = writer.StartFile(entry.path.components, overwrite, file);
  if (!started.Ok()) return WriteFailure(entry, started, overwrite);
  const size_t piece = stream.Size() <= kLargestHeld ? static_cast<size_t>(std::max<uint64_t>(stream.Size(), 1)) : kPiece;
  if (buffer.size() < piece) buffer.resize(piece);
  do {
    size_t delivered = 0;
    const PackageResult read = stream.Read(buffer.data(), piece, delivered);
    if (read != PackageResult::Ok) {
      readFailed = read == PackageResult::ReadFailed;
      const EntryFailureWords why = DescribeEntryFailure(entry.item, read, true);
      return Failure{&entry, why.id, why.sentence + "; nothing written"};
    }
    // The data's last piece is checked as it is read: it is written only
    // once it has passed.
    if (delivered > 0 && !file->Write(buffer.data(), delivered)) break;
  } while (stream.Remaining() > 0);
  const WriteOutcome committed = file->Commit(overwrite, entry.item.modified);
  if (!committed.Ok()) return WriteFailure(entry, committed, overwrite);
  return std::nullopt;
}

// A file entry that a later selected file entry of the same path replaces.
struct Shadowed {
  const Selected* entry;
  const Selected* by;
};

// Of the file entries that go to one path, only the last is written: the
// item a read by that name gives, as the index keeps the last of the items
// that share a key. Paths compare as keys do, ASCII case aside, so the
// files written are the same on a file system that ignores case and on
// one that does not.
std::vector<Shadowed> ShadowedFiles(const std::vector<Selected>& selected) {
  std::vector<Shadowed> shadowed;
  std::unordered_map<std::u16string, const Selected*> last;
  for (auto entry = selected.rbegin(); entry != selected.rend(); ++entry) {
    if (entry->path.components.empty() || IsDirectoryEntry(*entry)) continue;
    std::u16string path = JoinedPath(entry->path.components);
    morvanelib::platform::AsciiLowerCase(path);
    const auto [kept, first] = last.emplace(std::move(path), &*entry);
    if (!first) shadowed.push_back({&*entry, kept->second});
  }
  std::reverse(shadowed.begin(), shadowed.end());
  return shadowed;
}

// {"position", "name", "path"} of an entry, inside an object the caller opened.
void SelectedMembers(JsonWriter& json, const Selected& entry) {
  json.Key("position").Number(entry.item.position);
  json.Key("name").String(std::u16string_view(entry.stored));
  json.Key("path").String(JoinedPath(entry.path.components));
}

}  // namespace

int RunExtractCommand(const std::u16string& path, const ExtractOptions& options, Report& report) {
  OpenedPackage package;
  if (!OpenForItemData(path, "extract from", report, package)) return 2;
  const morvanelib::Package& zip = package.zip;
  const uint32_t count = zip.ArchiveEntryCount();

  // The selection, with the local headers read for their times.
  std::vector<Selected> selected;
  std::vector<bool> matched(options.patterns.size(), false);
  std::string damage;
  const PackageResult listed = zip.ListArchive([&](const ArchiveItem& item) {
    if (EndsTheDirectory(item)) {
      damage = DirectoryDamage(item, count) + ", nor any after it";
      return false;
    }
    Selected entry{item, morvanelib::platform::Utf8ToUtf16KeepingBytes(item.storedName), {}};
    entry.path = CleanItemPath(entry.stored);
    bool wanted = options.patterns.empty();
    const std::u16string joined = JoinedPath(entry.path.components);
    for (size_t p = 0; p < options.patterns.size(); ++p) {
      if (MatchesPattern(options.patterns[p], entry.stored) || MatchesPattern(options.patterns[p], joined)) {
        matched[p] = true;
        wanted = true;
      }
    }
    if (wanted) selected.push_back(std::move(entry));
    return true;
  });
  if (listed == PackageResult::OutOfMemory) throw std::bad_alloc();
  const auto readFailure = [](std::string_view shown) {
    return "cannot read " + std::string(shown) + ": a read of the package failed while its items were extracted";
  };
  if (listed != PackageResult::Ok) {
    ReportFailure(report, "package", path, readFailure);
    return 2;
  }

  morvanelib::platform::OpenError error;
  const std::unique_ptr<DirectoryWriter> writer = morvanelib::platform::OpenDirectoryWriter(options.directory, &error);
  if (!writer) {
    ReportFailure(report, "package", path, [&](std::string_view) {
      return "cannot make the directory " + NameText(options.directory) + ": " + OpenFailureReason(error);
    });
    return 2;
  }

  const std::vector<Shadowed> shadowed = ShadowedFiles(selected);
  std::vector<bool> isShadowed(selected.size(), false);
  for (const Shadowed& one : shadowed) isShadowed[static_cast<size_t>(one.entry - selected.data())] = true;

  std::vector<Failure> failures;
  std::vector<unsigned char> buffer;
  morvanelib::ReadWindows windows;
  bool readFailed = false;
  for (size_t i = 0; i < selected.size(); ++i) {
    const Selected& entry = selected[i];
    if (isShadowed[i]) continue;
    if (entry.path.components.empty()) {
      // The target directory itself, or a name that cleans to nothing.
      if (!IsDirectoryEntry(entry)) failures.push_back({&entry, "invalid-name", "its name is empty once cleaned"});
      continue;
    }
    if (IsDirectoryEntry(entry)) {
      const WriteOutcome made = writer->MakeDirectories(entry.path.components);
      if (!made.Ok()) failures.push_back(WriteFailure(entry, made, options.overwrite));
      continue;
    }
    std::optional<Failure> failed;
    try {
      failed = WriteFile(zip, entry, *writer, options.overwrite, windows, buffer, readFailed);
    } catch (const std::bad_alloc&) {
      failed = Failure{&entry, "out-of-memory", "too large to read: out of memory"};
    }
    if (readFailed) {
      ReportFailure(report, "package", path, readFailure);
      return 2;
    }
    if (failed) failures.push_back(std::move(*failed));
  }

  std::vector<std::u16string> unmatched;
  for (size_t p = 0; p < options.patterns.size(); ++p) {
    if (!matched[p]) unmatched.push_back(options.patterns[p]);
  }
  const size_t written = selected.size() - shadowed.size() - failures.size();
  if (JsonWriter* json = report.json) {
    json->BeginObject();
    json->Key("package").String(path);
    json->Key("directory").String(options.directory);
    json->Key("selected").Number(selected.size());
    json->Key("written").Number(written);
    json->Key("failed").BeginArray();
    for (const Failure& failure : failures) {
      json->BeginObject();
      SelectedMembers(*json, *failure.entry);
      json->Key("reason").String(failure.id);
      json->Key("message").String(failure.message);
      json->EndObject();
    }
    json->EndArray();
    json->Key("shadowed").BeginArray();
    for (const Shadowed& one : shadowed) {
      json->BeginObject();
      SelectedMembers(*json, *one.entry);
      json->Key("by").Number(one.by->item.position);
      json->EndObject();
    }
    json->EndArray();
    json->Key("unmatched").BeginArray();
    for (const std::u16string& pattern : unmatched) json->String(pattern);
    json->EndArray();
    if (!damage.empty()) json->Key("damage").String(damage);
    json->EndObject();
  } else {
    const std::string shownPath = NameText(path);
    for (const Failure& failure : failures) {
      report.out.Write(shownPath + ": " + NameText(failure.entry->stored) + ": " + failure.message + "\n");
    }
    for (const std::u16string& pattern : unmatched) {
      report.out.Write(shownPath + ": " + NameText(pattern) + ": no item matches\n");
    }
    if (!damage.empty()) report.out.Write(shownPath + ": " + damage + "\n");
    std::string summary = shownPath + ": ";
    if (failures.empty()) {
      summary += std::to_string(written) + (written == 1 ? " item" : " items");
    } else {
      summary += std::to_string(written) + " of " + std::to_string(selected.size() - shadowed.size()) + " items";
    }
    summary += " written to " + NameText(options.directory);
    if (!failures.empty()) summary += ", " + std::to_string(failures.size()) + " not";
    if (!shadowed.empty()) {
      summary += ", " + std::to_string(shadowed.size()) +
                 (shadowed.size() == 1 ? " shadowed by a later item of the same name"
                                       : " shadowed by later items of the same names");
    }
    report.out.Write(summary + "\n");
  }
  return failures.empty() && unmatched.empty() && damage.empty() ? 0 : 1;
}

}  // namespace tvhinfo
