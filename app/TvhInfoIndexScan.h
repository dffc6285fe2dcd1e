// Reads an index file record by record, in file order, with the rules the
// library's load follows, and says where and why the reading stopped. Unlike
// a load into the entry map it keeps every record, repeated names too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libarchive/LibArchive.h"
#include "platform/FileSystem.h"

namespace tvhinfo {

enum class IndexStop {
  End,           // the file ends between two records: nothing is wrong
  LengthCut,     // the file ends inside a record's 4-byte name length
  NameTooLong,   // a name length of 0x7FFFFFFE or more: the load fails here
  NameCut,       // the name runs past the end of the file
  ValueMissing,  // the file ends right after a name, before its values
  ValueCut,      // the values are cut short; that record loads zero-filled
  ReadFailed,    // the file could not be read
};

struct IndexRecord {
  uint64_t offset = 0;  // of the record's first byte
  uint32_t nameBytes = 0;
  // The key a load stores: nameBytes / 2 code units, up to the first NUL.
  std::u16string name;
  morvanelib::ZIPENTRYSMALL value;
};

struct IndexScan {
  std::vector<IndexRecord> records;  // every record a load stores, in file order
  IndexStop stop = IndexStop::End;
  uint64_t stopOffset = 0;  // the first byte of the record that stopped the reading
  uint32_t nameBytes = 0;   // that record's name length, when it was read
  uint64_t bytesLeft = 0;   // bytes of that record present in the file

  bool Damaged() const { return stop != IndexStop::End; }
  // What LibArchive::SaveLoadIndex(false) returns for this file.
  int32_t LoadResult() const;
};

IndexScan ScanIndex(morvanelib::platform::FileReader& file);

// A short identifier of the stop ("name-cut") and a sentence saying why
// the rest of the file does not load.
const char* StopId(IndexStop stop);
std::string DescribeStop(const IndexScan& scan);

}  // namespace tvhinfo
