// An item's data, reached from the position of its central header: the
// central header read with its name as the walk reads it, the local header
// checked as the walk checks it, and the data decoded (stored or deflated)
// and checked against the central header's size and CRC-32.
//
// Everything reads through a RandomAccessFile and keeps its state in the
// caller's objects, so several threads may read items of one file at once.
// Positions here are file positions (prepended bytes included).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/RandomAccessFile.h"
#include "zip/ItemConversion.h"
#include "zip/ReadResult.h"
#include "zip/Zip64.h"
#include "zip/ZipDirectory.h"

namespace morvanelib {

class Inflater;
class InflateCheckpoints;

// A central header with its name.
struct ItemCentralHeader {
  CentralEntryInfo info;  // as stored
  // Its sizes and local header offset (as the archive counts offsets), with
  // Zip64 applied.
  WideValues values;
  // A value the header marks as held in its Zip64 field is not there: the
  // entry's sizes or place are unknown.
  bool zip64FieldMissing = false;
  // The name's first kItemNameSize bytes as stored, zero-terminated when it
  // is shorter: the form ConvertItemName takes, as the walk reads it.
  unsigned char name[kItemNameSize] = {};
  uint64_t position = 0;  // of the header, in its file
};

// Reads the central header at `position`, with the Zip64 values of its
// extra field. ReadFailed when the file cannot be read; Stale when no
// central header starts there (a wrong signature, or the header cut by the
// end of the file, or its name, unless `nameMayBeCut`: the name's bytes
// are then those the file holds).
ReadResult ReadItemCentralHeader(const platform::RandomAccessFile& file, uint64_t position, ItemCentralHeader& header,
                                 bool nameMayBeCut = false);

// The most bytes that `compressedSize` bytes of `method` data can decode
// to: 1 per byte stored, 1,032 per byte deflated (a 258-byte match coded in
// two bits). 0 for any other method.
uint64_t MostDecodedBytes(uint32_t method, uint64_t compressedSize);

// Decodes one item's data in pieces. The item's method must be 0 or 8.
class ItemDataReader {
 public:
  // `file` must outlive the reader; `central` is the item's central header.
  ItemDataReader(const platform::RandomAccessFile& file, const ItemCentralHeader& central);
  ~ItemDataReader();
  ItemDataReader(const ItemDataReader&) = delete;
  ItemDataReader& operator=(const ItemDataReader&) = delete;

  // Reads the local header at file position `position` and compares it with
  // the central header (CompareLocalHeader); the data follows its name and
  // extra field. A small item's data comes in the same read. ReadFailed;
  // HeadersDisagree when the two headers disagree or the local one is cut by
  // the end of the file; NamesDiffer when they agree but the local name's
  // bytes are not the central name's (or the file ends inside it): the
  // local extra field can then still be read, but not the data. Must
  // succeed before Check and Read. Without `withData` no data comes along.
  ReadResult CheckLocalHeader(uint64_t position, bool withData = true);

  // The local extra field, after CheckLocalHeader succeeded: taken from
  // what that read brought, or read now. Ok or ReadFailed; a field that the
  // end of the file cuts short is delivered as far as it goes.
  ReadResult ReadLocalExtra(std::vector<unsigned char>& extra) const;
  // The local extra field's length as the local header states it.
  uint32_t LocalExtraLength() const { return localExtraLength_; }
  // The local name's bytes, likewise (those the file holds).
  ReadResult ReadLocalName(std::vector<unsigned char>& name) const;

  // Damaged, before anything is read or allocated, when the data cannot be
  // what the header says: the compressed bytes run past the end of the
  // file, a stored item's two sizes differ, or deflated bytes that many
  // could not decode to the size. Ok otherwise.
  ReadResult Check() const;

  // The uncompressed size, the position of the next byte to read, and how
  // many bytes are still to come from there.
  uint64_t Size() const { return size_; }
  uint64_t Position() const { return position_; }
  uint64_t Remaining() const { return size_ - position_; }

  // Writes the next min(size, Remaining()) bytes of the item to `out`. The
  // call that decodes the last byte (for an empty item, the first call)
  // also checks that the data ends exactly there and that its CRC-32 is the
  // header's, and answers Damaged when either fails: the bytes it wrote
  // are then not the item's. Damaged too when the data ends short or is no
  // valid deflate stream. After anything but Ok the reader is spent.
  // Raises std::bad_alloc when memory runs out.
  //
  // After Seek, the CRC-32 stays a check of the whole item: deflated bytes
  // are always decoded from the item's start (or from a checkpoint that was
  // kept on the way there), and the CRC-32 of what came before goes along;
  // a stored item's bytes are read where they lie, and its check is made
  // when the reads have covered every byte from the start to the end (a
  // read that reaches the end past bytes never read is not checked).
  ReadResult Read(unsigned char* out, size_t size, size_t& delivered);

  // Moves the next read to `position` (at most Size()); nothing is read
  // until then. A deflated item is decoded forward to the place by the next
  // read, from where the decoder stands, or from the nearest checkpoint
  // before the place, or from the start.
  void Seek(uint64_t position);

  // The least output between the decoder's checkpoints, for an item that
  // is seeked (InflateCheckpoints); 0 for none. Before the first Seek.
  void SetCheckpointSpacing(uint64_t leastSpacing) { checkpointSpacing_ = leastSpacing; }

 private:
  // Whether the local name, whose bytes the header's read brought (`got`
  // of them from the local header's start), is the central name.
  ReadResult CompareNames(size_t got) const;
  // `length` bytes from `start` on in the local header: from what its read
  // brought, or read now (as far as the file holds them).
  ReadResult ReadLocalBytes(uint32_t start, uint32_t length, std::vector<unsigned char>& bytes) const;
  ReadResult ReadStored(unsigned char* out, size_t size);
  ReadResult ReadDeflated(unsigned char* out, size_t size);
  ReadResult InflateAll(unsigned char* out);
  ReadResult Decode(unsigned char* out, size_t size);
  ReadResult InflateStep(unsigned char* out, size_t size, size_t& produced);
  ReadResult MoveDecoderTo(uint64_t position);
  void StartDecoderAgain();
  ReadResult RefillInput();
  ReadResult Finish();
  ReadResult Fail(ReadResult result);

  const platform::RandomAccessFile& file_;
  const CentralEntryInfo central_;
  const WideValues values_;
  const uint32_t method_;
  const uint64_t compressedSize_;
  const uint64_t size_;
  const uint64_t centralPosition_;
  unsigned char centralName_[kItemNameSize];  // its first bytes, as ItemCentralHeader holds them
  uint64_t dataPosition_ = 0;
  uint64_t localHeaderPosition_ = 0;
  uint32_t localExtraStart_ = 0;  // from the local header
  uint32_t localExtraLength_ = 0;
  size_t headerBytesHeld_ = 0;    // of the local header's read, at input_'s start

  uint64_t position_ = 0;  // of the next byte to deliver
  // The CRC-32 of the item's bytes [0, crcEnd_): for a deflated item
  // crcEnd_ is where the decoder stands.
  uint32_t crc_ = 0;
  uint64_t crcEnd_ = 0;
  bool checked_ = false;   // Check passed
  bool spent_ = false;
  bool finished_ = false;  // the end was checked

  // Data bytes read but not yet used: input_[inputBegin_, inputEnd_); and
  // how many data bytes have been read from the file in all (for a stored
  // item, where input_[inputEnd_] would be).
  std::vector<unsigned char> input_;
  size_t inputBegin_ = 0;
  size_t inputEnd_ = 0;
  uint64_t compressedRead_ = 0;

  // Deflated items: the decoder, and once the item is seeked, its
  // checkpoints and a buffer for the bytes a seek forward decodes past.
  std::unique_ptr<Inflater> inflater_;
  bool streamEnded_ = false;
  uint64_t checkpointSpacing_;
  std::unique_ptr<InflateCheckpoints> checkpoints_;
  std::vector<unsigned char> skipped_;
};

}  // namespace morvanelib
