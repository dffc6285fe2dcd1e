// tvhinfo index FILE.tvh: the records of an index file in file order,
// written as they are read.
#include <cstdio>

#include "app/TvhInfoCommands.h"
#include "app/TvhInfoFormat.h"
#include "app/TvhInfoIndexScan.h"
#include "app/TvhInfoText.h"

namespace tvhinfo {
namespace {

void WriteText(IndexScanner& scanner, Output& out) {
  out.Write("      byte       index        size    central  name\n");
  IndexRecord record;
  std::string line;
  uint64_t count = 0;
  while (scanner.Next(record)) {
    char columns[96];
    const int length = std::snprintf(columns, sizeof columns, "%10llu %11d %11d %10u  ",
                                     static_cast<unsigned long long>(record.offset),
                                     static_cast<int>(record.value.index),
                                     static_cast<int>(record.value.uncompressedSize),
                                     static_cast<unsigned>(record.value.centralHeaderOffset));
    line.assign(columns, static_cast<size_t>(length));
    AppendName(line, record.name);
    line += '\n';
    out.Write(line);
    ++count;
  }
  out.Write(std::to_string(count) + (count == 1 ? " record\n" : " records\n"));
  const IndexEnd& end = scanner.End();
  if (end.Damaged()) out.Write("damaged at byte " + std::to_string(end.stopOffset) + ": " + DescribeStop(end) + "\n");
}

// The count follows the records: it is known only once they are written.
void WriteJson(const std::u16string& path, IndexScanner& scanner, Output& out) {
  JsonWriter json(out);
  json.BeginObject();
  json.Key("file").String(path);
  json.Key("records").BeginArray();
  IndexRecord record;
  uint64_t count = 0;
  while (scanner.Next(record)) {
    json.BeginObject();
    EntryMembers(json, record.name, record.value);
    json.Key("offset").Number(record.offset);
    json.Key("nameBytes").Number(record.nameBytes);
    json.EndObject();
    ++count;
  }
  json.EndArray();
  json.Key("count").Number(count);
  const IndexEnd& end = scanner.End();
  DamageMember(json, end);
  // An HRESULT, 0x80004005 on failure.
  json.Key("loadResult").Number(static_cast<uint32_t>(end.LoadResult()));
  json.EndObject();
  json.Finish();
}

}  // namespace

int RunIndexCommand(const std::u16string& path, bool json, Output& out, Output& err) {
  const std::unique_ptr<morvanelib::platform::FileReader> file = morvanelib::platform::SystemFileSystem().OpenReader(path);
  if (!file) {
    ReportFailure(out, err, json, "file", path,
                  [](std::string_view shown) { return "cannot open index file " + std::string(shown); });
    return 2;
  }
  IndexScanner scanner(*file);
  if (json) {
    WriteJson(path, scanner, out);
  } else {
    WriteText(scanner, out);
  }
  return scanner.End().Damaged() ? 1 : 0;
}

}  // namespace tvhinfo
