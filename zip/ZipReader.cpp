#include <algorithm>
#include <vector>

#include "zip/LocalHeaderPrefetch.h"
#include "zip/ZipReader.h"

namespace morvanelib {

uint32_t ZipReader::Open(const char16_t* path) {
  if (directory) return ZIPRC_NOTINIT;
  uint32_t result = ZIPRC_OK;
  auto source = OpenZipSource(path, result);
  if (!source) return result;
  return Open(std::move(source));
}

uint32_t ZipReader::Open(std::unique_ptr<ZipSource> source) {
  if (directory) return ZIPRC_NOTINIT;
  if (!source) return ZIPRC_OPENFILE;
  directory = OpenZipDirectory(std::move(source));
  if (!directory) return ZIPRC_OPENFILE;
  PrefetchLocalHeaders(*directory);
  return ZIPRC_OK;
}

uint32_t ZipReader::GetItem(int32_t index, ZIPITEMINFO& record) {
  if (!directory) return ZIPRC_NOTINIT;
  ZipDirectory& dir = *directory;
  if (index < -1 || static_cast<int64_t>(index) >= static_cast<int64_t>(dir.entryCount)) {
    return ZIPRC_BADARGS;
  }
  if (index != -1 && index == cachedIndex) {
    record = cachedItem;
    return ZIPRC_OK;
  }
  if (index == -1) {
    ZIPITEMINFO summary{};
    summary.index = static_cast<int32_t>(dir.entryCount);
    record = summary;
    return ZIPRC_OK;
  }

  const auto wanted = static_cast<uint32_t>(index);
  if (wanted < dir.entryNumber) MoveToFirstEntry(&dir);
  // A header that cannot be read stops the walk for good (until it
  // restarts from the first entry), so the item cannot be reached.
  while (dir.entryNumber < wanted && dir.entryOk == 1) MoveToNextEntry(&dir);
  if (dir.entryNumber != wanted || dir.entryOk != 1 || !dir.entryUsable) return ZIPRC_BADARCHIVE;

  CentralEntryInfo info;
  unsigned char utf8Name[kItemNameSize];
  if (ReadEntryHeader(&dir, &info, nullptr, utf8Name, kItemNameSize) != 0) {
    return ZIPRC_BADARCHIVE;
  }
  uint32_t localExtraOffset = 0;
  uint32_t localExtraSize = 0;
  if (CheckLocalHeader(&dir, localExtraOffset, localExtraSize) != 0) return ZIPRC_BADARCHIVE;

  ZipSource& source = *dir.source;
  if (SeekZipSource(source, dir.prependedBytes + localExtraOffset) != 0) return ZIPRC_READFILE;
  // The size is a 16-bit field, so the buffer stays small whatever the file
  // says; it is kept between gets to spare an allocation per item.
  extraBuffer_.resize(localExtraSize);
  if (localExtraSize > 0 &&
      ReadZipSource(source, extraBuffer_.data(), 1, localExtraSize) != localExtraSize) {
    return ZIPRC_READFILE;
  }

  // Nothing fails from here on, so the cache can take the new item directly.
  ZIPITEMINFO& item = cachedItem;
  item.index = index;
  ConvertItemName(utf8Name, item.name);
  item.attributes = ConvertItemAttributes(info.versionMadeBy, info.externalAttributes);
  item.compressedSize = static_cast<int32_t>(info.compressedSize);
  item.uncompressedSize = static_cast<int32_t>(info.uncompressedSize);
  ConvertItemTimes(info.dosTimeDate, extraBuffer_.data(), localExtraSize, item.accessTime,
                   item.creationTime, item.modificationTime);
  cachedIndex = index;
  record = item;
  return ZIPRC_OK;
}

uint32_t ZipReader::Close() {
  CloseZipDirectory(std::move(directory));
  return ZIPRC_OK;
}

}  // namespace morvanelib
