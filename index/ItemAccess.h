// One item of a ZIP archive reached from its index entry, with every check
// that keeps a stale or hostile index from giving bytes that are not the
// item's. The index is trusted by the described load; this is not.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "index/ItemKey.h"
#include "index/ZipEntry.h"
#include "platform/NameMap.h"
#include "platform/RandomAccessFile.h"
#include "zip/EndRecord.h"
#include "zip/ItemData.h"
#include "zip/ReadResult.h"

namespace morvanelib {

// The fixed part of a central header, before its name.
inline constexpr uint64_t kCentralHeaderBytes = 46;

// An entry fits the archive its end record describes when its position is
// below the entry count and a central header can start at its offset inside
// the central directory: an index made before the archive was updated in
// place (new data, a new directory and end record appended, the old ones
// left in the file) points at the old directory, and one that points into
// an item's data (a header forged there) fits no better.
inline bool EntryFitsArchive(const ItemLocation& entry, const EndRecord& archive) {
  return entry.index >= 0 && static_cast<uint64_t>(entry.index) < archive.entryCount &&
         archive.DirectoryHolds(entry.centralHeaderOffset, kCentralHeaderBytes);
}

// Whether a central header of the item stored under `key` starts at
// `entry`'s offset (plus the prepended bytes): the entry fits the archive, a
// central header starts there, its name (converted and cleaned as the walk
// does, lower-cased) is `key` and its uncompressed size the entry's. Its
// lengths are not checked: a header that runs past the directory is the
// item's, damaged. Ok with `header` filled, Stale, or ReadFailed.
ReadResult FindCentralHeader(const platform::RandomAccessFile& file, const EndRecord& archive,
                             const ItemLocation& entry, std::u16string_view key, ItemCentralHeader& header);

// The central header of `entry`, stored under `key`: it fits the archive, a
// central header starts at its offset (plus the prepended bytes) and lies
// wholly inside the directory, its name, converted and cleaned as the walk
// does and lower-cased, is `key`, and its uncompressed size the entry's
// (else Stale). With `whole` (a name longer than a key holds, found by its
// cut key), its stored name read whole must match it too: an item that only
// shares the name's first kItemNameSize bytes is another one, and the
// answer NotFound. Raises std::bad_alloc.
ReadResult ReadItemHeader(const platform::RandomAccessFile& file, const EndRecord& archive, const ItemLocation& entry,
                          std::u16string_view key, const WholeName* whole, ItemCentralHeader& header);

// The item of `entry`, stored under `key` (and carrying `whole`, when
// given), checked before any byte: its central header as ReadItemHeader
// checks it; its method is stored or deflated (else UnsupportedMethod) and
// it is not encrypted (else Encrypted); its local header agrees with it as
// the walk requires (else HeadersDisagree); its data can be what the
// header says (else Damaged). On Ok `central` holds the central header and
// `data` is ready to read (an empty item is read here already, so that its
// stream never gives a damaged one). Without `withData` no data is read
// along with the local header, for a caller that wants the headers checked
// only. Raises std::bad_alloc.
ReadResult OpenItemData(const platform::RandomAccessFile& file, const EndRecord& archive, const ItemLocation& entry,
                        std::u16string_view key, const WholeName* whole, ItemCentralHeader& central,
                        std::unique_ptr<ItemDataReader>& data, bool withData = true);

// An entry with the key it stands under.
struct KeyedEntry {
  std::u16string key;
  ItemLocation value;
};

// Which of a run of entries come first and last in the central directory:
// the first of those with the lowest central header offset, the last of
// those with the highest. `Where` is how the caller finds an entry again.
template <typename Where>
class DirectoryEndsFinder {
 public:
  void Note(uint32_t centralHeaderOffset, Where where) {
    if (!any_ || centralHeaderOffset < lowest_) {
      lowest_ = centralHeaderOffset;
      first_ = where;
    }
    if (!any_ || centralHeaderOffset >= highest_) {
      highest_ = centralHeaderOffset;
      last_ = where;
    }
    any_ = true;
  }
  bool Any() const { return any_; }
  Where First() const { return first_; }
  Where Last() const { return last_; }

 private:
  bool any_ = false;
  uint32_t lowest_ = 0;
  uint32_t highest_ = 0;
  Where first_{};
  Where last_{};
};

// The check that an index still describes its archive, beyond every entry
// fitting it: the entries that come first and last in the central directory
// (`ends`, one or two; none for an empty index) must find their own central
// headers at their offsets. An archive rewritten since the index was made
// (an item grown or shrunk moves the directory by a few bytes) keeps every
// offset inside the directory, but rarely those two headers in place. Two
// reads; the rest is checked as each item is read. Ok, Stale (with the key
// of the entry that missed in `missed`) or ReadFailed.
ReadResult CheckDirectoryEnds(const platform::RandomAccessFile& file, const EndRecord& archive,
                              const std::vector<KeyedEntry>& ends, std::u16string& missed);

// Whether the entries of an index, loaded into a map, still describe the
// archive: every one fits it (EntryFitsArchive), has the offset of a header
// on the directory's own chain (ChainCheck), and CheckDirectoryEnds passes,
// with keys taken as a save writes them (ASCII-lower-cased). Ok, Stale or
// ReadFailed. Raises std::bad_alloc.
ReadResult CheckIndexFits(const platform::RandomAccessFile& file, const EndRecord& archive,
                          const platform::NameMap<ZIPENTRYSMALL>& entries);

}  // namespace morvanelib
