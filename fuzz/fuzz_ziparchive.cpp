// The archive API on arbitrary bytes: a run of item requests taken from the
// input (summaries, items in any order, repeats served from the cache,
// indices out of range) against the file made of the rest of the input.
//
// Input: byte 0 = number of requests (mod 33), one byte per request, then the
// archive. A request byte below 0xF0 asks for (byte mod (items + 2)) - 1, so
// -1 (the summary) and every early item are reachable; the bytes from 0xF0
// ask for the edge indices.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "zip/ZipArchive.h"

using namespace fuzzsupport;
using namespace morvanelib;

namespace {

struct Answer {
  uint32_t result;
  ZIPITEMINFO record;
};

bool SameRecord(const ZIPITEMINFO& a, const ZIPITEMINFO& b) {
  return a.index == b.index && std::memcmp(a.name, b.name, sizeof a.name) == 0 && a.attributes == b.attributes &&
         a.accessTime == b.accessTime && a.creationTime == b.creationTime &&
         a.modificationTime == b.modificationTime && a.compressedSize == b.compressedSize &&
         a.uncompressedSize == b.uncompressedSize;
}

int32_t RequestedIndex(uint8_t request, int32_t items) {
  switch (request) {
    case 0xF0: return -2;
    case 0xF1: return items;
    case 0xF2: return INT32_MIN;
    case 0xF3: return INT32_MAX;
    default:
      if (request > 0xF3) return items - 1;
      return static_cast<int32_t>(request % (static_cast<uint32_t>(items) + 2)) - 1;
  }
}

void CheckItem(const ZIPITEMINFO& record, int32_t index) {
  Require(record.index == index, "item index");
  size_t length = 0;
  while (length < kItemNameSize && record.name[length] != u'\0') ++length;
  Require(length < kItemNameSize, "name without terminator");
  for (size_t i = length; i < kItemNameSize; ++i) Require(record.name[i] == u'\0', "name not zero-filled");
  Require((record.attributes & ~0x37u) == 0, "attribute bits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t requests = TakeLE(data, size, 1) % 33;
  const uint8_t* requestBytes = data;
  const size_t taken = std::min(requests, size);
  data += taken;
  size -= taken;

  const auto file = ScratchDir::Path() / "archive.zip";
  WriteFile(file, std::string_view(reinterpret_cast<const char*>(data), size));
  const std::u16string path = Wide(file);

  ZipHandle* handle = OpenZipArchive(path.c_str());
  if (handle == nullptr) {
    Require(lastZipResult == ZIPRC_OPENFILE, "open failure code");
    return 0;
  }
  Require(lastZipResult == ZIPRC_OK, "open result");

  ZIPITEMINFO summary{};
  Require(GetZipArchiveItem(handle, -1, &summary) == ZIPRC_OK, "summary of an archive just opened");
  const int32_t items = summary.index;
  Require(items >= 0 && items <= 0xFFFF, "item count");

  // The answer for an index never depends on what was asked before it.
  std::map<int32_t, Answer> answers;
  for (size_t i = 0; i < taken; ++i) {
    const int32_t index = RequestedIndex(requestBytes[i], items);
    ZIPITEMINFO record;
    std::memset(&record, 0xA5, sizeof record);
    ZIPITEMINFO untouched;
    std::memcpy(&untouched, &record, sizeof record);

    const uint32_t result = GetZipArchiveItem(handle, index, &record);
    Require(lastZipResult == result, "lastZipResult");
    if (index < -1 || index >= items) {
      Require(result == ZIPRC_BADARGS, "index out of range");
    } else {
      Require(result == ZIPRC_OK || result == ZIPRC_BADARCHIVE || result == ZIPRC_READFILE, "item result");
    }
    if (result != ZIPRC_OK) {
      Require(std::memcmp(&record, &untouched, sizeof record) == 0, "record written on failure");
    } else if (index == -1) {
      ZIPITEMINFO expected{};
      expected.index = items;
      Require(SameRecord(record, expected), "summary record");
    } else {
      CheckItem(record, index);
    }

    const auto [earlier, fresh] = answers.try_emplace(index, Answer{result, record});
    if (!fresh) {
      Require(earlier->second.result == result, "result changed between requests");
      if (result == ZIPRC_OK) Require(SameRecord(earlier->second.record, record), "record changed between requests");
    }
  }

  Require(CloseZipArchive(handle) == ZIPRC_OK && lastZipResult == ZIPRC_OK, "close");
  return 0;
}
