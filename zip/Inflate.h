// Deflate decoding and CRC-32 for item data, behind one small interface so
// that the library doing the work (zlib) is named in Inflate.cpp only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace morvanelib {

// The CRC-32 of ZIP (polynomial 0xEDB88320) of `size` bytes, continued
// from `crc` (0 to start).
uint32_t UpdateCrc32(uint32_t crc, const unsigned char* data, size_t size);

// Decodes one raw deflate stream (RFC 1951, no zlib or gzip wrapper), fed
// and drained in pieces of any size.
class Inflater {
 public:
  // Raises std::bad_alloc when the decoder's state cannot be allocated.
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  enum class Status {
    Progress,   // more input or more room is wanted
    StreamEnd,  // the stream's last block has been decoded
    Broken,     // the input is no valid deflate stream
  };

  // Decodes from in[0, inSize) into out[0, outSize) as far as both reach;
  // `consumed` and `produced` receive the counts. StreamEnd only once the
  // whole stream has been written out.
  Status Run(const unsigned char* in, size_t inSize, size_t& consumed, unsigned char* out, size_t outSize,
             size_t& produced);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace morvanelib
