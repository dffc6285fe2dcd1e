// An index file opened for look-ups without loading it: one pass at open
// reads every record, checks that it fits the archive, and keeps of each a
// 16-bit tag of its key, and of every 32nd record where it lies; a look-up
// scans the tags and reads back the one or two records whose tag matches. A
// program that opens a theme for a few items thus pays one sequential read
// of the index and two bytes of fresh memory a record (on the machines this
// runs on, memory touched for the first time costs more than reading it);
// the whole map is built only when something needs it (the list of names,
// or many look-ups).
//
// Keys are taken as a load takes them (the name's units cut at their first
// NUL); of records with one key, the later one wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/ItemAccess.h"
#include "index/ZipEntry.h"
#include "platform/NameMap.h"
#include "platform/RandomAccessFile.h"
#include "zip/EndRecord.h"
#include "zip/ReadResult.h"

namespace morvanelib {

class IndexLookup {
 public:
  // Why a record does not fit the archive.
  struct Misfit {
    std::u16string key;
    bool offTheChain = false;  // inside the directory, but no header of its chain starts there
  };

  // Reads `file` (which must outlive the lookup) through once. Ok when
  // every record fits the archive (EntryFitsArchive) and, with `package`
  // (the archive's file), has the offset of a header on the directory's
  // own chain (ChainCheck), read beside the index in the same pass; Damaged
  // when a load would fail (a name length too large, a read error: no
  // index to use); Stale when some record does not fit, with `misfit`
  // saying which; ReadFailed when the package could not be read. Raises
  // std::bad_alloc.
  ReadResult Open(const platform::RandomAccessFile& file, const EndRecord& archive, Misfit& misfit,
                  const platform::RandomAccessFile* package = nullptr);

  // The value of the last record whose key is `key`, or nothing. Safe to
  // call from several threads at once. `readFailed` is set when the file
  // could not be read back.
  std::optional<ItemLocation> Find(std::u16string_view key, bool& readFailed) const;

  // Every record into `map`, as a load stores them. False when the file
  // could not be read back.
  bool LoadInto(platform::NameMap<ItemLocation>& map) const;

  size_t Records() const { return tags_.size(); }

  // The records whose central headers come first and last in the archive's
  // directory (one for an index of one record, none for an empty one), read
  // back from the file. False when the file could not be read back.
  bool DirectoryEnds(std::vector<KeyedEntry>& ends) const;

 private:
  static uint16_t Tag(const unsigned char* keyBytes, size_t units);

  // Record `i` read back, with its key (its name's units before the first
  // NUL): false when it could not be (`readFailed` set where a read failed).
  bool ReadRecord(size_t i, KeyedEntry& entry, bool& readFailed) const;

  static constexpr size_t kCheckpointEvery = 32;

  const platform::RandomAccessFile* file_ = nullptr;
  std::vector<uint16_t> tags_;         // one per record
  std::vector<uint64_t> checkpoints_;  // the offset of records 0, 32, 64, ...
  // The records of the lowest and highest central header offsets.
  size_t directoryFirst_ = 0;
  size_t directoryLast_ = 0;
};

}  // namespace morvanelib
