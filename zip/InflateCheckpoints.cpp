/*
 * Places checkpoints at fixed multiples of a spacing chosen once at construction. NextPlaceAfter
 * tells the decoding loop where to pause, KeepAt fills each place at most once, and
 * NearestAtOrBefore scans back to the last filled place.
 */
#include "zip/InflateCheckpoints.h"

#include <algorithm>

namespace morvanelib {

InflateCheckpoints::InflateCheckpoints(uint64_t size, uint64_t leastSpacing) {
  if (leastSpacing == 0 || size <= leastSpacing) return;
  // Evenly spread, at most kMostCheckpoints of them before the end.
  spacing_ = std::max(leastSpacing, size / kMostCheckpoints + 1);
  // Using size - 1 puts no place at the very end: 10 MiB with 1 MiB spacing gives 9 places, at 1
  // through 9 MiB.
  kept_.resize(static_cast<size_t>((size - 1) / spacing_));
}

uint64_t InflateCheckpoints::NextPlaceAfter(uint64_t position) const {
  if (spacing_ == 0) return UINT64_MAX;
  const uint64_t next = position / spacing_ + 1;
  return next <= kept_.size() ? next * spacing_ : UINT64_MAX;
}

void InflateCheckpoints::KeepAt(uint64_t position, const Inflater& decoder, uint64_t compressedUsed, uint32_t crc) {
  if (spacing_ == 0 || position == 0 || position % spacing_ != 0 || position / spacing_ > kept_.size()) return;
  // No place sits at output 0, so slot k holds position (k + 1) * spacing_.
  Checkpoint& place = kept_[static_cast<size_t>(position / spacing_ - 1)];
  if (place.decoder) return;
  place.decoder = decoder.Copy();
  place.compressedUsed = compressedUsed;
  place.crc = crc;
}

const InflateCheckpoints::Checkpoint* InflateCheckpoints::NearestAtOrBefore(uint64_t position, uint64_t& at) const {
  if (spacing_ == 0) return nullptr;
  for (uint64_t k = std::min<uint64_t>(position / spacing_, kept_.size()); k > 0; --k) {
    const Checkpoint& place = kept_[static_cast<size_t>(k - 1)];
    if (place.decoder) {
      at = k * spacing_;
      return &place;
    }
  }
  return nullptr;
}

}  // namespace morvanelib
