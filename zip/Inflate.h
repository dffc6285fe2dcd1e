// Deflate decoding and CRC-32 for item data, behind one small interface.
// zlib does the streamed decoding everywhere (InflateStream.cpp); the CRC-32
// and the decoding of a whole stream held in memory come from libdeflate
// where the build finds it (InflateWholeLibdeflate.cpp: about a fifth less
// time for a theme's items), and from zlib otherwise (InflateWholeZlib.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zip/ReadResult.h"

namespace morvanelib {

// The CRC-32 of ZIP (polynomial 0xEDB88320) of `size` bytes, continued
// from `crc` (0 to start).
uint32_t UpdateCrc32(uint32_t crc, const unsigned char* data, size_t size);

// Decodes the raw deflate stream at in[0, inSize) into out[0, outSize).
// True when the stream decodes to exactly outSize bytes and ends there
// (input after its end is ignored); false when it is no valid stream, ends
// short of outSize or would decode to more. Raises std::bad_alloc when the
// decoder's state cannot be allocated.
bool InflateWhole(const unsigned char* in, size_t inSize, unsigned char* out, size_t outSize);

// Decodes one raw deflate stream (RFC 1951, no zlib or gzip wrapper), fed
// and drained in pieces of any size.
class Inflater {
 public:
  // Raises std::bad_alloc when the decoder's state cannot be allocated.
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Decodes from in[0, inSize) into out[0, outSize) as far as both reach;
  // `consumed` and `produced` receive the counts. Damaged when the input is
  // no valid deflate stream; Ok otherwise (more input or more room is
  // wanted, unless Ended()).
  ReadResult Run(const unsigned char* in, size_t inSize, size_t& consumed, unsigned char* out, size_t outSize,
                 size_t& produced);

  // True once the stream's last block has been decoded and written out.
  bool Ended() const { return ended_; }

  // A decoder in this one's state (its window and any bits and output it
  // holds), to go on from the same point later: about 40 KiB. Raises
  // std::bad_alloc.
  std::unique_ptr<Inflater> Copy() const;

 private:
  struct Uninitialised {};
  explicit Inflater(Uninitialised);

  struct State;
  std::unique_ptr<State> state_;
  bool ended_ = false;
};

}  // namespace morvanelib
