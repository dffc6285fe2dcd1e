// tvhinfo verify PACKAGE: compares the index file next to a package with a
// fresh walk of the package through the front door, without writing
// anything, and lists the items whose key a later item's name takes. Holds
// the entries of both, and those items, and nothing more.
#include "index/IndexPath.h"
#include "app/TvhInfoArchive.h"
#include "app/TvhInfoCommands.h"
#include "app/TvhInfoCompare.h"
#include "app/TvhInfoExit.h"
#include "app/TvhInfoFormat.h"
#include "app/TvhInfoIndexScan.h"
#include "app/TvhInfoReport.h"
#include "app/TvhInfoText.h"
#include "platform/Text.h"

namespace tvhinfo {
namespace {

using morvanelib::ZIPENTRYSMALL;

// What the package holds as the index would: the walked entries of a ZIP
// archive; none for an item-table package, whose index is empty.
struct PackageEntries {
  // The label printed for the package, "zip" or "item-table".
  const char* kind;
  size_t items;  // the entries the end record counts, or the item-table items
  // The walked entries, the shadowed items and the unfit reason. It stays empty for an item-table
  // package.
  PackageWalk walk;
};

// The index file as the library's load reads it: its records folded under
// last-wins, and where the reading stopped.
struct IndexEntries {
  // Keyed by record name. A later record with the same name has replaced the earlier one.
  EntryMap entries;
  // Where the scanner stopped. It supplies LoadResult, Damaged, stopOffset and the text for
  // DescribeStop.
  IndexEnd end;
};

IndexEntries ReadIndex(morvanelib::platform::FileReader& file) {
  IndexEntries index;
  IndexScanner scanner(file);
  IndexRecord record;
  while (scanner.Next(record)) index.entries[record.name] = record.value;
  // Read only after Next returns false, so it reflects the whole scan.
  index.end = scanner.End();
  return index;
}

std::string UnfitText(const PackageWalk& walk) { return "an index cannot hold this package: " + walk.unfit; }

// Shared by NoIndex and WriteJson, so that both JSON objects open with the same members. "index"
// is null when the package path yields no index name.
void HeadMembers(JsonWriter& json, const std::u16string& path, const PackageEntries& package,
                 const std::optional<std::u16string>& indexPath, int32_t indexResult) {
  json.Key("package").String(path);
  json.Key("kind").String(package.kind);
  json.Key("items").Number(package.items);
  json.Key("index");
  if (indexPath) {
    json.String(*indexPath);
  } else {
    json.Null();
  }
  // A negative result code is written as its 32-bit unsigned value.
  json.Key("indexResult").Number(static_cast<uint32_t>(indexResult));
  // Why no index can describe the package whole, or null.
  json.Key("unfit");
  if (package.walk.unfit.empty()) {
    json.Null();
  } else {
    json.String(UnfitText(package.walk));
  }
}

// No index file to compare with: a warning.
int NoIndex(const std::u16string& path, const PackageEntries& package, const std::optional<std::u16string>& indexPath,
            Report& report) {
  // The shown parameter lets one wording serve twice: NameText for standard error, ToWtf8 for the
  // JSON string.
  const auto message = [&](std::string_view shown) {
    return indexPath ? "no index file " + std::string(shown) : std::string("the package path gives no index file name");
  };
  // The view is empty when there is no index path; message ignores the view in that case anyway.
  const std::u16string_view shownPath = indexPath ? std::u16string_view(*indexPath) : std::u16string_view();
  report.err.Write("tvhinfo: " + message(NameText(shownPath)) + "\n");
  if (!package.walk.unfit.empty()) report.err.Write("tvhinfo: " + UnfitText(package.walk) + "\n");
  if (JsonWriter* writer = report.json) {
    writer->BeginObject();
    // No index was read, so kResultRefused stands in as the index result.
    HeadMembers(*writer, path, package, indexPath, morvanelib::kResultRefused);
    writer->Key("agree").Bool(false);
    writer->Key("error").String(message(ToWtf8(shownPath)));
    writer->EndObject();
  }
  // A missing index is a warning, not a read failure.
  return kExitWarning;
}

void EntryObject(JsonWriter& json, std::u16string_view name, const ZIPENTRYSMALL& value) {
  json.BeginObject();
  EntryMembers(json, name, value);
  json.EndObject();
}

// The item as the text output shows it: its position and stored name.
void AppendWalkedItem(std::string& out, const WalkedItem& item) {
  out += "index ";
  out += std::to_string(item.position);
  out += "  ";
  AppendName(out, morvanelib::platform::Utf8ToUtf16KeepingBytes(item.storedName));
}

void WalkedItemMembers(JsonWriter& json, const WalkedItem& item) {
  json.Key("index").Number(item.position);
  json.Key("name").String(std::u16string_view(item.name));
  json.Key("storedName").String(std::u16string_view(morvanelib::platform::Utf8ToUtf16KeepingBytes(item.storedName)));
}

void WriteJson(const std::u16string& path, const PackageEntries& package, const std::optional<std::u16string>& indexPath,
               const IndexEntries& index, const EntryComparison& comparison, bool agree, JsonWriter& json) {
  json.BeginObject();
  HeadMembers(json, path, package, indexPath, index.end.LoadResult());
  json.Key("indexed").Number(index.entries.Count());
  json.Key("expected").Number(package.walk.entries.Count());
  // agree, computed by the caller, also accounts for index damage and an unfit package, not just
  // the comparison.
  json.Key("agree").Bool(agree);
  DamageMember(json, index.end);
  json.Key("missing").BeginArray();
  comparison.ForEachMissing([&](const EntryMap::Entry& entry) { EntryObject(json, entry.key, entry.value); });
  json.EndArray();
  json.Key("extra").BeginArray();
  comparison.ForEachExtra([&](const EntryMap::Entry& entry) { EntryObject(json, entry.key, entry.value); });
  json.EndArray();
  json.Key("changed").BeginArray();
  // Each changed name carries both versions: the index file's entry and the one from the walk.
  comparison.ForEachChanged([&](std::u16string_view name, const ZIPENTRYSMALL& indexed, const ZIPENTRYSMALL& actual) {
    json.BeginObject();
    json.Key("name").String(name);
    json.Key("index");
    EntryObject(json, name, indexed);
    json.Key("archive");
    EntryObject(json, name, actual);
    json.EndObject();
  });
  json.EndArray();
  json.Key("shadowed").BeginArray();
  // Each item whose key a later item's name took, paired with the item that kept the key.
  for (const ShadowedItem& shadowed : package.walk.shadowed) {
    json.BeginObject();
    json.Key("key").String(std::u16string_view(shadowed.key));
    WalkedItemMembers(json, shadowed.item);
    json.Key("kept").BeginObject();
    WalkedItemMembers(json, shadowed.kept);
    json.EndObject();
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

void WriteText(const PackageEntries& package, const std::u16string& indexPath, const IndexEntries& index,
               const EntryComparison& comparison, Output& out) {
  std::string line = "index ";
  AppendName(line, indexPath);
  line += ": " + std::to_string(index.entries.Count()) + " entries; " + package.kind +
          " package: " + std::to_string(package.items) + " items, " + std::to_string(package.walk.entries.Count()) +
          " entries\n";
  out.Write(line);
  if (!package.walk.unfit.empty()) out.Write(UnfitText(package.walk) + "\n");
  // Built once because two messages below use it.
  const std::string damagedAt = "damaged at byte " + std::to_string(index.end.stopOffset);
  if (index.end.Damaged()) out.Write("the index file is " + damagedAt + ": " + DescribeStop(index.end) + "\n");
  // Reuses the line buffer across calls, overwriting it each time.
  const auto entryLine = [&](const char* label, const EntryMap::Entry& entry) {
    line = label;
    AppendName(line, entry.key);
    line += "  ";
    AppendEntryText(line, entry.value);
    line += '\n';
    out.Write(line);
  };
  // The labels are padded to nine characters, the width of "changed  " and "shadowed ", so that
  // names line up.
  comparison.ForEachMissing([&](const EntryMap::Entry& entry) { entryLine("missing  ", entry); });
  comparison.ForEachExtra([&](const EntryMap::Entry& entry) { entryLine("extra    ", entry); });
  comparison.ForEachChanged([&](std::u16string_view name, const ZIPENTRYSMALL& indexed, const ZIPENTRYSMALL& actual) {
    line = "changed  ";
    AppendName(line, name);
    line += "  index file: ";
    AppendEntryText(line, indexed);
    line += "  archive: ";
    AppendEntryText(line, actual);
    line += '\n';
    out.Write(line);
  });
  for (const ShadowedItem& shadowed : package.walk.shadowed) {
    line = "shadowed ";
    AppendName(line, shadowed.key);
    line += "  ";
    AppendWalkedItem(line, shadowed.item);
    line += "  by ";
    AppendWalkedItem(line, shadowed.kept);
    line += '\n';
    out.Write(line);
  }
  // The first matching case wins: differences, then damage, then an unfit package. This is the
  // same order of conditions that makes agree false.
  if (!comparison.Agree()) {
    out.Write("the index differs: " + std::to_string(comparison.Missing()) + " missing, " +
              std::to_string(comparison.Extra()) + " extra, " + std::to_string(comparison.Changed()) + " changed\n");
  } else if (index.end.Damaged()) {
    out.Write("the entries agree, but the index file is " + damagedAt + "\n");
  } else if (!package.walk.unfit.empty()) {
    out.Write("the entries agree, but the package has items the index cannot hold\n");
  } else {
    out.Write("the index agrees with the package\n");
  }
}

}  // namespace

int RunVerifyCommand(const std::u16string& path, Report& report) {
  // Defaults to zip with no items. The item-table branch replaces the whole value.
  PackageEntries package{"zip", 0, {}};
  {
    const OpenedPackage opened = OpenPackage(path);
    if (opened.zip.IsOpen()) {
      package.items = opened.zip.ArchiveEntryCount();
      // A failed walk means the package cannot be trusted for comparison, so the command stops
      // with kExitCannotRead.
      if (WalkPackage(opened.zip, package.walk) != morvanelib::PackageResult::Ok) {
        ReportFailure(report, "package", path, [](std::string_view shown) {
          return "cannot read " + std::string(shown) + ": a read of the package failed during the walk";
        });
        return kExitCannotRead;
      }
    } else if (opened.table) {
      package = {"item-table", opened.table->tableItems.Count(), {}};
    } else {
      ReportFailure(report, "package", path, [&](std::string_view shown) { return opened.Failure(shown); });
      return kExitCannotRead;
    }
  }  // only the entries are kept: the package and its item table go

  const std::optional<std::u16string> indexPath = morvanelib::IndexPathFor(path);
  const std::unique_ptr<morvanelib::platform::FileReader> file =
      indexPath ? morvanelib::platform::SystemFileSystem().OpenReader(*indexPath) : nullptr;
  if (!file) return NoIndex(path, package, indexPath, report);
  const IndexEntries index = ReadIndex(*file);

  const EntryComparison comparison(index.entries, package.walk.entries);
  // Agreement also requires an undamaged index file and a package that an index can hold.
  const bool agree = comparison.Agree() && !index.end.Damaged() && package.walk.unfit.empty();
  if (report.json != nullptr) {
    WriteJson(path, package, indexPath, index, comparison, agree, *report.json);
  } else {
    report.StartText();
    // indexPath is set here, because file is non-null only when indexPath was.
    WriteText(package, *indexPath, index, comparison, report.out);
  }
  // Any disagreement, damage or unfit package ends as a warning.
  return agree ? kExitOk : kExitWarning;
}

}  // namespace tvhinfo
