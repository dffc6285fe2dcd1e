// tvhinfo index FILE.tvh: the records of an index file in file order.
#include <cstdio>

#include "app/TvhInfoCommands.h"
#include "app/TvhInfoFormat.h"
#include "app/TvhInfoIndexScan.h"
#include "app/TvhInfoText.h"

namespace tvhinfo {
namespace {

std::string RecordLine(const IndexRecord& record) {
  char columns[96];
  std::snprintf(columns, sizeof columns, "%10llu %11d %11d %10u  ", static_cast<unsigned long long>(record.offset),
                static_cast<int>(record.value.index), static_cast<int>(record.value.uncompressedSize),
                static_cast<unsigned>(record.value.centralHeaderOffset));
  return columns + ToDisplayUtf8(record.name) + "\n";
}

std::string Text(const IndexScan& scan) {
  std::string out = "      byte       index        size    central  name\n";
  for (const IndexRecord& record : scan.records) out += RecordLine(record);
  out += std::to_string(scan.records.size()) + (scan.records.size() == 1 ? " record\n" : " records\n");
  if (scan.Damaged()) {
    out += "damaged at byte " + std::to_string(scan.stopOffset) + ": " + DescribeStop(scan) + "\n";
  }
  return out;
}

Json JsonDocument(const std::u16string& path, const IndexScan& scan) {
  Json records = Json::array();
  for (const IndexRecord& record : scan.records) {
    Json item = EntryJson(record.name, record.value);
    item["offset"] = record.offset;
    item["nameBytes"] = record.nameBytes;
    records.push_back(std::move(item));
  }
  Json document{{"file", JsonText(path)}, {"records", std::move(records)}, {"count", scan.records.size()}};
  document["damage"] = scan.Damaged() ? Json{{"offset", scan.stopOffset},
                                             {"reason", StopId(scan.stop)},
                                             {"message", DescribeStop(scan)}}
                                      : Json(nullptr);
  document["loadResult"] = static_cast<uint32_t>(scan.LoadResult());  // an HRESULT, 0x80004005 on failure
  return document;
}

}  // namespace

CommandOutput RunIndexCommand(const std::u16string& path, bool json) {
  const std::unique_ptr<morvanelib::platform::FileReader> file = morvanelib::platform::SystemFileSystem().OpenReader(path);
  if (!file) {
    const std::string message = "cannot open index file " + PathText(path);
    return {2, json ? DumpJson(Json{{"file", JsonText(path)}, {"error", message}}) : "", "tvhinfo: " + message + "\n"};
  }
  const IndexScan scan = ScanIndex(*file);
  return {scan.Damaged() ? 1 : 0, json ? DumpJson(JsonDocument(path, scan)) : Text(scan), ""};
}

}  // namespace tvhinfo
