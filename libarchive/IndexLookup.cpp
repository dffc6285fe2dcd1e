#include "libarchive/IndexLookup.h"

#include <cstring>
#include <limits>

#include "libarchive/IndexFormat.h"
#include "libarchive/ItemAccess.h"
#include "platform/FileSystem.h"
#include "platform/LittleEndian.h"

namespace morvanelib {
namespace {

// The units of a record's name before its first NUL. A NUL is rare: one
// pass without branches, which vectorises, tells whether there is one.
size_t KeyUnits(const unsigned char* name, size_t units) {
  uint16_t nul = 0;
  for (size_t i = 0; i < units; ++i) {
    uint16_t unit;
    std::memcpy(&unit, name + 2 * i, 2);
    nul |= static_cast<uint16_t>(unit == 0);
  }
  if (nul == 0) return units;
  for (size_t i = 0; i < units; ++i) {
    if (name[2 * i] == 0 && name[2 * i + 1] == 0) return i;
  }
  return units;
}

}  // namespace

uint32_t IndexLookup::Tag(const unsigned char* keyBytes, size_t units) {
  // The length and the first and last eight units: theme names that share
  // a length differ near one end or the other (a number, an extension, a
  // folder); a tag that two keys share costs one more record read back.
  const size_t bytes = units * 2;
  uint64_t head[2] = {0, 0};
  uint64_t tail[2] = {0, 0};
  std::memcpy(head, keyBytes, std::min<size_t>(bytes, 16));
  if (bytes > 16) std::memcpy(tail, keyBytes + bytes - std::min<size_t>(bytes - 16, 16), std::min<size_t>(bytes - 16, 16));
  uint64_t h = (bytes + 1) * 0x9E3779B97F4A7C15ull;
  for (const uint64_t word : {head[0], head[1], tail[0], tail[1]}) {
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  return static_cast<uint32_t>(h);
}

IndexLookup::Scan IndexLookup::Open(const platform::RandomAccessFile& file, const EndRecord& archive,
                                    std::u16string& misfitKey) {
  file_ = &file;
  tags_.clear();
  offsets_.clear();
  // Record offsets are kept in 32 bits: a larger index is no theme's.
  if (file.Length() > std::numeric_limits<uint32_t>::max()) return Scan::DoesNotLoad;
  const uint64_t most = file.Length() / kIndexRecordOverhead;
  tags_.reserve(static_cast<size_t>(most));
  offsets_.reserve(static_cast<size_t>(most));
  const std::unique_ptr<platform::FileReader> reader = platform::SequentialReaderOver(file);
  IndexRecordReader records(*reader);
  IndexRecord record;
  bool misfit = false;
  try {
    while (records.Next(record)) {
      const size_t units = KeyUnits(record.name, record.nameBytes / 2);
      if (misfit) continue;  // read on: a file that fails to load is no index at all
      if (!EntryFitsArchive(record.value, archive)) {
        DecodeIndexName(record, misfitKey);
        misfitKey.resize(units);
        misfit = true;
        continue;
      }
      tags_.push_back(Tag(record.name, units));
      offsets_.push_back(static_cast<uint32_t>(record.offset));
    }
  } catch (const platform::FileError&) {
    return Scan::DoesNotLoad;
  }
  if (records.LoadFails()) return Scan::DoesNotLoad;
  return misfit ? Scan::Misfit : Scan::Fits;
}

std::optional<ZIPENTRYSMALL> IndexLookup::Find(std::u16string_view key, bool& readFailed) const {
  // The key's bytes as the file stores them.
  std::string keyBytes(key.size() * 2, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(keyBytes.data());
  for (size_t i = 0; i < key.size(); ++i) platform::StoreU16LE(bytes + 2 * i, key[i]);
  const uint32_t tag = Tag(bytes, key.size());
  std::string record;
  // The last record with the key wins: search from the end.
  for (size_t i = tags_.size(); i-- > 0;) {
    if (tags_[i] != tag) continue;
    // A record with the key holds at least its name (a longer one past a
    // NUL): read the length, then the rest.
    unsigned char length[kIndexLengthBytes];
    size_t got = 0;
    if (!file_->ReadAt(offsets_[i], length, sizeof length, got)) {
      readFailed = true;
      return std::nullopt;
    }
    if (got < sizeof length) continue;
    const uint32_t nameBytes = platform::LoadU32LE(length);
    if (nameBytes / 2 < key.size()) continue;
    record.resize(size_t{nameBytes} + kIndexValueBytes);
    if (!file_->ReadAt(offsets_[i] + kIndexLengthBytes, record.data(), record.size(), got)) {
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
