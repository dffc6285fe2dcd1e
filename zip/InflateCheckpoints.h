// Saved states of one item's decoder at regular positions of its output, so
// that a seek back in a deflated item decodes from the nearest one at or
// before the place instead of from the item's start.
//
// A checkpoint costs about 40 KiB (the decoder's 32 KiB window and state);
// an item keeps at most kMostCheckpoints of them, spread evenly, whatever
// size its header claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "zip/Inflate.h"

namespace morvanelib {

class InflateCheckpoints {
 public:
  static constexpr uint64_t kMostCheckpoints = 64;
  // The least spacing by default: a seek back within an item this small
  // decodes from its start (a few milliseconds at most).
  static constexpr uint64_t kLeastSpacing = 1u << 20;

  struct Checkpoint {
    std::unique_ptr<Inflater> decoder;  // null until kept
    uint64_t compressedUsed = 0;        // compressed bytes the decoder had taken
    uint32_t crc = 0;                   // of the output before the checkpoint
  };

  // For an item of `size` bytes, checkpoints at least `leastSpacing` apart
  // (0: none, every seek back starts again).
  InflateCheckpoints(uint64_t size, uint64_t leastSpacing);

  // The output position of the first checkpoint place after `position`
  // (one not yet kept or kept: they are fixed), or UINT64_MAX.
  uint64_t NextPlaceAfter(uint64_t position) const;

  // Keeps `decoder`'s state at output `position` when it is a checkpoint
  // place not yet kept. Raises std::bad_alloc.
  void KeepAt(uint64_t position, const Inflater& decoder, uint64_t compressedUsed, uint32_t crc);

  // The kept checkpoint nearest at or before `position` and its output
  // position, or null.
  const Checkpoint* NearestAtOrBefore(uint64_t position, uint64_t& at) const;

 private:
  uint64_t spacing_ = 0;  // 0: none
  std::vector<Checkpoint> kept_;  // [k] at output (k + 1) * spacing_
};

}  // namespace morvanelib
