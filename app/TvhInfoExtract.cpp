// tvhinfo extract PACKAGE [NAME...] -d DIR: the items of a package (all, or
// those the NAME patterns select, less those -x excludes) written under DIR
// through the platform's directory writer, which never leaves DIR nor
// follows a link in it; each file written whole under a temporary name and
// put in place only once its data has passed the reader's checks, so a
// damaged item leaves nothing. Which entries go (SelectEntries,
// ShadowedFiles) and what meets a file in the way (ReplacesFiles,
// SkipsEntry) are decided apart from the writing.
#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/TvhInfoArchive.h"
#include "app/TvhInfoCommands.h"
#include "app/TvhInfoExit.h"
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
  int exit;  // the exit code it calls for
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

// The execute bits an entry's file gets: those its Unix mode stores for a
// regular file (a stored link is written as a file, never an executable
// one); no set-user-ID, set-group-ID or sticky bit.
uint32_t ExecuteBits(const ArchiveItem& item) {
  constexpr uint32_t kType = 0170000;
  constexpr uint32_t kRegularFile = 0100000;
  const uint32_t type = item.unixMode & kType;
  return type == kRegularFile || type == 0 ? item.unixMode & 0111 : 0;
}

// Whether the writer may put an entry over a file that stands at its place.
bool ReplacesFiles(ExistingFiles existing) { return existing == ExistingFiles::Replace; }

// Whether an entry that meets `outcome` is skipped, as -n asks, rather than
// failed: only something standing at its place is.
bool SkipsEntry(const WriteOutcome& outcome, ExistingFiles existing) {
  return existing == ExistingFiles::Skip && outcome.kind == WriteOutcome::Kind::Exists;
}

Failure WriteFailure(const Selected& entry, const WriteOutcome& outcome, ExistingFiles existing) {
  const std::string at = ShownPath(entry.path, outcome.component);
  switch (outcome.kind) {
    case WriteOutcome::Kind::Exists: {
      // The place is named where it is not the stored name.
      const std::string place = JoinedPath(entry.path.components) == entry.stored ? std::string() : " at " + at;
      return {&entry, "exists",
              ReplacesFiles(existing) ? "a directory stands" + place + "; not replaced"
                                      : "already exists" + place + "; not replaced (-o replaces files, -n skips them)",
              kExitWarning};
    }
    case WriteOutcome::Kind::NotADirectory:
      return {&entry, "not-a-directory", at + " is a file, not a directory", kExitWarning};
    case WriteOutcome::Kind::Link:
      return {&entry, "link", at + " is a symbolic link; not followed", kExitWarning};
    case WriteOutcome::Kind::InvalidName:
      return {&entry, "invalid-name", at + ": no file name this system takes", kExitWarning};
    case WriteOutcome::Kind::Ok:
    case WriteOutcome::Kind::Failed:
      break;
  }
  return {&entry, "write-failed", "cannot write " + at + ": " + outcome.message, kExitWriteFailed};
}

Failure ReadFailure(const Selected& entry, PackageResult result, bool whileReading) {
  const EntryFailureWords why = DescribeEntryFailure(entry.item, result, whileReading);
  return {&entry, why.id, why.sentence + (whileReading ? "; nothing written" : ": not extracted"),
          EntryFailureExit(result)};
}

// What became of one entry: written, skipped (-n) or failed.
struct Written {
  std::optional<Failure> failure;
  bool skipped = false;
};

// Reads the entry's data into a new file at its place. Nothing is left of a
// file whose data fails. Sets `readFailed` when a read of the package failed.
Written WriteFile(const morvanelib::Package& zip, const Selected& entry, DirectoryWriter& writer,
                  ExistingFiles existing, morvanelib::ReadWindows& windows, std::vector<unsigned char>& buffer,
                  bool& readFailed) {
  ItemStream stream;
  const PackageResult opened = zip.OpenStream(entry.item, stream, &windows);
  if (opened != PackageResult::Ok) {
    readFailed = opened == PackageResult::ReadFailed;
    return {ReadFailure(entry, opened, false)};
  }
  std::unique_ptr<PendingFile> file;
  const WriteOutcome started =
      writer.StartFile(entry.path.components, ReplacesFiles(existing), ExecuteBits(entry.item), file);
  if (SkipsEntry(started, existing)) return {std::nullopt, true};
  if (!started.Ok()) return {WriteFailure(entry, started, existing)};
  const size_t piece = stream.Size() <= kLargestHeld ? static_cast<size_t>(std::max<uint64_t>(stream.Size(), 1)) : kPiece;
  if (buffer.size() < piece) buffer.resize(piece);
  do {
    size_t delivered = 0;
    const PackageResult read = stream.Read(buffer.data(), piece, delivered);
    if (read != PackageResult::Ok) {
      readFailed = read == PackageResult::ReadFailed;
      return {ReadFailure(entry, read, true)};
    }
    // The data's last piece is checked as it is read: it is written only
    // once it has passed.
    if (delivered > 0 && !file->Write(buffer.data(), delivered)) break;
  } while (stream.Remaining() > 0);
  const WriteOutcome committed = file->Commit(ReplacesFiles(existing), entry.item.modified);
  if (SkipsEntry(committed, existing)) return {std::nullopt, true};
  if (!committed.Ok()) return {WriteFailure(entry, committed, existing)};
  return {};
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

// The entries that `selection` picks, in directory order, with the local
// headers read for their times; `damage` says where the directory ends
// early. Ok, or the failure of the listing.
PackageResult SelectEntries(const morvanelib::Package& zip, ItemSelection& selection, std::vector<Selected>& selected,
                            std::string& damage) {
  const uint64_t count = zip.ArchiveEntryCount();
  return zip.ListArchive([&](const ArchiveItem& item) {
    if (EndsTheDirectory(item)) {
      damage = DirectoryDamage(item, count) + ", nor any after it";
      return false;
    }
    Selected entry{item, morvanelib::platform::Utf8ToUtf16KeepingBytes(item.storedName), {}};
    entry.path = CleanItemPath(entry.stored);
    if (selection.Selects(entry.stored, JoinedPath(entry.path.components))) selected.push_back(std::move(entry));
    return true;
  });
}

// What the writing of the selected entries came to.
struct ExtractResult {
  std::vector<Selected> selected;
  std::vector<Shadowed> shadowed;
  std::vector<Failure> failures;
  std::vector<const Selected*> skipped;
  // Entries whose names clean to nothing ("..", ".", "a/.."): skipped with a
  // note, as unzip skips such names; like an entry that -n skips, they
  // change no exit code.
  std::vector<const Selected*> unnamed;
  std::vector<std::u16string> unmatched;
  std::string damage;

  size_t Written() const {
    return selected.size() - shadowed.size() - failures.size() - skipped.size() - unnamed.size();
  }

  int Exit() const {
    int code = damage.empty() ? kExitOk : kExitDamaged;
    for (const Failure& failure : failures) code = WorseExit(code, failure.exit);
    return WorseExit(code, unmatched.empty() ? kExitOk : kExitNoMatch);
  }
};

// Writes every selected entry that no later one shadows; false when a read
// of the package failed (the entries written before stay).
bool WriteEntries(const morvanelib::Package& zip, DirectoryWriter& writer, ExistingFiles existing,
                  ExtractResult& result) {
  std::vector<bool> isShadowed(result.selected.size(), false);
  for (const Shadowed& one : result.shadowed) isShadowed[static_cast<size_t>(one.entry - result.selected.data())] = true;
  std::vector<unsigned char> buffer;
  morvanelib::ReadWindows windows;
  bool readFailed = false;
  for (size_t i = 0; i < result.selected.size(); ++i) {
    const Selected& entry = result.selected[i];
    if (isShadowed[i]) continue;
    if (entry.path.components.empty()) {
      // The target directory itself (nothing to make), or a name that
      // cleans to nothing.
      if (!IsDirectoryEntry(entry)) result.unnamed.push_back(&entry);
      continue;
    }
    if (IsDirectoryEntry(entry)) {
      const WriteOutcome made = writer.MakeDirectories(entry.path.components);
      if (!made.Ok()) result.failures.push_back(WriteFailure(entry, made, existing));
      continue;
    }
    Written written;
    try {
      written = WriteFile(zip, entry, writer, existing, windows, buffer, readFailed);
    } catch (const std::bad_alloc&) {
      written.failure = Failure{&entry, "out-of-memory", "too large to read: out of memory", kExitOutOfMemory};
    }
    if (readFailed) return false;
    if (written.failure) result.failures.push_back(std::move(*written.failure));
    if (written.skipped) result.skipped.push_back(&entry);
  }
  return true;
}

void WriteJson(const std::u16string& path, const ExtractOptions& options, const ExtractResult& result,
               JsonWriter& json) {
  json.BeginObject();
  json.Key("package").String(path);
  json.Key("directory").String(options.directory);
  json.Key("selected").Number(result.selected.size());
  json.Key("written").Number(result.Written());
  json.Key("failed").BeginArray();
  for (const Failure& failure : result.failures) {
    json.BeginObject();
    SelectedMembers(json, *failure.entry);
    json.Key("reason").String(failure.id);
    json.Key("message").String(failure.message);
    json.EndObject();
  }
  json.EndArray();
  json.Key("shadowed").BeginArray();
  for (const Shadowed& one : result.shadowed) {
    json.BeginObject();
    SelectedMembers(json, *one.entry);
    json.Key("by").Number(one.by->item.position);
    json.EndObject();
  }
  json.EndArray();
  const auto entries = [&](const char* key, const std::vector<const Selected*>& list) {
    json.Key(key).BeginArray();
    for (const Selected* entry : list) {
      json.BeginObject();
      SelectedMembers(json, *entry);
      json.EndObject();
    }
    json.EndArray();
  };
  if (options.existing == ExistingFiles::Skip) entries("skipped", result.skipped);
  if (!result.unnamed.empty()) entries("unnamed", result.unnamed);
  json.Key("unmatched").BeginArray();
  for (const std::u16string& pattern : result.unmatched) json.String(pattern);
  json.EndArray();
  if (!result.damage.empty()) json.Key("damage").String(result.damage);
  json.EndObject();
}

void WriteText(const std::u16string& path, const ExtractOptions& options, const ExtractResult& result, Output& out) {
  const std::string shownPath = NameText(path);
  for (const Failure& failure : result.failures) {
    out.Write(shownPath + ": " + NameText(failure.entry->stored) + ": " + failure.message + "\n");
  }
  for (const Selected* entry : result.unnamed) {
    out.Write(shownPath + ": " + NameText(entry->stored) + ": skipped: its name is empty once cleaned\n");
  }
  for (const std::u16string& pattern : result.unmatched) {
    out.Write(shownPath + ": " + NameText(pattern) + ": " + NoMatchText(pattern) + "\n");
  }
  if (!result.damage.empty()) out.Write(shownPath + ": " + result.damage + "\n");
  if (options.quiet) return;
  const size_t written = result.Written();
  std::string summary = shownPath + ": ";
  if (result.failures.empty()) {
    summary += std::to_string(written) + (written == 1 ? " item" : " items");
  } else {
    summary += std::to_string(written) + " of " + std::to_string(result.selected.size() - result.shadowed.size()) +
               " items";
  }
  summary += " written to " + NameText(options.directory);
  if (!result.failures.empty()) summary += ", " + std::to_string(result.failures.size()) + " not";
  if (!result.skipped.empty()) summary += ", " + std::to_string(result.skipped.size()) + " skipped (already there)";
  if (!result.unnamed.empty()) {
    summary += ", " + std::to_string(result.unnamed.size()) +
               (result.unnamed.size() == 1 ? " skipped (its name is empty once cleaned)"
                                           : " skipped (their names are empty once cleaned)");
  }
  if (!result.shadowed.empty()) {
    summary += ", " + std::to_string(result.shadowed.size()) +
               (result.shadowed.size() == 1 ? " shadowed by a later item of the same name"
                                            : " shadowed by later items of the same names");
  }
  out.Write(summary + "\n");
}

}  // namespace

int RunExtractCommand(const std::u16string& path, const ExtractOptions& options, Report& report) {
  OpenedPackage package;
  if (!OpenForItemData(path, "extract from", report, package)) return kExitCannotRead;
  const morvanelib::Package& zip = package.zip;

  ExtractResult result;
  ItemSelection selection(options.selection);
  const PackageResult listed = SelectEntries(zip, selection, result.selected, result.damage);
  if (listed == PackageResult::OutOfMemory) throw std::bad_alloc();
  const auto readFailure = [](std::string_view shown) {
    return "cannot read " + std::string(shown) + ": a read of the package failed while its items were extracted";
  };
  if (listed != PackageResult::Ok) {
    ReportFailure(report, "package", path, readFailure);
    return kExitCannotRead;
  }
  result.unmatched = selection.Unmatched();

  morvanelib::platform::OpenError error;
  const std::unique_ptr<DirectoryWriter> writer = morvanelib::platform::OpenDirectoryWriter(options.directory, &error);
  if (!writer) {
    ReportFailure(report, "package", path, [&](std::string_view) {
      return "cannot make the directory " + NameText(options.directory) + ": " + OpenFailureReason(error);
    });
    return kExitWriteFailed;
  }

  result.shadowed = ShadowedFiles(result.selected);
  if (!WriteEntries(zip, *writer, options.existing, result)) {
    ReportFailure(report, "package", path, readFailure);
    return kExitCannotRead;
  }
  if (report.json != nullptr) {
    WriteJson(path, options, result, *report.json);
  } else {
    WriteText(path, options, result, report.out);
  }
  return result.Exit();
}

}  // namespace tvhinfo
