#include "package/IndexLookup.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "index/ChainCheck.h"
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

ReadResult IndexLookup::Open(const platform::RandomAccessFile& file, const EndRecord& archive, Misfit& misfit,
                             const platform::RandomAccessFile* package) {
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
  bool misfits = false;
  DirectoryEndsFinder<size_t> ends;
  std::optional<ChainCheck<size_t>> chain;
  if (package != nullptr) chain.emplace(*package, archive);
  const auto noteMisfit = [&](bool offTheChain) {
    DecodeIndexName(record, misfit.key);
    misfit.key.resize(KeyUnits(record.name, record.nameBytes / 2));
    misfit.offTheChain = offTheChain;
    misfits = true;
  };
  try {
    while (records.Next(record)) {
      if (misfits) continue;  // read on: a file that fails to load is no index at all
      if (!EntryFitsArchive(LocationOf(record.value), archive)) {
        noteMisfit(false);
        continue;
      }
      if (chain) {
        const ReadResult followed = chain->Note(record.value.centralHeaderOffset, tags_.size());
        if (followed != ReadResult::Ok) return followed;
        if (chain->Missed()) {
          noteMisfit(true);
          continue;
        }
      }
      const size_t units = KeyUnits(record.name, record.nameBytes / 2);
      ends.Note(record.value.centralHeaderOffset, tags_.size());
      if (tags_.size() % kCheckpointEvery == 0) checkpoints_.push_back(record.offset);
      tags_.push_back(Tag(record.name, units));
    }
  } catch (const platform::FileError&) {
    return ReadResult::Damaged;
  }
  if (records.LoadFails()) return ReadResult::Damaged;
  if (misfits) return ReadResult::Stale;
  if (chain) {
    // Records that came after a higher offset, checked now.
    std::optional<size_t> missed;
    const ReadResult followed = chain->Finish(missed);
    if (followed != ReadResult::Ok) return followed;
    if (missed) {
      KeyedEntry entry;
      bool readFailed = false;
      if (!ReadRecord(*missed, entry, readFailed)) return ReadResult::Damaged;  // changed under the scan
      misfit = Misfit{std::move(entry.key), true};
      return ReadResult::Stale;
    }
  }
  directoryFirst_ = ends.First();
  directoryLast_ = ends.Last();
  return ReadResult::Ok;
}

bool IndexLookup::ReadRecord(size_t i, KeyedEntry& entry, bool& readFailed) const {
  // From the checkpoint before it, stepping over the records between in a
  // small block or two.
  constexpr size_t kBlock = 4096;
  const uint64_t checkpoint = checkpoints_[i / kCheckpointEvery];
  const std::unique_ptr<platform::FileReader> reader = platform::SequentialReaderOver(*file_, checkpoint);
  IndexRecordReader records(*reader, checkpoint, kBlock);
  IndexRecord record;
  for (size_t k = i - i % kCheckpointEvery; k <= i; ++k) {
    if (!records.Next(record)) {
      readFailed = records.Stop() == IndexStop::ReadFailed;
      return false;
    }
  }
  DecodeIndexName(record, entry.key);
  entry.key.resize(KeyUnits(record.name, record.nameBytes / 2));
  entry.value = LocationOf(record.value);
  return true;
}

std::optional<ItemLocation> IndexLookup::Find(std::u16string_view key, bool& readFailed) const {
  // The key's bytes as the file stores them.
  std::string keyBytes(key.size() * 2, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(keyBytes.data());
  for (size_t i = 0; i < key.size(); ++i) platform::StoreU16LE(bytes + 2 * i, key[i]);
  const uint16_t tag = Tag(bytes, key.size());
  KeyedEntry entry;
  // The last record with the key wins: search from the end.
  for (size_t i = tags_.size(); i-- > 0;) {
    if (tags_[i] != tag) continue;
    if (!ReadRecord(i, entry, readFailed)) {
      if (readFailed) return std::nullopt;
      continue;
    }
    if (entry.key == key) return entry.value;
  }
  return std::nullopt;
}

bool IndexLookup::DirectoryEnds(std::vector<KeyedEntry>& ends) const {
  ends.clear();
  if (tags_.empty()) return true;
  for (const size_t i : {directoryFirst_, directoryLast_}) {
    if (!ends.empty() && i == directoryFirst_) break;  // one record is both
    KeyedEntry entry;
    bool readFailed = false;
    if (!ReadRecord(i, entry, readFailed)) return false;
    ends.push_back(std::move(entry));
  }
  return true;
}

bool IndexLookup::LoadInto(platform::NameMap<ItemLocation>& map) const {
  const std::unique_ptr<platform::FileReader> reader = platform::SequentialReaderOver(*file_);
  IndexRecordReader records(*reader);
  IndexRecord record;
  map.Reserve(tags_.size());
  platform::NameMapFiller<ItemLocation> filler(map);
  try {
    while (records.Next(record)) {
      std::u16string& key = filler.NextKey();
      DecodeIndexName(record, key);
      key.resize(KeyUnits(record.name, record.nameBytes / 2));
      filler.SetNext(LocationOf(record.value));
    }
  } catch (const platform::FileError&) {
    filler.Finish();
    return false;
  }
  filler.Finish();
  return !records.LoadFails();
}

}  // namespace morvanelib
