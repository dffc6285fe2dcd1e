// tvhinfo items PACKAGE: every item as the archive API delivers it, or the
// items of an item-table package.
#include <cstdio>

#include "app/TvhInfoArchive.h"
#include "app/TvhInfoCommands.h"
#include "app/TvhInfoFormat.h"
#include "app/TvhInfoText.h"

namespace tvhinfo {
namespace {

using morvanelib::ZIPITEMINFO;
using morvanelib::platform::FileTime;

struct ItemResult {
  int32_t position;
  uint32_t result;
  ZIPITEMINFO record;  // meaningful only when result is ZIPRC_OK
};

Json TimeJson(FileTime time) { return Json{{"fileTime", time.Ticks()}, {"utc", FileTimeToIso(time)}}; }

Json ItemJson(const ItemResult& item) {
  if (item.result != morvanelib::ZIPRC_OK) {
    return Json{{"position", item.position}, {"result", item.result}, {"message", ZipResultMessage(item.result)}};
  }
  const ZIPITEMINFO& r = item.record;
  return Json{{"position", item.position},
              {"result", 0},
              {"index", r.index},
              {"name", JsonText(r.name)},
              {"attributes", r.attributes},
              {"attributeLetters", AttributeLetters(r.attributes)},
              {"modificationTime", TimeJson(r.modificationTime)},
              {"accessTime", TimeJson(r.accessTime)},
              {"creationTime", TimeJson(r.creationTime)},
              {"compressedSize", r.compressedSize},
              {"uncompressedSize", r.uncompressedSize}};
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) about chains of
// "literal" + std::string temporaries.
std::string TimeText(const char* label, FileTime time) {
  std::string out = "  ";
  out += label;
  out += std::to_string(time.Ticks());
  out += "  ";
  out += FileTimeToIso(time);
  out += '\n';
  return out;
}

std::string ItemText(const ItemResult& item) {
  std::string out = "#";
  out += std::to_string(item.position);
  if (item.result != morvanelib::ZIPRC_OK) {
    out += " failed: ";
    out += Hex32(item.result);
    out += ' ';
    out += ZipResultMessage(item.result);
    out += '\n';
    return out;
  }
  const ZIPITEMINFO& r = item.record;
  const std::string letters = AttributeLetters(r.attributes);
  out += ' ';
  out += ToDisplayUtf8(r.name);
  out += "\n  index       ";
  out += std::to_string(r.index);
  out += "\n  attributes  ";
  out += Hex32(r.attributes);
  out += ' ';
  out += letters.empty() ? "-" : letters;
  out += '\n';
  out += TimeText("modified    ", r.modificationTime);
  out += TimeText("accessed    ", r.accessTime);
  out += TimeText("created     ", r.creationTime);
  out += "  size        ";
  out += std::to_string(r.uncompressedSize);
  out += "  compressed ";
  out += std::to_string(r.compressedSize);
  out += '\n';
  return out;
}

CommandOutput ZipItems(const std::u16string& path, morvanelib::ZipHandle& handle, bool json) {
  const std::optional<int32_t> count = ItemCount(handle);
  if (!count) {
    const std::string message = "cannot read the item count: " + ZipResultMessage(morvanelib::lastZipResult);
    return {2, json ? DumpJson(Json{{"package", JsonText(path)}, {"error", message}}) : "", "tvhinfo: " + message + "\n"};
  }
  Json items = Json::array();
  std::string text = std::to_string(*count) + (*count == 1 ? " item\n" : " items\n");
  for (int32_t i = 0; i < *count; ++i) {
    ItemResult item{i, 0, {}};
    item.result = morvanelib::GetZipArchiveItem(&handle, i, &item.record);
    if (json) {
      items.push_back(ItemJson(item));
    } else {
      text += ItemText(item);
    }
  }
  if (!json) return {0, text, ""};
  return {0, DumpJson(Json{{"package", JsonText(path)}, {"kind", "zip"}, {"count", *count}, {"items", items}}), ""};
}

CommandOutput TableItems(const std::u16string& path, const morvanelib::LibArchive& archive, bool json) {
  Json items = Json::array();
  const size_t count = archive.tableItems.Count();
  std::string text = "item table: " + std::to_string(count) + (count == 1 ? " item\n" : " items\n") +
                     "    number1     number2  name\n";
  for (const auto& entry : archive.tableItems) {
    const morvanelib::LibItem& item = entry.value;
    if (json) {
      items.push_back(Json{{"name", JsonText(item.name.View())}, {"number1", item.number1}, {"number2", item.number2}});
    } else {
      char columns[32];
      std::snprintf(columns, sizeof columns, "%11d %11d  ", static_cast<int>(item.number1),
                    static_cast<int>(item.number2));
      text += columns + ToDisplayUtf8(item.name.View()) + "\n";
    }
  }
  if (!json) return {0, text, ""};
  return {0, DumpJson(Json{{"package", JsonText(path)}, {"kind", "item-table"}, {"count", count}, {"items", items}}),
          ""};
}

}  // namespace

CommandOutput RunItemsCommand(const std::u16string& path, bool json) {
  if (const ZipHandlePtr handle = OpenArchive(path)) return ZipItems(path, *handle, json);
  const uint32_t zipResult = morvanelib::lastZipResult;
  // Not a ZIP archive: the item-table route, which only reads the file.
  morvanelib::LibArchive archive(path.c_str());
  const int32_t tableResult = archive.LoadItemTable();
  if (tableResult == morvanelib::kResultOk) return TableItems(path, archive, json);
  const std::string message = "cannot read " + PathText(path) + ": not a ZIP archive (" + Hex32(zipResult) + " " +
                              ZipResultMessage(zipResult) + ") nor an item-table package (" +
                              Hex32(static_cast<uint32_t>(tableResult)) + ")";
  return {2, json ? DumpJson(Json{{"package", JsonText(path)}, {"error", message}}) : "", "tvhinfo: " + message + "\n"};
}

}  // namespace tvhinfo
