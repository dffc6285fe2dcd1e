#include "zip/LocalHeaderPrefetch.h"

#include <algorithm>
#include <vector>

#include "platform/LittleEndian.h"

namespace morvanelib {
namespace {

constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kCentralHeaderSize = 46;
// Items closer together than this on average are read through shared
// windows; hints would only cost time.
constexpr uint64_t kSparseSpacing = 16 * 1024;
constexpr uint32_t kMinimumItems = 64;
// A local header with its name and a usual extra field.
constexpr uint32_t kHintLength = 1024;
// When the first local headers are all in memory the rest most likely are
// too (a warm cache): then no hints, which would only cost time.
constexpr uint32_t kCacheSample = 16;

}  // namespace

void PrefetchLocalHeaders(ZipDirectory& directory) {
  if (!directory.source || !directory.source->seekable || directory.entryCount < kMinimumItems) return;
  platform::InputFile& file = *directory.source->handle;
  uint64_t length = 0;
  if (!file.Length(length) || length / directory.entryCount < kSparseSpacing) return;

  std::vector<platform::FileRange> ranges;
  ranges.reserve(directory.entryCount);
  uint64_t headerOffset = directory.directoryOffset;
  for (uint32_t i = 0; i < directory.entryCount; ++i) {
    const uint64_t position = headerOffset + directory.prependedBytes;
    unsigned char header[kCentralHeaderSize];
    uint32_t delivered = 0;
    if (position > UINT32_MAX || !file.SeekTo(static_cast<uint32_t>(position)) ||
        !file.Read(header, kCentralHeaderSize, delivered) || delivered != kCentralHeaderSize ||
        platform::LoadU32LE(header) != kCentralSignature) {
      break;  // the walk will stop here too
    }
    const uint64_t localHeader = uint64_t{platform::LoadU32LE(header + 42)} + directory.prependedBytes;
    if (localHeader < length) ranges.push_back({localHeader, kHintLength});
    if (i + 1 == kCacheSample && std::all_of(ranges.begin(), ranges.end(), [&](const platform::FileRange& r) {
          return file.IsCached(r.offset);
        })) {
      return;
    }
    headerOffset += kCentralHeaderSize + platform::LoadU16LE(header + 28) + platform::LoadU16LE(header + 30) +
                    platform::LoadU16LE(header + 32);
  }
  file.Prefetch(std::move(ranges));
}

}  // namespace morvanelib
