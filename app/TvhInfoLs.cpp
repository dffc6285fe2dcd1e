// tvhinfo ls PACKAGE [NAME...]: the entries of the central directory (those
// the NAME patterns select) one a line, by the names they are stored under,
// read from the directory alone (the package opened to be listed: its end
// record and directory are all that is read); or the items of an
// item-table package.
#include <cstdio>
#include <new>

#include "app/TvhInfoArchive.h"
#include "app/TvhInfoCommands.h"
#include "app/TvhInfoExit.h"
#include "app/TvhInfoFormat.h"
#include "app/TvhInfoText.h"
#include "platform/Text.h"

namespace tvhinfo {
namespace {

using morvanelib::ArchiveItem;
using morvanelib::PackageResult;

// The header's column widths match the "%10llu  %10llu  %-9s  %-20s  %08x  " format in
// AppendLongColumns, so the names line up under "name".
constexpr const char* kLongHeader = "      size  compressed  method     modified              crc32     name\n";

bool IsDirectory(const ArchiveItem& item) {
  // A trailing '/' or '\' on the stored name marks a directory, as does bit 0x10 of the
  // attributes; an empty name relies on the attributes alone.
  const bool slash = !item.storedName.empty() && (item.storedName.back() == '/' || item.storedName.back() == '\\');
  return slash || (item.attributes & 0x10) != 0;
}

void AppendLongColumns(std::string& out, const ArchiveItem& item) {
  const std::string modified =
      item.modified == 0 ? "-" : FileTimeToIso(morvanelib::platform::FileTime::FromTicks(static_cast<uint64_t>(item.modified)));
  char columns[128];
  const int length = std::snprintf(columns, sizeof columns, "%10llu  %10llu  %-9s  %-20s  %08x  ",
                                   static_cast<unsigned long long>(item.size),
                                   static_cast<unsigned long long>(item.compressedSize), MethodText(item.method).c_str(),
                                   modified.c_str(), static_cast<unsigned>(item.crc32));
  out.append(columns, static_cast<size_t>(length));
}

// Each item becomes one object; unlike the text form, "modified" gives both the raw file time and
// its ISO text, and the text is converted even when the time is 0.
void ItemJson(JsonWriter& json, const ArchiveItem& item) {
  json.BeginObject();
  json.Key("position").Number(item.position);
  json.Key("name").String(std::u16string_view(morvanelib::platform::Utf8ToUtf16KeepingBytes(item.storedName)));
  json.Key("size").Number(item.size);
  json.Key("compressedSize").Number(item.compressedSize);
  json.Key("method").Number(item.method);
  json.Key("methodName").String(MethodText(item.method));
  json.Key("crc32").Number(item.crc32);
  json.Key("modified").BeginObject();
  json.Key("fileTime").Number(item.modified);
  json.Key("utc").String(FileTimeToIso(morvanelib::platform::FileTime::FromTicks(static_cast<uint64_t>(item.modified))));
  json.EndObject();
  json.Key("directory").Bool(IsDirectory(item));
  // Bit 0 of the item's flags is reported as "encrypted".
  json.Key("encrypted").Bool((item.flags & 1) != 0);
  json.EndObject();
}

// The patterns that matched nothing: a JSON member when patterns were given,
// a line each on `err`; exit 11 when there are any.
int ReportUnmatched(const std::u16string& path, const SelectionOptions& options, const ItemSelection& selection,
                    Report& report) {
  const std::vector<std::u16string> unmatched = selection.Unmatched();
  // The "unmatched" member appears only when patterns were given, so a listing of every entry has
  // no such key; the lines on err come whether or not JSON is written.
  if (report.json != nullptr && !options.patterns.empty()) {
    report.json->Key("unmatched").BeginArray();
    for (const std::u16string& pattern : unmatched) report.json->String(pattern);
    report.json->EndArray();
  }
  for (const std::u16string& pattern : unmatched) {
    report.err.Write("tvhinfo: " + NameText(path) + ": " + NameText(pattern) + ": " + NoMatchText(pattern) + "\n");
  }
  return unmatched.empty() ? kExitOk : kExitNoMatch;
}

int ZipLs(const std::u16string& path, const morvanelib::Package& package, const LsOptions& options, Report& report) {
  // "count" reports this number whatever the patterns select, so it can exceed the number of items
  // listed.
  const uint64_t count = package.ArchiveEntryCount();
  // namesOnly overrides longForm, so giving both lists names alone.
  const bool longForm = options.longForm && !options.namesOnly;
  ItemSelection selection(options.selection);
  JsonWriter* json = report.json;
  if (json != nullptr) {
    json->BeginObject();
    json->Key("package").String(path);
    json->Key("kind").String("zip");
    json->Key("count").Number(count);
    json->Key("items").BeginArray();
  } else {
    report.StartText();
    if (longForm) report.out.Write(kLongHeader);
  }
  std::string line;
  std::string damage;
  const PackageResult listed = package.ListArchive(
      [&](const ArchiveItem& item) {
        // Returning false stops the listing: an entry that ends the directory records its damage
        // text and nothing after it is listed; returning true moves on to the next entry.
        if (EndsTheDirectory(item)) {
          damage = DirectoryDamage(item, count);
          return false;
        }
        // Skips the pattern match entirely when the selection takes every entry.
        if (!selection.All() && !selection.Selects(morvanelib::platform::Utf8ToUtf16KeepingBytes(item.storedName))) {
          return true;
        }
        if (json != nullptr) {
          ItemJson(*json, item);
          return true;
        }
        line.clear();
        if (longForm) AppendLongColumns(line, item);
        AppendStoredName(line, item.storedName);
        line += '\n';
        report.out.Write(line);
        return true;
      },
      /*localHeaders=*/false);
  // Running out of memory becomes a bad_alloc exception rather than an exit code.
  if (listed == PackageResult::OutOfMemory) throw std::bad_alloc();
  const auto readFailure = [](std::string_view shown) {
    return "cannot read " + std::string(shown) + ": a read of the package failed while its directory was listed";
  };
  // The items array is closed before "damage" and "error" are added, so that both become members
  // of the package's object.
  if (json != nullptr) {
    json->EndArray();
    if (!damage.empty()) json->Key("damage").String(damage);
    if (listed != PackageResult::Ok) json->Key("error").String(readFailure(ToWtf8(path)));
  }
  // A read failure returns here, so unmatched patterns are never reported for a listing that
  // failed part way.
  if (listed != PackageResult::Ok) {
    if (json != nullptr) json->EndObject();
    report.err.Write("tvhinfo: " + readFailure(NameText(path)) + "\n");
    return kExitCannotRead;
  }
  const int code = ReportUnmatched(path, options.selection, selection, report);
  if (json != nullptr) json->EndObject();
  // Damage is reported after the unmatched patterns, and the exit code is whichever of the two
  // WorseExit judges worse.
  if (!damage.empty()) {
    report.err.Write("tvhinfo: " + NameText(path) + ": " + damage + "; the entries before it are listed\n");
    return WorseExit(code, kExitDamaged);
  }
  return code;
}

// Unlike ZipLs, every item goes through Selects; "count" is the table's whole size, not the number
// selected.
int TableLs(const std::u16string& path, const morvanelib::LibArchive& archive, const LsOptions& options,
            Report& report) {
  const bool longForm = options.longForm && !options.namesOnly;
  ItemSelection selection(options.selection);
  if (JsonWriter* json = report.json) {
    json->BeginObject();
    json->Key("package").String(path);
    json->Key("kind").String("item-table");
    json->Key("count").Number(archive.tableItems.Count());
    json->Key("items").BeginArray();
    for (const auto& entry : archive.tableItems) {
      if (!selection.Selects(entry.value.name.View())) continue;
      json->BeginObject();
      json->Key("name").String(entry.value.name.View());
      json->Key("number1").Number(entry.value.number1);
      json->Key("number2").Number(entry.value.number2);
      json->EndObject();
    }
    json->EndArray();
    const int code = ReportUnmatched(path, options.selection, selection, report);
    json->EndObject();
    return code;
  }
  report.StartText();
  if (longForm) report.out.Write("    number1     number2  name\n");
  std::string line;
  for (const auto& entry : archive.tableItems) {
    if (!selection.Selects(entry.value.name.View())) continue;
    line.clear();
    if (longForm) {
      char columns[32];
      // Both numbers are cast to int and printed 11 wide, matching the "number1" and "number2"
      // header columns.
      const int length = std::snprintf(columns, sizeof columns, "%11d %11d  ", static_cast<int>(entry.value.number1),
                                       static_cast<int>(entry.value.number2));
      line.assign(columns, static_cast<size_t>(length));
    }
    AppendName(line, entry.value.name.View());
    line += '\n';
    report.out.Write(line);
  }
  return ReportUnmatched(path, options.selection, selection, report);
}

}  // namespace

int RunLsCommand(const std::u16string& path, const LsOptions& options, Report& report) {
  const OpenedPackage package = OpenPackage(path);
  // A package that opens as a zip is listed as one before the item table is tried; when neither
  // opened, the package's own failure text is reported and the exit is kExitCannotRead.
  if (package.zip.IsOpen()) return ZipLs(path, package.zip, options, report);
  if (package.table) return TableLs(path, *package.table, options, report);
  ReportFailure(report, "package", path, [&](std::string_view shown) { return package.Failure(shown); });
  return kExitCannotRead;
}

}  // namespace tvhinfo
