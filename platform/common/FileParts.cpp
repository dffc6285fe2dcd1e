#include "platform/common/FileParts.h"

#include <algorithm>

namespace morvanelib::platform::detail {

size_t WholeFileReader::Read(void* buffer, size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t delivered = 0;
  // A short count before the end of the file is possible (signals, network
  // file systems); only 0 means the end.
  while (delivered < size) {
    const size_t got = ReadOnce(out + delivered, size - delivered);
    if (got == 0) break;
    delivered += got;
  }
  remaining_ -= std::min<uint64_t>(remaining_, delivered);
  return delivered;
}

bool PositionalFile::ReadAt(uint64_t offset, void* buffer, size_t size, size_t& delivered) const {
  auto* out = static_cast<unsigned char*>(buffer);
  delivered = 0;
  // A short count before the end of the file is possible; only 0 means the end.
  while (delivered < size) {
    size_t got = 0;
    if (!ReadOnceAt(offset + delivered, out + delivered, size - delivered, got)) {
      delivered = 0;
      return false;
    }
    if (got == 0) break;
    delivered += got;
  }
  return true;
}

void AtomicWriter::Write(const void* data, size_t size) {
  if (!file_) throw FileError("write to a closed file");
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const size_t written = file_->WriteSome(bytes, size);
    bytes += written;
    size -= written;
  }
}

FileIdentity AtomicWriter::Commit() {
  if (!file_) throw FileError("commit of a closed file");
  // Whatever fails from here on, the temporary file goes with `file`.
  const std::unique_ptr<TemporaryFile> file = std::move(file_);
  file->Flush();
  return file->Install();
}

}  // namespace morvanelib::platform::detail
