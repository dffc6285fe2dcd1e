#include "zip/LocalHeaderPrefetch.h"

#include <algorithm>
#include <vector>

namespace morvanelib {
namespace {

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
  ZipSource& source = *directory.source;
  platform::InputFile& file = *source.handle;
  uint64_t length = 0;
  if (!file.Length(length) || length / directory.entryCount < kSparseSpacing) return;

  // The walk reads the same headers later and meets any failure itself.
  const bool readError = source.readError;
  std::vector<platform::FileRange> ranges;
  ranges.reserve(directory.entryCount);
  uint64_t headerOffset = directory.directoryOffset;
  for (uint32_t i = 0; i < directory.entryCount; ++i) {
    const uint64_t position = headerOffset + directory.prependedBytes;
    CentralEntryInfo info;
    uint32_t localHeaderOffset = 0;
    if (position > UINT32_MAX ||
        ReadCentralHeaderAt(source, static_cast<uint32_t>(position), info, localHeaderOffset) != 0) {
      break;  // the walk will stop here too
    }
    const uint64_t localHeader = uint64_t{localHeaderOffset} + directory.prependedBytes;
    if (localHeader < length) ranges.push_back({localHeader, kHintLength});
    if (i + 1 == kCacheSample && std::all_of(ranges.begin(), ranges.end(), [&](const platform::FileRange& r) {
          return file.IsCached(r.offset);
        })) {
      source.readError = readError;
      return;
    }
    headerOffset += CentralHeaderLength(info);
  }
  source.readError = readError;
  file.Prefetch(std::move(ranges));
}

}  // namespace morvanelib
