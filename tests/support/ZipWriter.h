// Builds ZIP archive bytes for tests and fuzz seeds: entries with every
// header field under the test's control, local headers that may disagree
// with their central headers, a stub before the archive, comments and end
// records with any field overridden. Nothing is compressed: an entry's
// `data` is placed after its local header as given.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanelib::testsupport {

inline uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void PutU16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

inline void PutU32(std::string& out, uint32_t value) {
  PutU16(out, value & 0xFFFF);
  PutU16(out, value >> 16);
}

inline void PutU64(std::string& out, uint64_t value) {
  PutU32(out, static_cast<uint32_t>(value));
  PutU32(out, static_cast<uint32_t>(value >> 32));
}

// A DOS time and date as stored (time low, date high), from calendar fields.
constexpr uint32_t DosTimeDate(uint32_t year, uint32_t month, uint32_t day, uint32_t hour = 0,
                               uint32_t minute = 0, uint32_t second = 0) {
  return ((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) |
         (second / 2);
}

// One extra-field block: 2-byte ID, 2-byte data size (the real one unless
// overridden), data.
inline std::string ExtraBlock(uint16_t id, std::string_view data,
                              std::optional<uint16_t> statedSize = std::nullopt) {
  std::string block;
  PutU16(block, id);
  PutU16(block, statedSize.value_or(static_cast<uint16_t>(data.size())));
  block.append(data);
  return block;
}

// An extended-timestamp ("UT") block: flags, then the given times in order.
inline std::string UtBlock(uint8_t flags, std::initializer_list<uint32_t> times,
                           std::optional<uint16_t> statedSize = std::nullopt) {
  std::string data(1, static_cast<char>(flags));
  for (const uint32_t t : times) PutU32(data, t);
  return ExtraBlock(0x5455, data, statedSize);
}

// A Zip64 extended information block (ID 0x0001) holding `values`, 8 bytes
// each.
inline std::string Zip64Block(std::initializer_list<uint64_t> values) {
  std::string data;
  for (const uint64_t value : values) PutU64(data, value);
  return ExtraBlock(0x0001, data);
}

// Local header fields that, when set, replace what the central header says.
struct LocalHeaderOverrides {
  std::optional<uint32_t> signature;
  std::optional<uint16_t> versionNeeded;
  std::optional<uint16_t> flags;
  std::optional<uint16_t> method;
  std::optional<uint32_t> dosTimeDate;
  std::optional<uint32_t> crc32;
  std::optional<uint32_t> compressedSize;
  std::optional<uint32_t> uncompressedSize;
  std::optional<std::string> name;          // bytes written after the header
  std::optional<uint16_t> nameLength;       // stated length
  std::optional<uint16_t> extraLength;      // stated length
};

struct ZipEntryPlan {
  std::string name;  // bytes as stored, no terminator
  std::string data;  // placed after the local header and its extra field
  uint16_t versionMadeBy = 20;
  uint16_t versionNeeded = 20;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t dosTimeDate = DosTimeDate(1980, 1, 1);
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t diskNumberStart = 0;
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  std::string localExtra;
  std::string centralExtra;
  std::string comment;
  LocalHeaderOverrides local;
  std::optional<uint32_t> localHeaderOffset;  // stored offset, when not the real one
  std::optional<uint32_t> centralSignature;
  std::optional<uint16_t> centralNameLength;  // stated, when not the real one
  // As `zip -fz` writes an entry: both headers hold 0xFFFFFFFF for the
  // sizes (the central one for its local header offset too), and a Zip64
  // block before the rest of each extra field holds the values: the local
  // one both sizes, the central one both sizes and the offset. The wide
  // sizes, when set, are the block's instead of the 32-bit fields'.
  bool zip64 = false;
  std::optional<uint64_t> wideUncompressedSize;
  std::optional<uint64_t> wideCompressedSize;
};

// A stored entry whose CRC and sizes match its data.
inline ZipEntryPlan StoredEntry(std::string name, std::string data = {}) {
  ZipEntryPlan entry;
  entry.name = std::move(name);
  entry.crc32 = Crc32(data);
  entry.compressedSize = static_cast<uint32_t>(data.size());
  entry.uncompressedSize = static_cast<uint32_t>(data.size());
  entry.data = std::move(data);
  return entry;
}

// The local header of a stored item of `size` bytes, its name and extra
// field after it, made by hand (for local headers outside a plan's layout).
inline std::string StoredLocalHeader(const std::string& name, uint32_t crc, uint32_t size,
                                     const std::string& extra = {}, uint16_t versionNeeded = 20,
                                     uint32_t dosTimeDate = DosTimeDate(1980, 1, 1)) {
  std::string out;
  PutU32(out, 0x04034B50);
  for (const uint32_t field : {uint32_t{versionNeeded}, 0u, 0u}) PutU16(out, field);  // version, flags, stored
  PutU32(out, dosTimeDate);
  for (const uint32_t field : {crc, size, size}) PutU32(out, field);
  PutU16(out, static_cast<uint32_t>(name.size()));
  PutU16(out, static_cast<uint32_t>(extra.size()));
  return out + name + extra;
}

// A Zip64 end record (with `extensible` data after its fixed fields) and its
// locator naming `recordOffset`, as Info-ZIP's zip writes them between the
// directory and the end record when an item needed Zip64 locally.
inline std::string Zip64EndRecords(uint64_t entries, uint64_t directorySize, uint64_t directoryOffset,
                                   uint64_t recordOffset, std::string_view extensible = {}) {
  std::string out;
  PutU32(out, 0x06064B50);
  PutU64(out, 44 + extensible.size());  // what follows its first twelve bytes
  PutU16(out, 45);
  PutU16(out, 45);
  PutU32(out, 0);
  PutU32(out, 0);
  for (const uint64_t value : {entries, entries, directorySize, directoryOffset}) PutU64(out, value);
  out.append(extensible);
  PutU32(out, 0x07064B50);
  PutU32(out, 0);
  PutU64(out, recordOffset);
  PutU32(out, 1);
  return out;
}

// End record fields that, when set, replace the computed ones.
struct EndRecordOverrides {
  std::optional<uint32_t> signature;
  std::optional<uint16_t> thisDisk;
  std::optional<uint16_t> directoryDisk;
  std::optional<uint16_t> entriesOnDisk;
  std::optional<uint16_t> entriesInAll;
  std::optional<uint32_t> directorySize;
  std::optional<uint32_t> directoryOffset;
  std::optional<uint16_t> commentLength;
};

struct ZipArchivePlan {
  std::string stub;  // bytes before the archive proper
  std::vector<ZipEntryPlan> entries;
  std::string comment;
  std::string trailer;  // bytes after the comment, outside any record
  EndRecordOverrides end;
  // Stored offsets count from the start of the file, stub included, as a
  // self-extractor that adjusted its offsets has them.
  bool offsetsIncludeStub = false;
  // A Zip64 end record and its locator between the directory and the end
  // record, with the archive's values (the end record's own as overridden).
  bool zip64EndRecords = false;
};

// Offsets are in the archive's own count (without the stub), except
// `endRecordPosition`, which is a file position.
struct ZipLayout {
  std::string bytes;
  std::vector<uint32_t> localHeaderOffsets;
  std::vector<uint32_t> centralHeaderOffsets;
  uint32_t directoryOffset = 0;
  uint32_t directorySize = 0;
  uint32_t endRecordPosition = 0;
};

inline ZipLayout LayOutZip(const ZipArchivePlan& plan) {
  ZipLayout layout;
  std::string& out = layout.bytes;
  out = plan.stub;
  const auto archiveOffset = [&]() { return static_cast<uint32_t>(out.size() - plan.stub.size()); };
  const uint32_t storedBias = plan.offsetsIncludeStub ? static_cast<uint32_t>(plan.stub.size()) : 0;

  for (const ZipEntryPlan& e : plan.entries) {
    layout.localHeaderOffsets.push_back(archiveOffset());
    const LocalHeaderOverrides& l = e.local;
    const std::string& localName = l.name ? *l.name : e.name;
    PutU32(out, l.signature.value_or(0x04034B50));
    PutU16(out, l.versionNeeded.value_or(e.versionNeeded));
    PutU16(out, l.flags.value_or(e.flags));
    PutU16(out, l.method.value_or(e.method));
    PutU32(out, l.dosTimeDate.value_or(e.dosTimeDate));
    const uint64_t wideSize = e.wideUncompressedSize.value_or(e.uncompressedSize);
    const uint64_t wideCompressed = e.wideCompressedSize.value_or(e.compressedSize);
    const uint32_t marker = 0xFFFFFFFF;
    const std::string localExtra = e.zip64 ? Zip64Block({wideSize, wideCompressed}) + e.localExtra : e.localExtra;
    PutU32(out, l.crc32.value_or(e.crc32));
    PutU32(out, l.compressedSize.value_or(e.zip64 ? marker : e.compressedSize));
    PutU32(out, l.uncompressedSize.value_or(e.zip64 ? marker : e.uncompressedSize));
    PutU16(out, l.nameLength.value_or(static_cast<uint16_t>(localName.size())));
    PutU16(out, l.extraLength.value_or(static_cast<uint16_t>(localExtra.size())));
    out += localName;
    out += localExtra;
    out += e.data;
  }

  layout.directoryOffset = archiveOffset();
  for (size_t i = 0; i < plan.entries.size(); ++i) {
    const ZipEntryPlan& e = plan.entries[i];
    layout.centralHeaderOffsets.push_back(archiveOffset());
    PutU32(out, e.centralSignature.value_or(0x02014B50));
    PutU16(out, e.versionMadeBy);
    PutU16(out, e.versionNeeded);
    PutU16(out, e.flags);
    PutU16(out, e.method);
    PutU32(out, e.dosTimeDate);
    const uint32_t storedOffset = e.localHeaderOffset.value_or(layout.localHeaderOffsets[i] + storedBias);
    const std::string centralExtra =
        e.zip64 ? Zip64Block({e.wideUncompressedSize.value_or(e.uncompressedSize),
                              e.wideCompressedSize.value_or(e.compressedSize), storedOffset}) +
                      e.centralExtra
                : e.centralExtra;
    const uint32_t marker = 0xFFFFFFFF;
    PutU32(out, e.crc32);
    PutU32(out, e.zip64 ? marker : e.compressedSize);
    PutU32(out, e.zip64 ? marker : e.uncompressedSize);
    PutU16(out, e.centralNameLength.value_or(static_cast<uint16_t>(e.name.size())));
    PutU16(out, static_cast<uint32_t>(centralExtra.size()));
    PutU16(out, static_cast<uint32_t>(e.comment.size()));
    PutU16(out, e.diskNumberStart);
    PutU16(out, e.internalAttributes);
    PutU32(out, e.externalAttributes);
    PutU32(out, e.zip64 ? marker : storedOffset);
    out += e.name;
    out += centralExtra;
    out += e.comment;
  }
  layout.directorySize = archiveOffset() - layout.directoryOffset;

  if (plan.zip64EndRecords) {
    const uint32_t recordOffset = archiveOffset() + storedBias;
    out += Zip64EndRecords(plan.entries.size(), layout.directorySize, layout.directoryOffset + storedBias,
                           recordOffset);
  }
  layout.endRecordPosition = static_cast<uint32_t>(out.size());
  const EndRecordOverrides& end = plan.end;
  const auto count = static_cast<uint16_t>(plan.entries.size());
  PutU32(out, end.signature.value_or(0x06054B50));
  PutU16(out, end.thisDisk.value_or(0));
  PutU16(out, end.directoryDisk.value_or(0));
  PutU16(out, end.entriesOnDisk.value_or(count));
  PutU16(out, end.entriesInAll.value_or(count));
  PutU32(out, end.directorySize.value_or(layout.directorySize));
  PutU32(out, end.directoryOffset.value_or(layout.directoryOffset + storedBias));
  PutU16(out, end.commentLength.value_or(static_cast<uint16_t>(plan.comment.size())));
  out += plan.comment;
  out += plan.trailer;
  return layout;
}

inline std::string BuildZip(const ZipArchivePlan& plan) { return LayOutZip(plan).bytes; }

}  // namespace morvanelib::testsupport
