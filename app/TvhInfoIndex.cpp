// tvhinfo index FILE.tvh: the records of an index file in file order,
// written as they are read.
#include <cstdio>

#include "app/TvhInfoArchive.h"
#include "app/TvhInfoExit.h"
#include "app/TvhInfoCommands.h"
#include "app/TvhInfoFormat.h"
#include "app/TvhInfoIndexScan.h"
#include "app/TvhInfoText.h"

namespace tvhinfo {
namespace {

// `record` holds the first record when `more` is set; the scanner gives
// the rest.
void WriteText(IndexScanner& scanner, IndexRecord& record, bool more, Output& out) {
  out.Write("      byte       index        size    central  name\n");
  std::string line;
  uint64_t count = 0;
  for (; more; more = scanner.Next(record)) {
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
void WriteJson(const std::u16string& path, IndexScanner& scanner, IndexRecord& record, bool more, Output& out) {
  JsonWriter json(out);
  json.BeginObject();
  json.Key("file").String(path);
  json.Key("records").BeginArray();
  uint64_t count = 0;
  for (; more; more = scanner.Next(record)) {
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
  morvanelib::platform::OpenError error;
  const std::unique_ptr<morvanelib::platform::RandomAccessFile> opened =
      morvanelib::platform::OpenRandomAccessFile(path, &error);
  if (!opened) {
    ReportFailure(out, err, json, "file", path, [&](std::string_view shown) {
      return "cannot open index file " + std::string(shown) + ": " + OpenFailureReason(error);
    });
    return kExitCannotRead;
  }
  const std::unique_ptr<morvanelib::platform::FileReader> file = morvanelib::platform::SequentialReaderOver(*opened);
  IndexScanner scanner(*file);
  IndexRecord record;
  const bool any = scanner.Next(record);
  // A file whose first record does not load may be no index file at all:
  // a package given in its place is named for what it is.
  if (!any && scanner.End().Damaged() && scanner.End().stopOffset == 0) {
    if (!NotAnIndexFile(path, NameText(path)).empty()) {
      ReportFailure(out, err, json, "file", path, [&](std::string_view shown) { return NotAnIndexFile(path, shown); });
      return kExitCannotRead;
    }
  }
  if (json) {
    WriteJson(path, scanner, record, any, out);
  } else {
    WriteText(scanner, record, any, out);
  }
  return scanner.End().Damaged() ? kExitDamaged : kExitOk;
}

}  // namespace tvhinfo
