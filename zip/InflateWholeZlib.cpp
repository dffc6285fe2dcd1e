// The whole-stream decoding and CRC-32 of Inflate.h where libdeflate is not
// at hand: zlib, through the streamed decoder.
#include <algorithm>
#include <climits>

#include <zlib.h>

#include "zip/Inflate.h"

namespace morvanelib {

uint32_t UpdateCrc32(uint32_t crc, const unsigned char* data, size_t size) {
  uLong value = crc;
  while (size > 0) {
    const size_t piece = std::min<size_t>(size, UINT_MAX);
    value = crc32(value, data, static_cast<uInt>(piece));
    data += piece;
    size -= piece;
  }
  return static_cast<uint32_t>(value);
}

bool InflateWhole(const unsigned char* in, size_t inSize, unsigned char* out, size_t outSize) {
  Inflater inflater;
  size_t consumed = 0;
  size_t produced = 0;
  if (inflater.Run(in, inSize, consumed, out, outSize, produced) != ReadResult::Ok || produced != outSize) return false;
  if (inflater.Ended()) return true;
  // Every byte is out: the stream must end without one more.
  unsigned char beyond = 0;
  size_t rest = 0;
  size_t more = 0;
  return inflater.Run(in + consumed, inSize - consumed, rest, &beyond, 1, more) == ReadResult::Ok &&
         inflater.Ended() && more == 0;
}

}  // namespace morvanelib
