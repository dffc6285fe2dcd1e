// Reads an index file record by record, in file order, with the rules the
// library's load follows, and says where and why the reading stopped. Unlike
// a load into the entry map it yields every record, repeated names too, and
// holds one record at a time.
#pragma once

#include <cstdint>
#include <string>

#include "index/IndexFormat.h"
#include "libarchive/LibArchive.h"
#include "platform/FileSystem.h"

namespace tvhinfo {

using morvanelib::IndexStop;

struct IndexRecord {
  uint64_t offset = 0;  // of the record's first byte
  uint32_t nameBytes = 0;
  // The key a load stores: nameBytes / 2 code units, up to the first NUL.
  std::u16string name;
  morvanelib::ZIPENTRYSMALL value;
};

// Where and why the reading stopped.
struct IndexEnd {
  IndexStop stop = IndexStop::End;
  uint64_t stopOffset = 0;  // the first byte of the record that stopped the reading
  uint32_t nameBytes = 0;   // that record's name length, when it was read
  uint64_t bytesLeft = 0;   // bytes of that record present in the file

  bool Damaged() const { return stop != IndexStop::End; }
  // What LibArchive::SaveLoadIndex(false) returns for this file.
  int32_t LoadResult() const;
};

class IndexScanner {
 public:
  // Reads `file` from its current position; it must outlive the scanner.
  explicit IndexScanner(morvanelib::platform::FileReader& file) : reader_(file) {}

  // The next record a load stores, into `record` (whose storage is reused);
  // false once the reading has stopped, and from then on. A record whose
  // values are cut short is still delivered; the call after it stops.
  bool Next(IndexRecord& record);

  // Where and why the reading stopped: final once Next has returned false.
  const IndexEnd& End() const { return end_; }

 private:
  morvanelib::IndexRecordReader reader_;
  morvanelib::IndexRecord raw_;
  IndexEnd end_;
};

// A short identifier of the stop ("name-cut") and a sentence saying why
// the rest of the file does not load.
const char* StopId(IndexStop stop);
std::string DescribeStop(const IndexEnd& end);

}  // namespace tvhinfo
