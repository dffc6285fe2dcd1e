/*
 * Wraps a platform input file as the archive source. OpenZipSource and OpenZipSourceOnFile record
 * whether the file seeks and its starting position, then take ownership of it. Seeks and lengths
 * count from baseOffset. Every block read goes through ReadZipSource, which latches readError, and
 * the byte and field readers build on it. SourceView serves positional reads by seeking before
 * each one, so it shares the source's single position with all other readers.
 */
#include "zip/ZipSource.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "platform/LittleEndian.h"
#include "zip/ZipResult.h"

namespace morvanelib {

namespace {

// Positions and lengths are unsigned 32-bit values: files up to 4 GiB.
constexpr uint64_t kLargestFile = 0xFFFFFFFF;

class SourceView final : public platform::RandomAccessFile {
 public:
  // The length is taken once here; an unseekable source leaves it 0, so every ReadAt then succeeds
  // with nothing delivered.
  explicit SourceView(ZipSource& source) : source_(source) {
    uint32_t length = 0;
    if (GetZipSourceLength(source, length) == 0) length_ = length;
  }

  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& delivered) const override {
    delivered = 0;
    if (offset >= length_ || size == 0) return true;
    // Clamped to what remains: length 100, offset 90, size 50 gives 10; it fits 32 bits because
    // length_ came from a uint32_t.
    const auto wanted = static_cast<uint32_t>(std::min<uint64_t>(size, length_ - offset));
    uint32_t got = 0;
    // A failed seek returns false without setting readError.
    if (SeekZipSource(source_, static_cast<uint32_t>(offset)) != 0) return false;
    if (!source_.handle->Read(buffer, wanted, got)) {
      source_.readError = true;
      return false;
    }
    delivered = got;
    return true;
  }

  uint64_t Length() const override { return length_; }

 private:
  ZipSource& source_;
  uint64_t length_ = 0;
};

}  // namespace

std::unique_ptr<platform::RandomAccessFile> PositionalView(ZipSource& source) {
  return std::make_unique<SourceView>(source);
}

std::unique_ptr<ZipSource> OpenZipSource(const char16_t* path, uint32_t& result) {
  // Set first so that every null return reports ZIPRC_OPENFILE.
  result = ZIPRC_OPENFILE;
  if (path == nullptr || path[0] == u'\0') return nullptr;
  return OpenZipSourceOnFile(platform::OpenInputFile(std::u16string_view(path)), result);
}

std::unique_ptr<ZipSource> OpenZipSourceOnFile(std::unique_ptr<platform::InputFile> file,
                                               uint32_t& result) {
  result = ZIPRC_OPENFILE;
  if (!file) return nullptr;
  auto source = std::make_unique<ZipSource>();
  source->seekable = file->Seekable();
  if (source->seekable) {
    uint64_t length = 0;
    // The position is checked too, so the cast to baseOffset below cannot truncate.
    if (!file->Length(length) || length > kLargestFile || file->Position() > kLargestFile) {
      return nullptr;
    }
    source->baseOffset = static_cast<uint32_t>(file->Position());
  }
  source->handle = std::move(file);
  // An owned handle is destroyed with the source, and CloseZipSource then returns null.
  source->ownsHandle = true;
  result = ZIPRC_OK;
  return source;
}

std::unique_ptr<platform::InputFile> CloseZipSource(std::unique_ptr<ZipSource> source) {
  if (source && !source->ownsHandle) return std::move(source->handle);
  return nullptr;
}

int32_t SeekZipSource(ZipSource& source, uint32_t position) {
  if (!source.seekable) return -1;
  // A target beyond 32 bits lies past the end of any file we open; the
  // largest position reads nothing just as well.
  const uint64_t target = std::min<uint64_t>(uint64_t{source.baseOffset} + position,
                                             std::numeric_limits<uint32_t>::max());
  // The seek's own outcome is not checked, so a seekable source always gives 0.
  source.handle->SeekTo(static_cast<uint32_t>(target));
  return 0;
}

void ExpectZipSourceRead(ZipSource& source, uint32_t size) {
  if (source.handle) source.handle->ExpectRead(size);
}

int32_t GetZipSourceLength(ZipSource& source, uint32_t& length) {
  if (!source.seekable) return -1;
  uint64_t fileLength = 0;
  if (!source.handle->Length(fileLength) || fileLength > std::numeric_limits<uint32_t>::max()) {
    return -1;
  }
  source.handle->SeekTo(static_cast<uint32_t>(fileLength));
  // File 1000 bytes, baseOffset 200: length 800; a file shorter than baseOffset gives 0.
  length = fileLength > source.baseOffset ? static_cast<uint32_t>(fileLength) - source.baseOffset : 0;
  return 0;
}

uint32_t ReadZipSource(ZipSource& source, void* buffer, uint32_t size, uint32_t count) {
  const uint64_t total = uint64_t{size} * count;
  // Zero size or an overflowing product returns 0 without reading and without setting readError:
  // size 8, count 0x20000000 is 2^32 bytes.
  if (size == 0 || total > std::numeric_limits<uint32_t>::max()) return 0;
  uint32_t delivered = 0;
  if (!source.handle->Read(buffer, static_cast<uint32_t>(total), delivered)) {
    source.readError = true;
    delivered = 0;
  }
  // Partial elements are dropped: 10 bytes with size 4 gives 2.
  return delivered / size;
}

int32_t ReadSourceByte(ZipSource& source, uint32_t& value) {
  unsigned char byte = 0;
  if (ReadZipSource(source, &byte, 1, 1) == 1) {
    value = byte;
    return 0;
  }
  // A short read with no error is the end of the file, reported as 0 with value untouched.
  return source.readError ? -1 : 0;
}

int32_t ReadSourceFields(ZipSource& source, unsigned char* bytes, uint32_t size) {
  const uint32_t delivered = ReadZipSource(source, bytes, 1, size);
  if (delivered < size) {
    // The undelivered tail is zeroed, so fields past the end decode as 0.
    std::memset(bytes + delivered, 0, size - delivered);
    if (source.readError) return -1;
  }
  return 0;
}

int32_t ReadSourceU16(ZipSource& source, uint32_t& value) {
  unsigned char bytes[2];
  const int32_t rc = ReadSourceFields(source, bytes, sizeof bytes);
  value = rc == 0 ? platform::LoadU16LE(bytes) : 0;
  return rc;
}

int32_t ReadSourceU32(ZipSource& source, uint32_t& value) {
  unsigned char bytes[4];
  const int32_t rc = ReadSourceFields(source, bytes, sizeof bytes);
  value = rc == 0 ? platform::LoadU32LE(bytes) : 0;
  return rc;
}

}  // namespace morvanelib
