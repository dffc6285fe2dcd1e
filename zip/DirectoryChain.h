// The central directory's own chain of headers: from the directory's start,
// each header's length (its fixed fields, name, extra field and comment) to
// the next, the way every reader of the archive reaches its entries. Bytes
// that look like a header but lie off the chain (a copy of an old directory
// inside a comment, say) are no entry of the archive, whatever they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/RandomAccessFile.h"
#include "zip/EndRecord.h"
#include "zip/ReadResult.h"

namespace morvanelib {

// Follows the chain forwards, reading the directory in large blocks and only
// the fixed fields of each header: for checking that offsets taken from
// elsewhere (an index) are offsets of headers on the chain.
class DirectoryChain {
 public:
  // `file` must outlive the chain.
  DirectoryChain(const platform::RandomAccessFile& file, const EndRecord& archive);
  ~DirectoryChain();
  DirectoryChain(const DirectoryChain&) = delete;
  DirectoryChain& operator=(const DirectoryChain&) = delete;

  // Follows the chain up to `offset` (as the archive counts offsets), which
  // must not be below the offset of any earlier call: `reached` tells
  // whether a header of the chain starts there. The chain ends after the
  // end record's count of headers, at bytes that are no central header (a
  // wrong signature, the end of the file), and past the directory's end.
  // Ok or ReadFailed. Raises std::bad_alloc.
  ReadResult Reaches(uint64_t offset, bool& reached);

  // Where the next header of the chain starts, as far as it was followed.
  uint64_t Next() const { return next_; }

 private:
  // Reads the block at archive offset `offset` into the buffer; false
  // (with `failed` set on a read error) when the file holds fewer than
  // `size` bytes there.
  bool Fill(uint64_t offset, size_t size, bool& failed);

  const platform::RandomAccessFile& file_;
  const EndRecord archive_;
  uint64_t next_;             // the offset of the next header on the chain
  uint64_t nextLength_ = 0;   // its length, once read (a header is 46 bytes at least)
  uint64_t followed_ = 0;     // headers passed
  bool ended_ = false;        // no header at next_

  std::unique_ptr<unsigned char[]> buffer_;  // left uninitialised: reads fill it
  uint64_t bufferStart_ = 0;               // the archive offset of buffer_[0]
  size_t held_ = 0;
};

}  // namespace morvanelib
