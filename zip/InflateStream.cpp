/*
 * Wraps a zlib stream in raw-deflate mode. Run feeds it pieces that fit in uInt until the input or
 * the room runs out or the stream ends. Copy duplicates the whole stream state, which checkpoints
 * depend on.
 */
#include "zip/Inflate.h"

#include <algorithm>
#include <climits>
#include <new>

#include <zlib.h>

namespace morvanelib {
namespace {

// zlib counts in uInt; larger pieces go in several calls.
constexpr size_t kMostPerCall = UINT_MAX;

}  // namespace

struct Inflater::State {
  z_stream stream{};
};

Inflater::Inflater() : state_(std::make_unique<State>()) {
  // A negative window size: raw deflate, as ZIP stores it.
  if (inflateInit2(&state_->stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
}

// Leaves the zeroed stream for inflateCopy to fill; the destructor skips inflateEnd while
// stream.state is still null.
Inflater::Inflater(Uninitialised) : state_(std::make_unique<State>()) {}

Inflater::~Inflater() {
  if (state_->stream.state != nullptr) inflateEnd(&state_->stream);
}

std::unique_ptr<Inflater> Inflater::Copy() const {
  std::unique_ptr<Inflater> copy(new Inflater(Uninitialised{}));
  if (inflateCopy(&copy->state_->stream, &state_->stream) != Z_OK) throw std::bad_alloc();
  copy->ended_ = ended_;
  return copy;
}

ReadResult Inflater::Run(const unsigned char* in, size_t inSize, size_t& consumed, unsigned char* out,
                         size_t outSize, size_t& produced) {
  z_stream& stream = state_->stream;
  consumed = 0;
  produced = 0;
  for (;;) {
    const size_t inPiece = std::min(inSize - consumed, kMostPerCall);
    const size_t outPiece = std::min(outSize - produced, kMostPerCall);
    stream.next_in = const_cast<Bytef*>(in + consumed);
    stream.avail_in = static_cast<uInt>(inPiece);
    stream.next_out = out + produced;
    stream.avail_out = static_cast<uInt>(outPiece);
    const int rc = inflate(&stream, Z_NO_FLUSH);
    // What is left in avail_in and avail_out after the call tells how much of each piece moved.
    consumed += inPiece - stream.avail_in;
    produced += outPiece - stream.avail_out;
    if (rc == Z_STREAM_END) {
      ended_ = true;
      return ReadResult::Ok;
    }
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    // Z_BUF_ERROR is no error: nothing could move for want of input or room.
    if (rc != Z_OK && rc != Z_BUF_ERROR) return ReadResult::Damaged;
    // Otherwise a capped piece was used up while more remains on both sides, so the loop passes
    // the next piece.
    if (rc == Z_BUF_ERROR || consumed == inSize || produced == outSize) return ReadResult::Ok;
  }
}

}  // namespace morvanelib
