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

uint64_t IndexRecordBytesNeeded(const unsigned char* length, uint64_t available) {
  const uint32_t nameBytes = platform::LoadU32LE(length);
  // A name longer than the rest of the file is a name cut short: nothing
  // beyond its length need be held, so nothing is allocated for it.
  if (nameBytes >= kIndexNameBytesLimit || kIndexLengthBytes + uint64_t{nameBytes} > available) {
    return kIndexLengthBytes;
  }
  return std::min<uint64_t>(kIndexRecordOverhead + uint64_t{nameBytes}, available);
}

bool DecodeIndexRecord(const unsigned char* bytes, size_t held, uint64_t available, IndexRecord& record,
                       IndexStop& stop, uint64_t& bytesLeft) {
  bytesLeft = std::min<uint64_t>(available, held);
  record.nameBytes = 0;
  if (available == 0 || available < kIndexLengthBytes) {
    stop = available == 0 ? IndexStop::End : IndexStop::LengthCut;
    return false;
  }
  const uint32_t nameBytes = platform::LoadU32LE(bytes);
  record.nameBytes = nameBytes;
  bytesLeft = available;
  if (nameBytes >= kIndexNameBytesLimit) {
    stop = IndexStop::NameTooLong;
    bytesLeft = kIndexLengthBytes;
    return false;
  }
  const uint64_t valuesAt = kIndexLengthBytes + uint64_t{nameBytes};
  if (available <= valuesAt) {
    stop = available < valuesAt ? IndexStop::NameCut : IndexStop::ValueMissing;
    return false;
  }
  record.name = bytes + kIndexLengthBytes;
  const size_t valueBytes = static_cast<size_t>(std::min<uint64_t>(available - valuesAt, kIndexValueBytes));
  record.valueCut = valueBytes < kIndexValueBytes;
  if (!record.valueCut) {
    record.value = DecodeIndexValue(bytes + valuesAt);
  } else {
    unsigned char value[kIndexValueBytes] = {};
    std::memcpy(value, bytes + valuesAt, valueBytes);
    record.value = DecodeIndexValue(value);
  }
  return true;
}

size_t IndexRecordReader::Fill(size_t size) {
  size_t held = end_ - begin_;
  if (held >= size) return held;
  // Moves the unread bytes to the front and reads behind them until `size`
  // bytes are held or the file ends. The buffer outgrows a block only for a
  // name that long, which the file holds.
  // No bigger than the file: a small index takes a small buffer.
  const size_t wanted = std::max(size, static_cast<size_t>(std::min<uint64_t>(block_, held + file_.Remaining())));
  if (capacity_ < wanted) {
    std::unique_ptr<unsigned char[]> grown(new unsigned char[wanted]);
    // Filled at once by the read below: its pages backed in one call rather
    // than faulted in one by one inside the read.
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
  return end_ - begin_;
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
  if (cutPending_) return StopAt(IndexStop::ValueCut, stopBytesLeft_);
  try {
    size_t held = end_ - begin_;
    uint64_t available = held;
    // The usual case, a whole record in the buffer, needs no look at the
    // end of the file.
    bool whole = held >= kIndexLengthBytes;
    if (whole) {
      const uint32_t nameBytes = platform::LoadU32LE(buffer_.get() + begin_);
      whole = nameBytes >= kIndexNameBytesLimit || held - kIndexLengthBytes >= size_t{nameBytes} + kIndexValueBytes;
    }
    if (!whole) {
      held = Fill(kIndexLengthBytes);
      available = held + file_.Remaining();
      if (held >= kIndexLengthBytes) {
        held = Fill(static_cast<size_t>(IndexRecordBytesNeeded(buffer_.get() + begin_, available)));
      }
    }
    IndexStop stop = IndexStop::End;
    uint64_t bytesLeft = 0;
    const bool decoded = DecodeIndexRecord(buffer_.get() + begin_, held, available, record, stop, bytesLeft);
    stopNameBytes_ = record.nameBytes;
    if (!decoded) return StopAt(stop, bytesLeft);
    record.offset = position_;
    if (record.valueCut) {
      // The next call reports the cut at this record.
      cutPending_ = true;
      stopBytesLeft_ = bytesLeft;
      begin_ = end_;
    } else {
      begin_ += kIndexRecordOverhead + size_t{record.nameBytes};
      position_ += kIndexRecordOverhead + uint64_t{record.nameBytes};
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
                    const std::function<void(IndexRecordWriter&)>& records, platform::FileIdentity* written) {
  const std::unique_ptr<platform::AtomicFileWriter> writer = files.CreateAtomicWriter(indexPath);
  if (!writer) return false;
  IndexRecordWriter out(*writer);
  records(out);
  out.Flush();
  const platform::FileIdentity identity = writer->Commit();
  if (written != nullptr) *written = identity;
  return true;
}

bool WriteIndexFile(platform::FileSystem& files, const std::u16string& indexPath,
                    const platform::NameMap<ZIPENTRYSMALL>& entries, platform::FileIdentity* written) {
  return WriteIndexFile(
      files, indexPath, [&](IndexRecordWriter& out) {
        for (const auto& entry : entries) out.Add(entry.key, entry.value);
      },
      written);
}

}  // namespace morvanelib
