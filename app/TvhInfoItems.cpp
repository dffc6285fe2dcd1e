// tvhinfo items PACKAGE: every entry of a ZIP package's central directory as
// a fresh walk through the front door meets it, with the values the archive
// API's item record gives; or the items of an item-table package. Written
// as they are delivered.
#include <cstdio>
#include <new>

#include "app/TvhInfoArchive.h"
#include "app/TvhInfoExit.h"
#include "app/TvhInfoCommands.h"
#include "app/TvhInfoFormat.h"
#include "app/TvhInfoText.h"

namespace tvhinfo {
namespace {

using morvanelib::ArchiveItem;
using morvanelib::PackageResult;
using morvanelib::platform::FileTime;

// The archive API's result for an item, as GetZipArchiveItem gives it: an
// item the walk leaves out is one that the API cannot deliver.
uint32_t ApiResult(const ArchiveItem& item) {
  switch (item.problem) {
    case morvanelib::ArchiveItemProblem::None:
    case morvanelib::ArchiveItemProblem::LocalNameDiffers:  // the API compares the names' lengths alone
      return morvanelib::ZIPRC_OK;
    case morvanelib::ArchiveItemProblem::LocalExtraCutShort:
      return morvanelib::ZIPRC_READFILE;
    case morvanelib::ArchiveItemProblem::CentralHeaderUnreadable:
    case morvanelib::ArchiveItemProblem::NameCutShort:
    case morvanelib::ArchiveItemProblem::LocalHeaderDisagrees:
    case morvanelib::ArchiveItemProblem::Zip64FieldMissing:
      return morvanelib::ZIPRC_BADARCHIVE;
  }
  return morvanelib::ZIPRC_BADARCHIVE;  // not reached: every value has its case
}

// The API's record holds the 32-bit sizes as signed numbers.
int32_t ApiSize(uint64_t size) { return static_cast<int32_t>(static_cast<uint32_t>(size)); }

FileTime TimeOf(int64_t ticks) { return FileTime::FromTicks(static_cast<uint64_t>(ticks)); }

void TimeJson(JsonWriter& json, const char* key, FileTime time) {
  json.Key(key).BeginObject();
  json.Key("fileTime").Number(time.Ticks());
  json.Key("utc").String(FileTimeToIso(time));
  json.EndObject();
}

void ItemJson(JsonWriter& json, const ArchiveItem& item) {
  const uint32_t result = ApiResult(item);
  json.BeginObject();
  json.Key("position").Number(item.position);
  json.Key("result").Number(result);
  if (result != morvanelib::ZIPRC_OK) {
    json.Key("message").String(ZipResultMessage(result));
    json.EndObject();
    return;
  }
  json.Key("index").Number(item.position);
  json.Key("name").String(std::u16string_view(item.name));
  json.Key("attributes").Number(item.attributes);
  json.Key("attributeLetters").String(AttributeLetters(item.attributes));
  TimeJson(json, "modificationTime", TimeOf(item.modified));
  TimeJson(json, "accessTime", TimeOf(item.accessed));
  TimeJson(json, "creationTime", TimeOf(item.created));
  json.Key("compressedSize").Number(ApiSize(item.compressedSize));
  json.Key("uncompressedSize").Number(ApiSize(item.size));
  json.EndObject();
}

void AppendTime(std::string& out, const char* label, FileTime time) {
  out += "  ";
  out += label;
  out += std::to_string(time.Ticks());
  out += "  ";
  out += FileTimeToIso(time);
  out += '\n';
}

void AppendItem(std::string& out, const ArchiveItem& item) {
  const uint32_t result = ApiResult(item);
  out += '#';
  out += std::to_string(item.position);
  if (result != morvanelib::ZIPRC_OK) {
    out += " failed: ";
    out += Hex32(result);
    out += ' ';
    out += ZipResultMessage(result);
    out += '\n';
    return;
  }
  const std::string letters = AttributeLetters(item.attributes);
  out += ' ';
  AppendName(out, item.name);
  out += "\n  index       ";
  out += std::to_string(item.position);
  out += "\n  attributes  ";
  out += Hex32(item.attributes);
  out += ' ';
  out += letters.empty() ? "-" : letters;
  out += '\n';
  AppendTime(out, "modified    ", TimeOf(item.modified));
  AppendTime(out, "accessed    ", TimeOf(item.accessed));
  AppendTime(out, "created     ", TimeOf(item.created));
  out += "  size        ";
  out += std::to_string(ApiSize(item.size));
  out += "  compressed ";
  out += std::to_string(ApiSize(item.compressedSize));
  out += '\n';
}

// {"package": PATH, "kind": KIND, "count": COUNT, "items": [ ... opened.
void BeginItemsDocument(JsonWriter& writer, const std::u16string& path, const char* kind, uint64_t count) {
  writer.BeginObject();
  writer.Key("package").String(path);
  writer.Key("kind").String(kind);
  writer.Key("count").Number(count);
  writer.Key("items").BeginArray();
}

// The items go out as the walk meets them. A read that fails midway ends the
// command with exit 9; the JSON document still closes, with an "error".
int ZipItems(const std::u16string& path, const morvanelib::Package& package, bool json, Output& out, Output& err) {
  const uint64_t count = package.ArchiveEntryCount();
  const auto failure = [](std::string_view shown) {
    return "cannot read " + std::string(shown) + ": a read of the package failed during the walk";
  };
  PackageResult listed = PackageResult::Ok;
  if (json) {
    JsonWriter writer(out);
    BeginItemsDocument(writer, path, "zip", count);
    listed = package.ListArchive([&](const ArchiveItem& item) {
      ItemJson(writer, item);
      return true;
    });
    if (listed == PackageResult::OutOfMemory) throw std::bad_alloc();
    writer.EndArray();
    if (listed != PackageResult::Ok) writer.Key("error").String(failure(ToWtf8(path)));
    writer.EndObject();
    writer.Finish();
  } else {
    std::string text = std::to_string(count) + (count == 1 ? " item\n" : " items\n");
    out.Write(text);
    listed = package.ListArchive([&](const ArchiveItem& item) {
      text.clear();
      AppendItem(text, item);
      out.Write(text);
      return true;
    });
    if (listed == PackageResult::OutOfMemory) throw std::bad_alloc();
  }
  if (listed == PackageResult::Ok) return kExitOk;
  err.Write("tvhinfo: " + failure(NameText(path)) + "\n");
  return kExitCannotRead;
}

// The table is the library's, loaded whole; only the output streams.
int TableItems(const std::u16string& path, const morvanelib::LibArchive& archive, bool json, Output& out) {
  const size_t count = archive.tableItems.Count();
  if (json) {
    JsonWriter writer(out);
    BeginItemsDocument(writer, path, "item-table", count);
    for (const auto& entry : archive.tableItems) {
      const morvanelib::LibItem& item = entry.value;
      writer.BeginObject();
      writer.Key("name").String(item.name.View());
      writer.Key("number1").Number(item.number1);
      writer.Key("number2").Number(item.number2);
      writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    writer.Finish();
    return 0;
  }
  out.Write("item table: " + std::to_string(count) + (count == 1 ? " item\n" : " items\n") +
            "    number1     number2  name\n");
  std::string line;
  for (const auto& entry : archive.tableItems) {
    const morvanelib::LibItem& item = entry.value;
    char columns[32];
    const int length = std::snprintf(columns, sizeof columns, "%11d %11d  ", static_cast<int>(item.number1),
                                     static_cast<int>(item.number2));
    line.assign(columns, static_cast<size_t>(length));
    AppendName(line, item.name.View());
    line += '\n';
    out.Write(line);
  }
  return 0;
}

}  // namespace

int RunItemsCommand(const std::u16string& path, bool json, Output& out, Output& err) {
  const OpenedPackage package = OpenPackage(path);
  if (package.zip.IsOpen()) return ZipItems(path, package.zip, json, out, err);
  if (package.table) return TableItems(path, *package.table, json, out);
  ReportFailure(out, err, json, "package", path, [&](std::string_view shown) {
    return package.Failure(shown, /*namingTheTable=*/true);
  });
  return kExitCannotRead;
}

}  // namespace tvhinfo
