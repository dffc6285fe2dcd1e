#include "package/IndexLookup.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "index/IndexFormat.h"
#include "index/ItemAccess.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/LittleEndian.h"

namespace morvanelib {
namespace {

// True when some unit of the name is NUL: rare, and looked for in every
// name at open, sixteen bytes at a time where the processor allows.
inline bool HasNulUnit(const unsigned char* name, size_t units) {
#if defined(__SSE2__)
  if (units >= 8) {
    const __m128i zero = _mm_setzero_si128();
    const size_t lastBlock = 2 * units - 16;
    const auto zeroUnits = [&](size_t at) {
      return _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(name + at)), zero);
    };
    // The first 160 bytes (most names) as ten blocks, each moved back onto
    // the last block where the name is shorter: a loop whose length follows
    // the name's would mispredict its end for nearly every record.
    __m128i found = zeroUnits(lastBlock);
    for (size_t at = 0; at < 144; at += 16) found = _mm_or_si128(found, zeroUnits(std::min(at, lastBlock)));
    for (size_t at = 144; at < lastBlock; at += 16) found = _mm_or_si128(found, zeroUnits(at));
    return _mm_movemask_epi8(found) != 0;
  }
#endif
  uint16_t nul = 0;
  for (size_t i = 0; i < units; ++i) nul |= static_cast<uint16_t>((name[2 * i] | name[2 * i + 1]) == 0);
  return nul != 0;
}

// The units of a record's name before its first NUL.
inline size_t KeyUnits(const unsigned char* name, size_t units) {
  if (!HasNulUnit(name, units)) return units;
  for (size_t i = 0; i < units; ++i) {
    if (name[2 * i] == 0 && name[2 * i + 1] == 0) return i;
  }
  return units;
}

uint64_t Load64(const unsigned char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, 8);
  return word;
}

}  // namespace

inline uint16_t IndexLookup::Tag(const unsigned char* keyBytes, size_t units) {
  // The length and the first and last eight units: theme names that share
  // a length differ near one end or the other (a number, an extension, a
  // folder); a tag that two keys share costs one more record read back.
  const size_t bytes = units * 2;
  uint64_t words[4] = {0, 0, 0, 0};
  if (bytes >= 16) {
    words[0] = Load64(keyBytes);
    words[1] = Load64(keyBytes + 8);
    words[2] = Load64(keyBytes + bytes - 16);
    words[3] = Load64(keyBytes + bytes - 8);
  } else {
    std::memcpy(words, keyBytes, bytes);
  }
  // Four independent products, summed: no multiplication waits for another.
  const uint64_t h = (words[0] ^ bytes) * 0x9E3779B97F4A7C15ull + (words[1] ^ (words[1] >> 29)) * 0xFF51AFD7ED558CCDull +
                     (words[2] ^ (words[2] >> 31)) * 0xC4CEB9FE1A85EC53ull + (words[3] ^ (words[3] >> 27)) * 0xD6E8FEB86659FD93ull;
  return static_cast<uint16_t>((h ^ (h >> 29)) >> 32);
}

IndexLookup::Scan IndexLookup::Open(const platform::RandomAccessFile& file, const EndRecord& archive,
                                    std::u16string& misfitKey) {
  file_ = &file;
  tags_.clear();
  checkpoints_.clear();
  // Room for records of a usual size; pages that stay unused cost nothing.
  tags_.reserve(static_cast<size_t>(std::min<uint64_t>(file.Length() / 32, size_t{1} << 24)));
  // An index that fits has about one record per entry of the archive: their
  // tags' and checkpoints' pages are backed at once rather than faulted in
  // one by one.
  const size_t expected = std::min<size_t>(tags_.capacity(), archive.entryCount);
  platform::Prefault(tags_.data(), expected * sizeof(uint16_t));
  checkpoints_.reserve(expected / kCheckpointEvery + 1);
  platform::Prefault(checkpoints_.data(), checkpoints_.capacity() * sizeof(uint64_t));
  const std::unique_ptr<platform::FileReader> reader = platform::SequentialReaderOver(file);
  IndexRecordReader records(*reader);
  IndexRecord record;
  bool misfit = false;
  uint32_t lowest = UINT32_MAX;
  uint32_t highest = 0;
  try {
    while (records.Next(record)) {
      if (misfit) continue;  // read on: a file that fails to load is no index at all
      const size_t units = KeyUnits(record.name, record.nameBytes / 2);
      if (!EntryFitsArchive(record.value, archive)) {
        DecodeIndexName(record, misfitKey);
        misfitKey.resize(units);
        misfit = true;
        continue;
      }
      const uint32_t central = record.value.centralHeaderOffset;
      if (central < lowest || tags_.empty()) {
        lowest = central;
        directoryFirst_ = record.offset;
      }
      if (central >= highest) {
        highest = central;
        directoryLast_ = record.offset;
      }
      if (tags_.size() % kCheckpointEvery == 0) checkpoints_.push_back(record.offset);
      tags_.push_back(Tag(record.name, units));
    }
  } catch (const platform::FileError&) {
    return Scan::DoesNotLoad;
  }
  if (records.LoadFails()) return Scan::DoesNotLoad;
  return misfit ? Scan::Misfit : Scan::Fits;
}

std::optional<uint64_t> IndexLookup::RecordOffset(size_t i, bool& readFailed) const {
  uint64_t offset = checkpoints_[i / kCheckpointEvery];
  // Steps over the records before it by their name lengths.
  for (size_t k = i - i % kCheckpointEvery; k < i; ++k) {
    unsigned char length[kIndexLengthBytes];
    size_t got = 0;
    if (!file_->ReadAt(offset, length, sizeof length, got)) {
      readFailed = true;
      return std::nullopt;
    }
    if (got < sizeof length) return std::nullopt;
    offset += kIndexRecordOverhead + uint64_t{platform::LoadU32LE(length)};
  }
  return offset;
}

std::optional<ZIPENTRYSMALL> IndexLookup::Find(std::u16string_view key, bool& readFailed) const {
  // The key's bytes as the file stores them.
  std::string keyBytes(key.size() * 2, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(keyBytes.data());
  for (size_t i = 0; i < key.size(); ++i) platform::StoreU16LE(bytes + 2 * i, key[i]);
  const uint16_t tag = Tag(bytes, key.size());
  std::string record;
  // The last record with the key wins: search from the end.
  for (size_t i = tags_.size(); i-- > 0;) {
    if (tags_[i] != tag) continue;
    const std::optional<uint64_t> offset = RecordOffset(i, readFailed);
    if (readFailed) return std::nullopt;
    if (!offset) continue;
    // A record with the key holds at least its name (a longer one past a
    // NUL): read the length, then the rest.
    unsigned char length[kIndexLengthBytes];
    size_t got = 0;
    if (!file_->ReadAt(*offset, length, sizeof length, got)) {
      readFailed = true;
      return std::nullopt;
    }
    if (got < sizeof length) continue;
    const uint32_t nameBytes = platform::LoadU32LE(length);
    if (nameBytes / 2 < key.size()) continue;
    record.resize(size_t{nameBytes} + kIndexValueBytes);
    if (!file_->ReadAt(*offset + kIndexLengthBytes, record.data(), record.size(), got)) {
      readFailed = true;
      return std::nullopt;
    }
    if (got < nameBytes) continue;
    const auto* name = reinterpret_cast<const unsigned char*>(record.data());
    if (KeyUnits(name, nameBytes / 2) != key.size() || std::memcmp(name, bytes, keyBytes.size()) != 0) continue;
    // Values cut by the end of the file read as zero, as a load takes them.
    unsigned char value[kIndexValueBytes] = {};
    std::memcpy(value, record.data() + nameBytes, std::min<size_t>(got - nameBytes, kIndexValueBytes));
    return DecodeIndexValue(value);
  }
  return std::nullopt;
}

bool IndexLookup::ReadRecord(uint64_t offset, Entry& entry, bool& readFailed) const {
  unsigned char length[kIndexLengthBytes];
  size_t got = 0;
  if (!file_->ReadAt(offset, length, sizeof length, got)) {
    readFailed = true;
    return false;
  }
  if (got < sizeof length) return false;
  const uint32_t nameBytes = platform::LoadU32LE(length);
  std::string bytes(size_t{nameBytes} + kIndexValueBytes, '\0');
  if (!file_->ReadAt(offset + kIndexLengthBytes, bytes.data(), bytes.size(), got)) {
    readFailed = true;
    return false;
  }
  if (got < nameBytes) return false;
  IndexRecord record;
  record.nameBytes = nameBytes;
  record.name = reinterpret_cast<const unsigned char*>(bytes.data());
  DecodeIndexName(record, entry.key);
  entry.key.resize(KeyUnits(record.name, nameBytes / 2));
  // Values cut by the end of the file read as zero, as a load takes them.
  unsigned char value[kIndexValueBytes] = {};
  std::memcpy(value, bytes.data() + nameBytes, std::min<size_t>(got - nameBytes, kIndexValueBytes));
  entry.value = DecodeIndexValue(value);
  return true;
}

bool IndexLookup::DirectoryEnds(std::vector<Entry>& ends) const {
  ends.clear();
  if (tags_.empty()) return true;
  for (const uint64_t offset : {directoryFirst_, directoryLast_}) {
    if (!ends.empty() && offset == directoryFirst_) break;  // one record is both
    Entry entry;
    bool readFailed = false;
    if (!ReadRecord(offset, entry, readFailed)) return false;
    ends.push_back(std::move(entry));
  }
  return true;
}

bool IndexLookup::LoadInto(platform::NameMap<ZIPENTRYSMALL>& map) const {
  const std::unique_ptr<platform::FileReader> reader = platform::SequentialReaderOver(*file_);
  IndexRecordReader records(*reader);
  IndexRecord record;
  map.Reserve(tags_.size());
  platform::NameMapFiller<ZIPENTRYSMALL> filler(map);
  try {
    while (records.Next(record)) {
      std::u16string& key = filler.NextKey();
      DecodeIndexName(record, key);
      key.resize(KeyUnits(record.name, record.nameBytes / 2));
      filler.SetNext(record.value);
    }
  } catch (const platform::FileError&) {
    filler.Finish();
    return false;
  }
  filler.Finish();
  return !records.LoadFails();
}

}  // namespace morvanelib
