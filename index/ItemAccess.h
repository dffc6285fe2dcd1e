// One item of a ZIP archive reached from its index entry, with every check
// that keeps a stale or hostile index from giving bytes that are not the
// item's. The index is trusted by the described load; this is not.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "index/ItemKey.h"
#include "index/ZipEntry.h"
#include "platform/RandomAccessFile.h"
#include "zip/EndRecord.h"
#include "zip/ItemData.h"

namespace morvanelib {

// Results of reading an item; the front door's results of the same names
// have the same values.
inline constexpr int32_t kItemOk = 0;
inline constexpr int32_t kItemNotFound = 1;           // no entry under that name
inline constexpr int32_t kItemStaleIndex = 2;         // the entry no longer describes the archive
inline constexpr int32_t kItemDamaged = 3;            // fails its CRC-32, inflates beyond its size or ends short
inline constexpr int32_t kItemEncrypted = 4;          // general purpose flag bit 0
inline constexpr int32_t kItemUnsupportedMethod = 5;  // neither stored (0) nor deflated (8)
inline constexpr int32_t kItemReadFailed = 6;         // the package file cannot be read
inline constexpr int32_t kItemOutOfMemory = 7;

int32_t ItemResultOf(ItemDataResult result);

// The fixed part of a central header, before its name.
inline constexpr uint64_t kCentralHeaderBytes = 46;

// An entry fits the archive its end record describes when its position is
// below the entry count and a central header can start at its offset inside
// the central directory: an index made before the archive was updated in
// place (new data, a new directory and end record appended, the old ones
// left in the file) points at the old directory, and one that points into
// an item's data (a header forged there) fits no better.
inline bool EntryFitsArchive(const ZIPENTRYSMALL& entry, const EndRecord& archive) {
  return entry.index >= 0 && static_cast<uint32_t>(entry.index) < archive.entryCount &&
         archive.DirectoryHolds(entry.centralHeaderOffset, kCentralHeaderBytes);
}

// Whether a central header of the item stored under `key` starts at
// `entry`'s offset (plus the prepended bytes): the entry fits the archive, a
// central header starts there, its name (converted and cleaned as the walk
// does, lower-cased) is `key` and its uncompressed size the entry's. Its
// lengths are not checked: a header that runs past the directory is the
// item's, damaged. kItemOk with `header` filled, kItemStaleIndex, or
// kItemReadFailed.
int32_t FindCentralHeader(const platform::RandomAccessFile& file, const EndRecord& archive, const ZIPENTRYSMALL& entry,
                          std::u16string_view key, ItemCentralHeader& header);

// The central header of `entry`, stored under `key`: it fits the archive, a
// central header starts at its offset (plus the prepended bytes) and lies
// wholly inside the directory, its name, converted and cleaned as the walk
// does and lower-cased, is `key`, and its uncompressed size the entry's
// (else kItemStaleIndex). With `whole` (a name longer than a key holds,
// found by its cut key), its stored name read whole must match it too: an
// item that only shares the name's first kItemNameSize bytes is another
// one, and the answer kItemNotFound. Raises std::bad_alloc.
int32_t ReadItemHeader(const platform::RandomAccessFile& file, const EndRecord& archive, const ZIPENTRYSMALL& entry,
                       std::u16string_view key, const WholeName* whole, ItemCentralHeader& header);

// The item of `entry`, stored under `key` (and carrying `whole`, when
// given), checked before any byte: its central header as ReadItemHeader
// checks it; its method is stored or deflated and it is not encrypted; its
// local header agrees with it as the walk requires. On kItemOk `central`
// holds the central header and `data` is ready to read (an empty item is
// read here already, so that its stream never gives a damaged one). Without
// `withData` no data is read along with the local header, for a caller that
// wants the headers checked only. `localHeaderDisagrees`, when given, is
// set when the result is kItemStaleIndex because the central header is the
// item's and its local header disagrees with it. Raises std::bad_alloc.
int32_t OpenItemData(const platform::RandomAccessFile& file, const EndRecord& archive, const ZIPENTRYSMALL& entry,
                     std::u16string_view key, const WholeName* whole, ItemCentralHeader& central,
                     std::unique_ptr<ItemDataReader>& data, bool withData = true,
                     bool* localHeaderDisagrees = nullptr);

}  // namespace morvanelib
