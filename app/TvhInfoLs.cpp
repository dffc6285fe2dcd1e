// tvhinfo ls PACKAGE: the entries of the central directory one a line, by
// the names they are stored under, read from the directory alone (the
// package opened to be listed: its end record and directory are all that
// is read); or the items of an item-table package.
#include <cstdio>
#include <new>

#include "app/TvhInfoArchive.h"
#include "app/TvhInfoCommands.h"
#include "app/TvhInfoFormat.h"
#include "app/TvhInfoText.h"
#include "platform/Text.h"

namespace tvhinfo {
namespace {

using morvanelib::ArchiveItem;
using morvanelib::PackageResult;

constexpr const char* kLongHeader = "      size  compressed  method     modified              crc32     name\n";

bool IsDirectory(const ArchiveItem& item) {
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
  json.Key("encrypted").Bool((item.flags & 1) != 0);
  json.EndObject();
}

int ZipLs(const std::u16string& path, const morvanelib::Package& package, bool longForm, Report& report) {
  const uint32_t count = package.ArchiveEntryCount();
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
        if (EndsTheDirectory(item)) {
          damage = DirectoryDamage(item, count);
          return false;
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
  if (listed == PackageResult::OutOfMemory) throw std::bad_alloc();
  const auto readFailure = [](std::string_view shown) {
    return "cannot read " + std::string(shown) + ": a read of the package failed while its directory was listed";
  };
  if (json != nullptr) {
    json->EndArray();
    if (!damage.empty()) json->Key("damage").String(damage);
    if (listed != PackageResult::Ok) json->Key("error").String(readFailure(ToWtf8(path)));
    json->EndObject();
  }
  if (listed != PackageResult::Ok) {
    report.err.Write("tvhinfo: " + readFailure(NameText(path)) + "\n");
    return 2;
  }
  if (!damage.empty()) {
    report.err.Write("tvhinfo: " + NameText(path) + ": " + damage + "; the entries before it are listed\n");
    return 1;
  }
  return 0;
}

int TableLs(const std::u16string& path, const morvanelib::LibArchive& archive, bool longForm, Report& report) {
  if (JsonWriter* json = report.json) {
    json->BeginObject();
    json->Key("package").String(path);
    json->Key("kind").String("item-table");
    json->Key("count").Number(archive.tableItems.Count());
    json->Key("items").BeginArray();
    for (const auto& entry : archive.tableItems) {
      json->BeginObject();
      json->Key("name").String(entry.value.name.View());
      json->Key("number1").Number(entry.value.number1);
      json->Key("number2").Number(entry.value.number2);
      json->EndObject();
    }
    json->EndArray();
    json->EndObject();
    return 0;
  }
  report.StartText();
  if (longForm) report.out.Write("    number1     number2  name\n");
  std::string line;
  for (const auto& entry : archive.tableItems) {
    line.clear();
    if (longForm) {
      char columns[32];
      const int length = std::snprintf(columns, sizeof columns, "%11d %11d  ", static_cast<int>(entry.value.number1),
                                       static_cast<int>(entry.value.number2));
      line.assign(columns, static_cast<size_t>(length));
    }
    AppendName(line, entry.value.name.View());
    line += '\n';
    report.out.Write(line);
  }
  return 0;
}

}  // namespace

int RunLsCommand(const std::u16string& path, bool longForm, Report& report) {
  const OpenedPackage package = OpenPackage(path);
  if (package.zip.IsOpen()) return ZipLs(path, package.zip, longForm, report);
  if (package.table) return TableLs(path, *package.table, longForm, report);
  ReportFailure(report, "package", path, [&](std::string_view shown) { return package.Failure(shown); });
  return 2;
}

}  // namespace tvhinfo
