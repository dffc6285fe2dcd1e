// Raw deflate streams (as ZIP stores them) made with zlib, for tests that
// need deflated items, and deflated ZIP entries for the ZIP writer.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <zlib.h>

#include "tests/support/ZipWriter.h"

namespace morvanelib::testsupport {

// `level` 0 gives stored deflate blocks, 9 the smallest stream.
inline std::string Deflate(std::string_view data, int level = 6) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  return out;
}

// A deflated entry whose CRC and sizes match `data`.
inline ZipEntryPlan DeflatedEntry(std::string name, std::string_view data, int level = 6) {
  ZipEntryPlan entry;
  entry.name = std::move(name);
  entry.method = 8;
  entry.crc32 = Crc32(data);
  entry.data = Deflate(data, level);
  entry.compressedSize = static_cast<uint32_t>(entry.data.size());
  entry.uncompressedSize = static_cast<uint32_t>(data.size());
  return entry;
}

}  // namespace morvanelib::testsupport
