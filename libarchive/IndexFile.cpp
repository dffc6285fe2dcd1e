// The index file: one record per ZIP entry, nothing else.
//   u32 nameBytes | nameBytes bytes of UTF-16LE name | i32 index |
//   i32 uncompressedSize | u32 centralHeaderOffset      (all little-endian)
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "libarchive/LibArchive.h"
#include "platform/IndexFile.h"
#include "platform/LittleEndian.h"
#include "platform/Text.h"

namespace morvanelib {
namespace {

constexpr size_t kValueBytes = 12;
// The most records a load makes room for in advance (8 MiB of entries at
// most): past that the map grows as it goes.
constexpr uint64_t kReserveLimit = 1u << 18;
// A name buffer holds nameBytes + 2 code units, a signed 32-bit count.
constexpr uint32_t kNameBytesLimit = 0x7FFFFFFE;

bool HasIndexExtension(std::u16string_view extension) {
  if (extension.size() != 3) return false;
  std::u16string lower(extension);
  platform::AsciiLowerCase(lower);
  return lower == u"tvh";
}

// Gathers records into large blocks, so that a save costs one write per
// block instead of one per record.
class RecordBlocks {
 public:
  explicit RecordBlocks(platform::AtomicFileWriter& file) : file_(file), block_(kBlockSize) {}

  // `size` contiguous bytes to fill, at most kBlockSize.
  unsigned char* Take(size_t size) {
    if (kBlockSize - used_ < size) Flush();
    unsigned char* at = block_.data() + used_;
    used_ += size;
    return at;
  }

  void Flush() {
    if (used_ > 0) file_.Write(block_.data(), used_);
    used_ = 0;
  }

  static constexpr size_t kBlockSize = 256 * 1024;

 private:
  platform::AtomicFileWriter& file_;
  std::vector<unsigned char> block_;
  size_t used_ = 0;
};

// A name longer than this is encoded in pieces; a block holds several.
constexpr size_t kNamePieceUnits = 16 * 1024;

void EncodeValue(const ZIPENTRYSMALL& value, unsigned char* out) {
  platform::StoreU32LE(out, static_cast<uint32_t>(value.index));
  platform::StoreU32LE(out + 4, static_cast<uint32_t>(value.uncompressedSize));
  platform::StoreU32LE(out + 8, value.centralHeaderOffset);
}

ZIPENTRYSMALL DecodeValue(const unsigned char* in) {
  return {static_cast<int32_t>(platform::LoadU32LE(in)), static_cast<int32_t>(platform::LoadU32LE(in + 4)),
          platform::LoadU32LE(in + 8)};
}

// Serves the index file's fields from large blocks: a read call per block
// instead of three per record.
class BlockReader {
 public:
  explicit BlockReader(platform::FileReader& file) : file_(file) {}

  // Up to `size` contiguous bytes from the current position; fewer only at
  // the end of the file. Valid until the next call.
  std::pair<const unsigned char*, size_t> Take(size_t size) {
    if (end_ - begin_ < size) Fill(size);
    const size_t taken = std::min(size, end_ - begin_);
    const unsigned char* at = buffer_.data() + begin_;
    begin_ += taken;
    return {at, taken};
  }

  // Bytes from the current position to the end of the file.
  uint64_t Remaining() const { return file_.Remaining() + (end_ - begin_); }

 private:
  // Moves the unread bytes to the front and reads behind them until `size`
  // bytes are held or the file ends. The buffer outgrows a block only for a
  // field that long, which the file holds.
  void Fill(size_t size) {
    const size_t held = end_ - begin_;
    if (held > 0 && begin_ > 0) std::memmove(buffer_.data(), buffer_.data() + begin_, held);
    begin_ = 0;
    end_ = held;
    if (buffer_.size() < std::max(size, kBlockSize)) buffer_.resize(std::max(size, kBlockSize));
    while (end_ < size) {
      const size_t got = file_.Read(buffer_.data() + end_, buffer_.size() - end_);
      if (got == 0) break;
      end_ += got;
    }
  }

  static constexpr size_t kBlockSize = 64 * 1024;

  platform::FileReader& file_;
  std::vector<unsigned char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// Reads records up to the end of the file or the first one cut short.
int32_t ReadRecords(platform::FileReader& file, platform::NameMapFiller<ZIPENTRYSMALL>& filler) {
  BlockReader in(file);
  for (;;) {
    const auto [lengthBytes, lengthSize] = in.Take(4);
    if (lengthSize < 4) break;
    const uint32_t nameBytes = platform::LoadU32LE(lengthBytes);
    if (nameBytes >= kNameBytesLimit) return kResultFail;
    // A name longer than the rest of the file is a name cut short; nothing
    // is allocated for it.
    if (nameBytes > in.Remaining()) break;
    const auto [name, nameSize] = in.Take(nameBytes);
    if (nameSize < nameBytes) break;
    std::u16string& key = filler.NextKey();
    key.resize(nameBytes / 2);  // an odd last byte is ignored
    platform::LoadU16LEArray(name, key.data(), key.size());
    const auto [valueBytes, valueSize] = in.Take(kValueBytes);
    if (valueSize == kValueBytes) {
      filler.SetNext(DecodeValue(valueBytes));
      continue;
    }
    if (valueSize == 0) break;
    // A value cut short by the end of the file reads as zeros where missing.
    unsigned char value[kValueBytes] = {};
    std::memcpy(value, valueBytes, valueSize);
    filler.SetNext(DecodeValue(value));
  }
  return kResultOk;
}

}  // namespace

std::optional<std::u16string> IndexPathFor(std::u16string_view packagePath) {
  size_t componentStart = packagePath.size();
  while (componentStart > 0 && !platform::IsPathSeparator(packagePath[componentStart - 1])) --componentStart;
  const size_t dot = packagePath.rfind(u'.');
  if (dot == std::u16string_view::npos || dot < componentStart) return std::nullopt;
  if (HasIndexExtension(packagePath.substr(dot + 1))) return std::nullopt;
  std::u16string indexPath(packagePath.substr(0, dot));
  indexPath += u".tvh";
  return indexPath;
}

int32_t LibArchive::SaveLoadIndex(bool save) {
  const std::optional<std::u16string> indexPath = IndexPathFor(path.View());
  if (!indexPath) return kResultRefused;
  try {
    return save ? SaveIndex(*indexPath) : LoadIndex(*indexPath);
  } catch (const platform::FileError&) {
    return kResultFail;
  } catch (const std::bad_alloc&) {
    return kResultFail;
  }
}

int32_t LibArchive::SaveIndex(const std::u16string& indexPath) {
  const std::unique_ptr<platform::AtomicFileWriter> file = platform::CreateAtomicFileWriter(indexPath);
  if (!file) return kResultRefused;
  RecordBlocks out(*file);
  for (const auto& entry : zipEntries) {
    // Names are written lower-cased; the map keeps its keys as they are.
    std::u16string_view name = entry.key;
    if (name.size() > (UINT32_MAX - 4 - kValueBytes) / 2) throw platform::FileError("name too long");
    platform::StoreU32LE(out.Take(4), static_cast<uint32_t>(name.size() * 2));
    while (!name.empty()) {
      const size_t units = std::min(name.size(), kNamePieceUnits);
      unsigned char* at = out.Take(units * 2);
      for (size_t i = 0; i < units; ++i) platform::StoreU16LE(at + 2 * i, platform::AsciiLower(name[i]));
      name.remove_prefix(units);
    }
    EncodeValue(entry.value, out.Take(kValueBytes));
  }
  out.Flush();
  file->Commit();
  return kResultOk;
}

int32_t LibArchive::LoadIndex(const std::u16string& indexPath) {
  zipEntries.RemoveAll();
  const std::unique_ptr<platform::FileReader> file = platform::OpenFileReader(indexPath);
  if (!file) return kResultRefused;
  // Room for every record the file can hold (16 bytes at least each), so
  // that entries never move, and a table for records of a usual size (64
  // bytes: a name of 24 units).
  const uint64_t bytes = file->Remaining();
  zipEntries.Reserve(static_cast<size_t>(std::min<uint64_t>(bytes / 16, kReserveLimit)),
                     static_cast<size_t>(std::min<uint64_t>(bytes / 64, kReserveLimit)));
  // Records read before a failure stay in the map.
  platform::NameMapFiller<ZIPENTRYSMALL> filler(zipEntries);
  int32_t result = kResultOk;
  try {
    result = ReadRecords(*file, filler);
  } catch (...) {
    filler.Finish();
    throw;
  }
  filler.Finish();
  return result;
}

}  // namespace morvanelib
