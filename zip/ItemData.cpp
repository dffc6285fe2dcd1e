#include "zip/ItemData.h"

#include <algorithm>
#include <cstring>

#include "zip/Inflate.h"
#include "zip/InflateCheckpoints.h"
#include "zip/ZipFormat.h"

namespace morvanelib {
namespace {

using zipformat::kCentralHeaderSize;
using zipformat::kLocalHeaderSize;
using zipformat::kMethodDeflated;
using zipformat::kMethodStored;

// Deflated bytes are read in pieces of at most this size, so that decoding
// a large item needs little memory beside its output.
constexpr size_t kInputPiece = 256 * 1024;

// Data up to this size is read together with the local header: one read
// per item instead of two for the many small items of a theme.
constexpr uint64_t kReadAlong = 64 * 1024;

// A deflated item read whole is decoded in one go when its compressed bytes
// take no more than this in memory beside the output; larger ones are
// decoded piece by piece.
constexpr uint64_t kWholeInput = 8u << 20;

// A 258-byte match coded in one bit of length code and one of distance code.
constexpr uint64_t kMostDeflateRatio = 1032;

// A seek forward in a deflated item decodes the bytes it passes in pieces
// of this size.
constexpr size_t kSkipPiece = 64 * 1024;

}  // namespace

ReadResult ReadItemCentralHeader(const platform::RandomAccessFile& file, uint64_t position, ItemCentralHeader& header,
                                 bool nameMayBeCut) {
  // The fixed fields and as much of the name as the walk reads, in one read.
  unsigned char bytes[kCentralHeaderSize + kItemNameSize];
  size_t got = 0;
  if (!file.ReadAt(position, bytes, sizeof bytes, got)) return ReadResult::ReadFailed;
  uint32_t localHeaderOffset = 0;
  if (got < kCentralHeaderSize || !ParseCentralHeader(bytes, header.info, localHeaderOffset)) {
    return ReadResult::Stale;
  }
  size_t nameBytes = std::min<size_t>(header.info.nameLength, kItemNameSize);
  if (got < kCentralHeaderSize + nameBytes) {
    if (!nameMayBeCut) return ReadResult::Stale;
    nameBytes = got - kCentralHeaderSize;
  }
  header.position = position;
  std::memcpy(header.name, bytes + kCentralHeaderSize, nameBytes);
  if (nameBytes < kItemNameSize) header.name[nameBytes] = 0;
  const StoredValues stored{header.info.uncompressedSize, header.info.compressedSize, localHeaderOffset,
                            header.info.diskNumberStart};
  header.values = StoredAsWide(header.info, localHeaderOffset);
  if (stored.MarksZip64()) {
    // The extra field follows the whole name (a 16-bit length each).
    std::vector<unsigned char> extra(header.info.extraLength);
    size_t extraGot = 0;
    if (!extra.empty() &&
        !file.ReadAt(position + kCentralHeaderSize + header.info.nameLength, extra.data(), extra.size(), extraGot)) {
      return ReadResult::ReadFailed;
    }
    header.zip64FieldMissing = !WidenValues(stored, extra.data(), extraGot, header.values);
  }
  return ReadResult::Ok;
}

uint64_t MostDecodedBytes(uint32_t method, uint64_t compressedSize) {
  if (method == kMethodStored) return compressedSize;
  if (method == kMethodDeflated) return compressedSize * kMostDeflateRatio;
  return 0;
}

ItemDataReader::ItemDataReader(const platform::RandomAccessFile& file, const ItemCentralHeader& central)
    : file_(file),
      central_(central.info),
      values_(central.values),
      method_(central.info.compressionMethod),
      compressedSize_(central.values.compressedSize),
      size_(central.values.uncompressedSize),
      centralPosition_(central.position),
      checkpointSpacing_(InflateCheckpoints::kLeastSpacing) {
  std::memcpy(centralName_, central.name, sizeof centralName_);
}

ItemDataReader::~ItemDataReader() = default;

ReadResult ItemDataReader::CheckLocalHeader(uint64_t position, bool withData) {
  // The header with its name and extra field, and the data of a small item.
  const uint64_t headerGuess = LocalHeaderReadGuess(central_);
  input_.resize(static_cast<size_t>(headerGuess + (withData && compressedSize_ <= kReadAlong ? compressedSize_ : 0)));
  size_t got = 0;
  if (!file_.ReadAt(position, input_.data(), input_.size(), got)) return ReadResult::ReadFailed;
  if (got < kLocalHeaderSize) return ReadResult::HeadersDisagree;
  LocalHeaderCheck check = CompareLocalHeader(input_.data(), central_, values_);
  if (check.sizesInExtraField) {
    // The sizes stand in a Zip64 block of the extra field: have it whole.
    const size_t extraEnd = kLocalHeaderSize + size_t{check.nameLength} + check.extraLength;
    if (got < extraEnd) {
      if (input_.size() < extraEnd) input_.resize(extraEnd);
      size_t more = 0;
      if (!file_.ReadAt(position + got, input_.data() + got, extraEnd - got, more)) return ReadResult::ReadFailed;
      got += more;
    }
    const size_t extraStart = kLocalHeaderSize + size_t{check.nameLength};
    const uint32_t extraHeld = static_cast<uint32_t>(got > extraStart ? std::min(got, extraEnd) - extraStart : 0);
    check = CompareLocalHeader(input_.data(), central_, values_, input_.data() + std::min(got, extraStart),
                               extraHeld);
  }
  if (!check.agrees) return ReadResult::HeadersDisagree;
  localHeaderPosition_ = position;
  localExtraStart_ = kLocalHeaderSize + check.nameLength;
  localExtraLength_ = check.extraLength;
  headerBytesHeld_ = got;
  const ReadResult names = CompareNames(got);
  if (names != ReadResult::Ok) {
    spent_ = true;
    return names;
  }
  const uint64_t dataStart = uint64_t{kLocalHeaderSize} + check.nameLength + check.extraLength;
  dataPosition_ = position + dataStart;
  // The data bytes that came with the header, if any.
  if (dataStart < got) {
    inputBegin_ = static_cast<size_t>(dataStart);
    inputEnd_ = static_cast<size_t>(std::min<uint64_t>(got, dataStart + compressedSize_));
    compressedRead_ = inputEnd_ - inputBegin_;
  }
  return ReadResult::Ok;
}

ReadResult ItemDataReader::CompareNames(size_t got) const {
  // The headers agree on the name's length; the read holds all of the local
  // name unless the file ends inside it.
  const size_t length = central_.nameLength;
  if (got < kLocalHeaderSize + length) return ReadResult::NamesDiffer;
  const unsigned char* local = input_.data() + kLocalHeaderSize;
  if (length <= kItemNameSize) {
    return std::memcmp(local, centralName_, length) == 0 ? ReadResult::Ok : ReadResult::NamesDiffer;
  }
  // A longer name, read whole from the central header (a 16-bit length).
  if (std::memcmp(local, centralName_, kItemNameSize) != 0) return ReadResult::NamesDiffer;
  std::vector<unsigned char> central(length - kItemNameSize);
  size_t centralGot = 0;
  if (!file_.ReadAt(centralPosition_ + kCentralHeaderSize + kItemNameSize, central.data(), central.size(),
                    centralGot)) {
    return ReadResult::ReadFailed;
  }
  return centralGot == central.size() && std::memcmp(local + kItemNameSize, central.data(), central.size()) == 0
             ? ReadResult::Ok
             : ReadResult::NamesDiffer;
}

ReadResult ItemDataReader::ReadLocalBytes(uint32_t start, uint32_t length, std::vector<unsigned char>& bytes) const {
  const size_t end = size_t{start} + length;
  if (headerBytesHeld_ >= end) {
    bytes.assign(input_.begin() + start, input_.begin() + static_cast<std::ptrdiff_t>(end));
    return ReadResult::Ok;
  }
  bytes.resize(length);
  size_t got = 0;
  if (!file_.ReadAt(localHeaderPosition_ + start, bytes.data(), bytes.size(), got)) return ReadResult::ReadFailed;
  bytes.resize(got);
  return ReadResult::Ok;
}

ReadResult ItemDataReader::ReadLocalExtra(std::vector<unsigned char>& extra) const {
  return ReadLocalBytes(localExtraStart_, localExtraLength_, extra);
}

ReadResult ItemDataReader::ReadLocalName(std::vector<unsigned char>& name) const {
  return ReadLocalBytes(kLocalHeaderSize, localExtraStart_ - kLocalHeaderSize, name);
}

ReadResult ItemDataReader::Check() const {
  if (method_ != kMethodStored && method_ != kMethodDeflated) return ReadResult::Damaged;
  const uint64_t length = file_.Length();
  if (dataPosition_ > length || compressedSize_ > length - dataPosition_) return ReadResult::Damaged;
  if (method_ == kMethodStored && compressedSize_ != size_) return ReadResult::Damaged;
  if (size_ > MostDecodedBytes(method_, compressedSize_)) return ReadResult::Damaged;
  return ReadResult::Ok;
}

ReadResult ItemDataReader::Fail(ReadResult result) {
  spent_ = true;
  return result;
}

ReadResult ItemDataReader::Read(unsigned char* out, size_t size, size_t& delivered) {
  delivered = 0;
  if (spent_) return ReadResult::Damaged;
  if (!checked_) {
    const ReadResult check = Check();
    if (check != ReadResult::Ok) return Fail(check);
    checked_ = true;
  }
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size, Remaining()));
  if (want == 0) {
    // An empty item is checked by its first read.
    if (size_ == 0 && !finished_) {
      const ReadResult end = Finish();
      if (end != ReadResult::Ok) return Fail(end);
    }
    return ReadResult::Ok;
  }
  const ReadResult result = method_ == kMethodStored ? ReadStored(out, want) : ReadDeflated(out, want);
  if (result != ReadResult::Ok) return Fail(result);
  position_ += want;
  if (crcEnd_ == size_ && !finished_) {
    const ReadResult end = Finish();
    if (end != ReadResult::Ok) return Fail(end);
  }
  delivered = want;
  return ReadResult::Ok;
}

void ItemDataReader::Seek(uint64_t position) {
  position_ = std::min(position, size_);
  if (method_ == kMethodDeflated && !checkpoints_) {
    checkpoints_ = std::make_unique<InflateCheckpoints>(size_, checkpointSpacing_);
  }
}

ReadResult ItemDataReader::ReadStored(unsigned char* out, size_t size) {
  // Bytes held from an earlier read serve a read that starts among them.
  const uint64_t heldStart = compressedRead_ - (inputEnd_ - inputBegin_);
  if (position_ >= heldStart && position_ <= compressedRead_) {
    inputBegin_ += static_cast<size_t>(position_ - heldStart);
  } else {
    inputBegin_ = inputEnd_;
    compressedRead_ = position_;
  }
  const size_t held = std::min(size, inputEnd_ - inputBegin_);
  if (held > 0) std::memcpy(out, input_.data() + inputBegin_, held);
  inputBegin_ += held;
  if (held < size) {
    size_t got = 0;
    if (!file_.ReadAt(dataPosition_ + compressedRead_, out + held, size - held, got)) return ReadResult::ReadFailed;
    compressedRead_ += got;
    // The file was long enough when it was opened: it has been cut since.
    if (got != size - held) return ReadResult::Damaged;
  }
  // The CRC-32 goes on where these bytes continue the ones summed.
  if (position_ <= crcEnd_ && position_ + size > crcEnd_) {
    const size_t skip = static_cast<size_t>(crcEnd_ - position_);
    crc_ = UpdateCrc32(crc_, out + skip, size - skip);
    crcEnd_ = position_ + size;
  }
  return ReadResult::Ok;
}

ReadResult ItemDataReader::ReadDeflated(unsigned char* out, size_t size) {
  if (crcEnd_ != position_) {
    const ReadResult moved = MoveDecoderTo(position_);
    if (moved != ReadResult::Ok) return moved;
  }
  if (crcEnd_ == 0 && size == size_ && compressedSize_ <= kWholeInput && !inflater_) {
    const ReadResult whole = InflateAll(out);
    if (whole != ReadResult::Ok) return whole;
    crc_ = UpdateCrc32(crc_, out, size);
    crcEnd_ = size;
    return ReadResult::Ok;
  }
  return Decode(out, size);
}

// Decodes the next `size` bytes to `out`, summing them, and keeps the
// checkpoints due on the way.
ReadResult ItemDataReader::Decode(unsigned char* out, size_t size) {
  if (!inflater_) inflater_ = std::make_unique<Inflater>();
  size_t done = 0;
  while (done < size) {
    if (streamEnded_) return ReadResult::Damaged;  // ended short of its size
    size_t piece = size - done;
    if (checkpoints_) piece = static_cast<size_t>(std::min<uint64_t>(piece, checkpoints_->NextPlaceAfter(crcEnd_) - crcEnd_));
    size_t produced = 0;
    const ReadResult step = InflateStep(out + done, piece, produced);
    if (step != ReadResult::Ok) return step;
    crc_ = UpdateCrc32(crc_, out + done, produced);
    crcEnd_ += produced;
    done += produced;
    if (checkpoints_ && produced > 0) {
      checkpoints_->KeepAt(crcEnd_, *inflater_, compressedRead_ - (inputEnd_ - inputBegin_), crc_);
    }
  }
  return ReadResult::Ok;
}

// Puts the decoder at output `position`: forward by decoding from where it
// stands, or from the nearest kept checkpoint past that, or from the start.
ReadResult ItemDataReader::MoveDecoderTo(uint64_t position) {
  uint64_t at = 0;
  const InflateCheckpoints::Checkpoint* nearest = checkpoints_ ? checkpoints_->NearestAtOrBefore(position, at) : nullptr;
  if (nearest != nullptr && (at > crcEnd_ || position < crcEnd_)) {
    inflater_ = nearest->decoder->Copy();
    streamEnded_ = inflater_->Ended();
    headerBytesHeld_ = 0;  // input_ is reused from here on
    inputBegin_ = inputEnd_ = 0;
    compressedRead_ = nearest->compressedUsed;
    crc_ = nearest->crc;
    crcEnd_ = at;
  } else if (position < crcEnd_) {
    StartDecoderAgain();
  }
  if (crcEnd_ < position && skipped_.empty()) skipped_.resize(kSkipPiece);
  while (crcEnd_ < position) {
    const ReadResult step = Decode(skipped_.data(), static_cast<size_t>(std::min<uint64_t>(position - crcEnd_, kSkipPiece)));
    if (step != ReadResult::Ok) return step;
  }
  return ReadResult::Ok;
}

void ItemDataReader::StartDecoderAgain() {
  inflater_.reset();
  streamEnded_ = false;
  headerBytesHeld_ = 0;  // input_ is reused from here on
  inputBegin_ = inputEnd_ = 0;
  compressedRead_ = 0;
  crc_ = 0;
  crcEnd_ = 0;
}

ReadResult ItemDataReader::RefillInput() {
  headerBytesHeld_ = 0;  // input_ is reused from here on
  inputBegin_ = 0;
  inputEnd_ = 0;
  const uint64_t left = compressedSize_ - compressedRead_;
  if (left == 0) return ReadResult::Ok;
  const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kInputPiece));
  if (input_.size() < piece) input_.resize(piece);
  size_t got = 0;
  if (!file_.ReadAt(dataPosition_ + compressedRead_, input_.data(), piece, got)) return ReadResult::ReadFailed;
  if (got != piece) return ReadResult::Damaged;
  compressedRead_ += piece;
  inputEnd_ = piece;
  return ReadResult::Ok;
}

// One call of the decoder, with more compressed bytes when those read are
// used up. The decoder may still hold bits and output of its own when they
// are: only a call that moves nothing at all means the data ends short.
ReadResult ItemDataReader::InflateStep(unsigned char* out, size_t size, size_t& produced) {
  produced = 0;
  if (inputBegin_ == inputEnd_) {
    const ReadResult refill = RefillInput();
    if (refill != ReadResult::Ok) return refill;
  }
  size_t consumed = 0;
  const ReadResult step =
      inflater_->Run(input_.data() + inputBegin_, inputEnd_ - inputBegin_, consumed, out, size, produced);
  inputBegin_ += consumed;
  if (step != ReadResult::Ok) return step;
  if (inflater_->Ended()) {
    streamEnded_ = true;
  } else if (consumed == 0 && produced == 0) {
    return ReadResult::Damaged;  // every compressed byte used, and the stream goes on
  }
  return ReadResult::Ok;
}

// The whole item at once: every compressed byte in memory, one decoding.
ReadResult ItemDataReader::InflateAll(unsigned char* out) {
  headerBytesHeld_ = 0;  // input_ is reused from here on
  const uint64_t missing = compressedSize_ - compressedRead_;
  if (missing > 0) {
    // Keep what came with the local header, and read the rest behind it.
    const size_t held = inputEnd_ - inputBegin_;
    std::memmove(input_.data(), input_.data() + inputBegin_, held);
    input_.resize(static_cast<size_t>(compressedSize_));
    size_t got = 0;
    if (!file_.ReadAt(dataPosition_ + compressedRead_, input_.data() + held, static_cast<size_t>(missing), got)) {
      return ReadResult::ReadFailed;
    }
    if (got != missing) return ReadResult::Damaged;
    compressedRead_ = compressedSize_;
    inputBegin_ = 0;
    inputEnd_ = input_.size();
  }
  if (!InflateWhole(input_.data() + inputBegin_, inputEnd_ - inputBegin_, out, static_cast<size_t>(size_))) {
    return ReadResult::Damaged;
  }
  inputBegin_ = inputEnd_;
  streamEnded_ = true;
  return ReadResult::Ok;
}

// All the bytes of the size are out: a deflate stream must end here without
// one byte more, and the CRC-32 must be the header's.
ReadResult ItemDataReader::Finish() {
  if (method_ == kMethodDeflated) {
    if (!inflater_) inflater_ = std::make_unique<Inflater>();
    while (!streamEnded_) {
      unsigned char beyond = 0;
      size_t produced = 0;
      const ReadResult step = InflateStep(&beyond, 1, produced);
      if (step != ReadResult::Ok) return step;
      if (produced > 0) return ReadResult::Damaged;  // decodes to more than its size
    }
  }
  if (crc_ != central_.crc32) return ReadResult::Damaged;
  finished_ = true;
  return ReadResult::Ok;
}

}  // namespace morvanelib
