// An independent reading of index file bytes, and the map contents a save
// followed by a load must give. The fuzz targets compare the library with it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libarchive/LibArchive.h"

namespace fuzzsupport {

struct IndexRecord {
  std::u16string key;
  int32_t index;
  int32_t uncompressedSize;
  uint32_t centralHeaderOffset;

  bool operator==(const IndexRecord&) const = default;
};

// Insertion-ordered, a repeated key keeping its first place and taking the
// later value, as the name map does.
using IndexRecords = std::vector<IndexRecord>;

inline void Put(IndexRecords& records, const IndexRecord& record) {
  for (IndexRecord& r : records) {
    if (r.key == record.key) {
      r = record;
      return;
    }
  }
  records.push_back(record);
}

inline IndexRecords Snapshot(const morvanelib::platform::NameMap<morvanelib::ZIPENTRYSMALL>& map) {
  IndexRecords records;
  for (const auto& entry : map) {
    records.push_back({std::u16string(entry.key), entry.value.index, entry.value.uncompressedSize, entry.value.centralHeaderOffset});
  }
  return records;
}

// What a save writes and a later load gives back: ASCII-lower-cased keys,
// keys that fold together merged.
inline IndexRecords Folded(const IndexRecords& records) {
  IndexRecords folded;
  for (IndexRecord r : records) {
    for (char16_t& c : r.key) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    Put(folded, r);
  }
  return folded;
}

struct ModelLoad {
  IndexRecords records;
  bool failed = false;  // a name length no buffer may have
};

inline uint32_t LoadLE(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (at + i < bytes.size()) value |= uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  }
  return value;
}

// Records until the file ends: a length or name cut short ends the load
// without that record; a value cut short is zero-filled.
inline ModelLoad ModelLoadIndex(std::string_view bytes) {
  ModelLoad load;
  size_t at = 0;
  while (bytes.size() - at >= 4) {
    const uint32_t nameBytes = LoadLE(bytes, at);
    at += 4;
    if (nameBytes >= 0x7FFFFFFE) {
      load.failed = true;
      break;
    }
    if (nameBytes > bytes.size() - at) break;
    const std::string_view name = bytes.substr(at, nameBytes);
    at += nameBytes;
    if (at == bytes.size()) break;
    IndexRecord record{};
    for (size_t i = 0; i + 1 < name.size(); i += 2) {
      const auto unit = static_cast<char16_t>(static_cast<unsigned char>(name[i]) |
                                              static_cast<unsigned char>(name[i + 1]) << 8);
      if (unit == u'\0') break;
      record.key.push_back(unit);
    }
    record.index = static_cast<int32_t>(LoadLE(bytes, at));
    record.uncompressedSize = static_cast<int32_t>(LoadLE(bytes, at + 4));
    record.centralHeaderOffset = LoadLE(bytes, at + 8);
    at = std::min(bytes.size(), at + 12);
    Put(load.records, record);
  }
  return load;
}

}  // namespace fuzzsupport
