// The whole-stream decoding and CRC-32 of Inflate.h through libdeflate,
// which decodes a stream held in memory and sums bytes faster than zlib.
#include <memory>
#include <new>

#include <libdeflate.h>

#include "zip/Inflate.h"

namespace morvanelib {
namespace {

struct DecompressorFree {
  void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

// A decompressor is some 30 KiB of tables: one per thread, kept between
// items, and freed when the thread ends.
libdeflate_decompressor& ThreadDecompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor;
  if (!decompressor) {
    decompressor.reset(libdeflate_alloc_decompressor());
    if (!decompressor) throw std::bad_alloc();
  }
  return *decompressor;
}

}  // namespace

uint32_t UpdateCrc32(uint32_t crc, const unsigned char* data, size_t size) {
  return size == 0 ? crc : libdeflate_crc32(crc, data, size);
}

bool InflateWhole(const unsigned char* in, size_t inSize, unsigned char* out, size_t outSize) {
  size_t consumed = 0;
  size_t produced = 0;
  // With both counts asked for, success means the final block ended and
  // fitted; INSUFFICIENT_SPACE means it would decode to more.
  const libdeflate_result result =
      libdeflate_deflate_decompress_ex(&ThreadDecompressor(), in, inSize, out, outSize, &consumed, &produced);
  return result == LIBDEFLATE_SUCCESS && produced == outSize;
}

}  // namespace morvanelib
