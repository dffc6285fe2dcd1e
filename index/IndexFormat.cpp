#include "index/IndexFormat.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/LittleEndian.h"
#include "platform/Memory.h"
#include "platform/Text.h"

namespace morvanelib {
namespace {

constexpr size_t kWriteBlock = 64 * 1024;
// A name longer than this is encoded in pieces; a block holds several.
constexpr size_t kNamePieceUnits = 16 * 1024;
constexpr size_t kReadBlock = 64 * 1024;

}  // namespace

void EncodeIndexValue(const ZIPENTRYSMALL& value, unsigned char* out) {
  platform::StoreU32LE(out, static_cast<uint32_t>(value.index));
  platform::StoreU32LE(out + 4, static_cast<uint32_t>(value.uncompressedSize));
  platform::StoreU32LE(out + 8, value.centralHeaderOffset);
}

ZIPENTRYSMALL DecodeIndexValue(const unsigned char* in) {
  return {static_cast<int32_t>(platform::LoadU32LE(in)), static_cast<int32_t>(platform::LoadU32LE(in + 4)),
          platform::LoadU32LE(in + 8)};
}

// A block holds a whole name piece.
static_assert(kWriteBlock >= kNamePieceUnits * 2);

IndexRecordWriter::IndexRecordWriter(platform::AtomicFileWriter& file)
    : file_(file), block_(new unsigned char[kWriteBlock]) {}

unsigned char* IndexRecordWriter::Take(size_t size) {
  if (kWriteBlock - used_ < size) Flush();
  unsigned char* at = block_.get() + used_;
  used_ += size;
  return at;
}

void IndexRecordWriter::Flush() {
  if (used_ > 0) file_.Write(block_.get(), used_);
  used_ = 0;
}

void IndexRecordWriter::Add(std::u16string_view name, const ZIPENTRYSMALL& value) {
  if (name.size() > (UINT32_MAX - kIndexRecordOverhead) / 2) throw platform::FileError("name too long");
  platform::StoreU32LE(Take(kIndexLengthBytes), static_cast<uint32_t>(name.size() * 2));
  while (!name.empty()) {
    const size_t units = std::min(name.size(), kNamePieceUnits);
    unsigned char* at = Take(units * 2);
    for (size_t i = 0; i < units; ++i) platform::StoreU16LE(at + 2 * i, platform::AsciiLower(name[i]));
    name.remove_prefix(units);
  }
  EncodeIndexValue(value, Take(kIndexValueBytes));
}

std::pair<const unsigned char*, size_t> IndexRecordReader::Take(size_t size) {
  if (end_ - begin_ < size) {
    // Moves the unread bytes to the front and reads behind them until `size`
    // bytes are held or the file ends. The buffer outgrows a block only for
    // a name that long, which the file holds.
    const size_t held = end_ - begin_;
    // No bigger than the file: a small index takes a small buffer.
    const size_t wanted = std::max(size, static_cast<size_t>(std::min<uint64_t>(kReadBlock, held + file_.Remaining())));
    if (capacity_ < wanted) {
      std::unique_ptr<unsigned char[]> grown(new unsigned char[wanted]);
      // Filled at once by the read below: its pages backed in one call
      // rather than faulted in one by one inside the read.
      platform::Prefault(grown.get(), wanted);
      if (held > 0) std::memcpy(grown.get(), buffer_.get() + begin_, held);
      buffer_ = std::move(grown);
      capacity_ = wanted;
    } else if (held > 0 && begin_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, held);
    }
    begin_ = 0;
    end_ = held;
    while (end_ < size) {
      const size_t got = file_.Read(buffer_.get() + end_, capacity_ - end_);
      if (got == 0) break;
      end_ += got;
    }
  }
  const size_t taken = std::min(size, end_ - begin_);
  const unsigned char* at = buffer_.get() + begin_;
  begin_ += taken;
  return {at, taken};
}

bool IndexRecordReader::StopAt(IndexStop stop, uint64_t bytesLeft) {
  stopped_ = true;
  stop_ = stop;
  stopOffset_ = position_;
  stopBytesLeft_ = bytesLeft;
  return false;
}

bool IndexRecordReader::Next(IndexRecord& record) {
  if (stopped_) return false;
  // The usual case, a whole record in the buffer, without the checks for
  // the ends of the file.
  if (!cutPending_ && end_ - begin_ >= kIndexLengthBytes) {
    const unsigned char* at = buffer_.get() + begin_;
    const uint32_t nameBytes = platform::LoadU32LE(at);
    if (nameBytes < kIndexNameBytesLimit && end_ - begin_ - kIndexLengthBytes >= size_t{nameBytes} + kIndexValueBytes) {
      stopNameBytes_ = nameBytes;
      record.offset = position_;
      record.nameBytes = nameBytes;
      record.name = at + kIndexLengthBytes;
      record.value = DecodeIndexValue(at + kIndexLengthBytes + nameBytes);
      record.valueCut = false;
      begin_ += kIndexRecordOverhead + size_t{nameBytes};
      position_ += kIndexRecordOverhead + uint64_t{nameBytes};
      return true;
    }
  }
  try {
    if (cutPending_) return StopAt(IndexStop::ValueCut, stopBytesLeft_);
    const auto [length, lengthSize] = Take(kIndexLengthBytes);
    if (lengthSize == 0) return StopAt(IndexStop::End, 0);
    if (lengthSize < kIndexLengthBytes) return StopAt(IndexStop::LengthCut, lengthSize);
    const uint32_t nameBytes = platform::LoadU32LE(length);
    stopNameBytes_ = nameBytes;
    if (nameBytes >= kIndexNameBytesLimit) return StopAt(IndexStop::NameTooLong, kIndexLengthBytes);
    // A name longer than the rest of the file is a name cut short: nothing
    // is allocated for it.
    const uint64_t rest = file_.Remaining() + (end_ - begin_);
    if (nameBytes > rest) return StopAt(IndexStop::NameCut, kIndexLengthBytes + rest);
    // Name and values in one piece, so that neither moves under the other.
    const auto [bytes, size] = Take(size_t{nameBytes} + kIndexValueBytes);
    if (size < nameBytes) return StopAt(IndexStop::NameCut, kIndexLengthBytes + size);
    const size_t valueSize = size - nameBytes;
    if (valueSize == 0) return StopAt(IndexStop::ValueMissing, kIndexLengthBytes + uint64_t{nameBytes});

    record.offset = position_;
    record.nameBytes = nameBytes;
    record.name = bytes;
    if (valueSize == kIndexValueBytes) {
      record.value = DecodeIndexValue(bytes + nameBytes);
      record.valueCut = false;
      position_ += kIndexRecordOverhead + uint64_t{nameBytes};
    } else {
      unsigned char value[kIndexValueBytes] = {};
      std::memcpy(value, bytes + nameBytes, valueSize);
      record.value = DecodeIndexValue(value);
      record.valueCut = true;
      // The next call reports the cut at this record.
      cutPending_ = true;
      stopBytesLeft_ = kIndexLengthBytes + uint64_t{nameBytes} + valueSize;
    }
    return true;
  } catch (const platform::FileError&) {
    return StopAt(IndexStop::ReadFailed, 0);
  }
}

void DecodeIndexName(const IndexRecord& record, std::u16string& units) {
  units.resize(record.nameBytes / 2);
  DecodeIndexName(record, units.data());
}

void DecodeIndexName(const IndexRecord& record, char16_t* units) {
  platform::LoadU16LEArray(record.name, units, record.nameBytes / 2);
}

bool IndexNameIs(const IndexRecord& record, std::u16string_view key) {
  const size_t units = record.nameBytes / 2;
  if (units < key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (platform::LoadU16LE(record.name + 2 * i) != key[i]) return false;
  }
  // The key ends at the name's end or at its first NUL.
  return units == key.size() || platform::LoadU16LE(record.name + 2 * key.size()) == 0;
}

bool IndexNameIsAsSaved(const IndexRecord& record, std::u16string_view units) {
  if (record.nameBytes % 2 != 0) return false;
  // A NUL, or a unit in 'A'..'Z', is one a save would write otherwise. Eight
  // units at a time where the processor allows (the usual name takes a few
  // such steps), else one pass without branches.
  const char16_t* unit = units.data();
  size_t i = 0;
#if defined(__SSE2__)
  if (units.size() >= 8) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i capitalA = _mm_set1_epi16(static_cast<short>(u'A'));
    // c - 'A' below 26, unsigned, as a signed comparison with the sign bit flipped.
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i limit = _mm_set1_epi16(static_cast<short>(0x8000 + 26));
    __m128i altered = zero;
    const auto check = [&](const char16_t* at) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i shifted = _mm_xor_si128(_mm_sub_epi16(c, capitalA), flip);
      altered = _mm_or_si128(altered, _mm_or_si128(_mm_cmpeq_epi16(c, zero), _mm_cmplt_epi16(shifted, limit)));
    };
    for (; i + 8 <= units.size(); i += 8) check(unit + i);
    if (i < units.size()) check(unit + units.size() - 8);  // the last units, overlapping
    return _mm_movemask_epi8(altered) == 0;
  }
#endif
  uint16_t altered = 0;
  for (; i < units.size(); ++i) {
    const auto c = static_cast<uint16_t>(unit[i]);
    altered |= static_cast<uint16_t>((c == 0) | (static_cast<uint16_t>(c - u'A') < 26));
  }
  return altered == 0;
}

bool WriteIndexFile(platform::FileSystem& files, const std::u16string& indexPath,
                    const platform::NameMap<ZIPENTRYSMALL>& entries, platform::FileIdentity* written) {
  const std::unique_ptr<platform::AtomicFileWriter> writer = files.CreateAtomicWriter(indexPath);
  if (!writer) return false;
  IndexRecordWriter out(*writer);
  for (const auto& entry : entries) out.Add(entry.key, entry.value);
  out.Flush();
  const platform::FileIdentity identity = writer->Commit();
  if (written != nullptr) *written = identity;
  return true;
}

}  // namespace morvanelib
