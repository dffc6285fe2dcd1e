// tvhinfo items PACKAGE: every item as the archive API delivers it, or the
// items of an item-table package, written as they are delivered.
#include <cstdio>

#include "app/TvhInfoArchive.h"
#include "app/TvhInfoCommands.h"
#include "app/TvhInfoFormat.h"
#include "app/TvhInfoText.h"

namespace tvhinfo {
namespace {

using morvanelib::ZIPITEMINFO;
using morvanelib::platform::FileTime;

void TimeJson(JsonWriter& json, const char* key, FileTime time) {
  json.Key(key).BeginObject();
  json.Key("fileTime").Number(time.Ticks());
  json.Key("utc").String(FileTimeToIso(time));
  json.EndObject();
}

void ItemJson(JsonWriter& json, int32_t position, uint32_t result, const ZIPITEMINFO& r) {
  json.BeginObject();
  json.Key("position").Number(position);
  json.Key("result").Number(result);
  if (result != morvanelib::ZIPRC_OK) {
    json.Key("message").String(ZipResultMessage(result));
    json.EndObject();
    return;
  }
  json.Key("index").Number(r.index);
  json.Key("name").String(std::u16string_view(r.name));
  json.Key("attributes").Number(r.attributes);
  json.Key("attributeLetters").String(AttributeLetters(r.attributes));
  TimeJson(json, "modificationTime", r.modificationTime);
  TimeJson(json, "accessTime", r.accessTime);
  TimeJson(json, "creationTime", r.creationTime);
  json.Key("compressedSize").Number(r.compressedSize);
  json.Key("uncompressedSize").Number(r.uncompressedSize);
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

void AppendItem(std::string& out, int32_t position, uint32_t result, const ZIPITEMINFO& r) {
  out += '#';
  out += std::to_string(position);
  if (result != morvanelib::ZIPRC_OK) {
    out += " failed: ";
    out += Hex32(result);
    out += ' ';
    out += ZipResultMessage(result);
    out += '\n';
    return;
  }
  const std::string letters = AttributeLetters(r.attributes);
  out += ' ';
  AppendName(out, r.name);
  out += "\n  index       ";
  out += std::to_string(r.index);
  out += "\n  attributes  ";
  out += Hex32(r.attributes);
  out += ' ';
  out += letters.empty() ? "-" : letters;
  out += '\n';
  AppendTime(out, "modified    ", r.modificationTime);
  AppendTime(out, "accessed    ", r.accessTime);
  AppendTime(out, "created     ", r.creationTime);
  out += "  size        ";
  out += std::to_string(r.uncompressedSize);
  out += "  compressed ";
  out += std::to_string(r.compressedSize);
  out += '\n';
}

int ZipItems(const std::u16string& path, morvanelib::ZipHandle& handle, bool json, Output& out, Output& err) {
  const std::optional<int32_t> count = ItemCount(handle);
  if (!count) {
    const std::string message = "cannot read the item count: " + ZipResultMessage(morvanelib::lastZipResult);
    ReportFailure(out, err, json, "package", path, [&](std::string_view) { return message; });
    return 2;
  }
  ZIPITEMINFO record{};
  if (json) {
    JsonWriter writer(out);
    writer.BeginObject();
    writer.Key("package").String(path);
    writer.Key("kind").String("zip");
    writer.Key("count").Number(*count);
    writer.Key("items").BeginArray();
    for (int32_t i = 0; i < *count; ++i) {
      ItemJson(writer, i, morvanelib::GetZipArchiveItem(&handle, i, &record), record);
    }
    writer.EndArray();
    writer.EndObject();
    writer.Finish();
    return 0;
  }
  std::string text = std::to_string(*count) + (*count == 1 ? " item\n" : " items\n");
  for (int32_t i = 0; i < *count; ++i) {
    AppendItem(text, i, morvanelib::GetZipArchiveItem(&handle, i, &record), record);
    out.Write(text);
    text.clear();
  }
  out.Write(text);
  return 0;
}

// The table is the library's, loaded whole; only the output streams.
int TableItems(const std::u16string& path, const morvanelib::LibArchive& archive, bool json, Output& out) {
  const size_t count = archive.tableItems.Count();
  if (json) {
    JsonWriter writer(out);
    writer.BeginObject();
    writer.Key("package").String(path);
    writer.Key("kind").String("item-table");
    writer.Key("count").Number(count);
    writer.Key("items").BeginArray();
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
  if (const ZipHandlePtr handle = OpenArchive(path)) return ZipItems(path, *handle, json, out, err);
  const uint32_t zipResult = morvanelib::lastZipResult;
  // Not a ZIP archive: the item-table route, which only reads the file.
  morvanelib::LibArchive archive(path.c_str());
  const int32_t tableResult = archive.LoadItemTable();
  if (tableResult == morvanelib::kResultOk) return TableItems(path, archive, json, out);
  ReportFailure(out, err, json, "package", path, [&](std::string_view shown) {
    return "cannot read " + std::string(shown) + ": not a ZIP archive (" + Hex32(zipResult) + " " +
           ZipResultMessage(zipResult) + ") nor an item-table package (" +
           Hex32(static_cast<uint32_t>(tableResult)) + ")";
  });
  return 2;
}

}  // namespace tvhinfo
