// The index file's layout, written and read here and nowhere else: a plain
// sequence of records, one per ZIP entry, and nothing else (no header, count
// or checksum). All integers are little-endian.
//
//   u32 nameBytes | nameBytes bytes of UTF-16LE name | i32 index |
//   i32 uncompressedSize | u32 centralHeaderOffset
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/ZipEntry.h"
#include "platform/FileSystem.h"
#include "platform/NameMap.h"

namespace morvanelib {

inline constexpr uint32_t kIndexLengthBytes = 4;
inline constexpr uint32_t kIndexValueBytes = 12;
// A record is this long plus its name.
inline constexpr uint32_t kIndexRecordOverhead = kIndexLengthBytes + kIndexValueBytes;
// A load holds a name in nameBytes + 2 code units, a signed 32-bit count: a
// name length of this or more fails it.
inline constexpr uint32_t kIndexNameBytesLimit = 0x7FFFFFFE;

void EncodeIndexValue(const ZIPENTRYSMALL& value, unsigned char* out);
ZIPENTRYSMALL DecodeIndexValue(const unsigned char* in);

// Writes records to a file, gathered into large blocks: a write call per
// block instead of three per record.
class IndexRecordWriter {
 public:
  explicit IndexRecordWriter(platform::AtomicFileWriter& file);

  // Appends the record for `name`, written ASCII-lower-cased, and `value`.
  void Add(std::u16string_view name, const ZIPENTRYSMALL& value);

  // Writes the records still gathered.
  void Flush();

 private:
  unsigned char* Take(size_t size);

  platform::AtomicFileWriter& file_;
  std::unique_ptr<unsigned char[]> block_;  // left uninitialised: records fill it
  size_t used_ = 0;
};

// Why reading records stopped.
enum class IndexStop {
  End,           // the file ends between two records: nothing is wrong
  LengthCut,     // the file ends inside a record's 4-byte name length
  NameTooLong,   // a name length of kIndexNameBytesLimit or more: the load fails here
  NameCut,       // the name runs past the end of the file
  ValueMissing,  // the file ends right after a name, before its values
  ValueCut,      // the values are cut short; that record loads zero-filled
  ReadFailed,    // the file could not be read: the load fails here
};

// True for the stops that fail a load (the records before them are kept);
// the others end it successfully.
constexpr bool IndexStopFailsLoad(IndexStop stop) {
  return stop == IndexStop::NameTooLong || stop == IndexStop::ReadFailed;
}

// One record as read.
struct IndexRecord {
  uint64_t offset = 0;  // of the record's first byte
  uint32_t nameBytes = 0;
  const unsigned char* name = nullptr;  // the name's bytes as stored; valid until the next read
  ZIPENTRYSMALL value;
  bool valueCut = false;  // the file ended inside the values: the missing bytes read as zero
};

// The framing of a record, in one place for every reader of index files:
// the record at `bytes`, with `available` bytes from its first to the end
// of the file, of which `held` are at hand: at least min(available, the
// record's length), or only the 4-byte name length where that says the
// name runs past the end of the file (IndexRecordBytesNeeded says how
// many). True with the record (all but its offset); false with why the
// reading stops there and how many of the record's bytes the file holds.
bool DecodeIndexRecord(const unsigned char* bytes, size_t held, uint64_t available, IndexRecord& record,
                       IndexStop& stop, uint64_t& bytesLeft);

// How many bytes DecodeIndexRecord wants at hand for the record whose
// name length field is at `length`, with `available` bytes from its start
// to the end of the file.
uint64_t IndexRecordBytesNeeded(const unsigned char* length, uint64_t available);

// Reads records the way a load takes them, from the start of a file (or
// from a record's first byte), and says where and why the reading stopped.
class IndexRecordReader {
 public:
  // Reads blocks of about `block` bytes; `start` is the file position of the
  // reader's first byte, from which record offsets count.
  static constexpr size_t kDefaultBlock = 64 * 1024;
  explicit IndexRecordReader(platform::FileReader& file, uint64_t start = 0, size_t block = kDefaultBlock)
      : file_(file), block_(block), position_(start) {}

  // The next record that a load stores, or false once the reading stopped.
  bool Next(IndexRecord& record);

  IndexStop Stop() const { return stop_; }
  // True when the stop fails a load (the records before it are kept).
  bool LoadFails() const { return IndexStopFailsLoad(stop_); }
  // The first byte of the record that stopped the reading (for End, the
  // file's length); that record's name length, where it was read; and how
  // many of its bytes the file holds.
  uint64_t StopOffset() const { return stopOffset_; }
  uint32_t StopNameBytes() const { return stopNameBytes_; }
  uint64_t StopBytesLeft() const { return stopBytesLeft_; }

 private:
  // Makes up to `size` bytes from the current position contiguous in the
  // buffer, fewer only at the end of the file; returns how many are held.
  size_t Fill(size_t size);
  bool StopAt(IndexStop stop, uint64_t bytesLeft);

  platform::FileReader& file_;
  const size_t block_;
  std::unique_ptr<unsigned char[]> buffer_;  // left uninitialised: reads fill it
  size_t capacity_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
  uint64_t position_;  // of the next record
  bool stopped_ = false;
  bool cutPending_ = false;  // the last record delivered had its values cut
  IndexStop stop_ = IndexStop::End;
  uint64_t stopOffset_ = 0;
  uint32_t stopNameBytes_ = 0;
  uint64_t stopBytesLeft_ = 0;
};

// The code units of a record's name: nameBytes / 2 of them (an odd last
// byte is ignored), written into `units`. The key they give a load ends at
// the first NUL among them, as every key of a name map does.
void DecodeIndexName(const IndexRecord& record, std::u16string& units);
// The same into room for nameBytes / 2 units.
void DecodeIndexName(const IndexRecord& record, char16_t* units);

// True when the key that `record` gives a load is `key` (which holds no
// NUL), without decoding the name: cheap for the many records that differ.
bool IndexNameIs(const IndexRecord& record, std::u16string_view key);

// True when a save of the key given by `units` (decoded from `record`)
// writes the record's name back byte for byte: an even length, no NUL and
// no ASCII capital.
bool IndexNameIsAsSaved(const IndexRecord& record, std::u16string_view units);

// Writes the index file at `indexPath`, which is replaced in one step, with
// the records `records` adds. False when the file may not be replaced or
// the temporary file cannot be created. Raises FileError or std::bad_alloc
// after that, the old file untouched.
bool WriteIndexFile(platform::FileSystem& files, const std::u16string& indexPath,
                    const std::function<void(IndexRecordWriter&)>& records, platform::FileIdentity* written = nullptr);
// The same with a record for each of `entries` (keys ASCII-lower-cased), in
// their order.
bool WriteIndexFile(platform::FileSystem& files, const std::u16string& indexPath,
                    const platform::NameMap<ZIPENTRYSMALL>& entries, platform::FileIdentity* written = nullptr);

}  // namespace morvanelib
