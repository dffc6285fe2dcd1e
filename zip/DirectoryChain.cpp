#include "zip/DirectoryChain.h"

#include <algorithm>

#include "platform/LittleEndian.h"
#include "zip/ZipFormat.h"

namespace morvanelib {
namespace {

// Blocks as large as the index's reads: a directory of 65,535 headers is
// about a hundred of them.
constexpr size_t kBlock = 64 * 1024;

}  // namespace

DirectoryChain::DirectoryChain(const platform::RandomAccessFile& file, const EndRecord& archive)
    : file_(file), archive_(archive), next_(archive.directoryOffset) {}

DirectoryChain::~DirectoryChain() = default;

bool DirectoryChain::Hold(uint64_t offset, size_t size, bool& failed) {
  if (offset >= bufferStart_ && offset - bufferStart_ + size <= held_) return true;
  if (!buffer_) buffer_.reset(new unsigned char[kBlock]);
  bufferStart_ = offset;
  held_ = 0;
  if (!file_.ReadAt(archive_.prependedBytes + offset, buffer_.get(), kBlock, held_)) {
    failed = true;
    return false;
  }
  return size <= held_;
}

ReadResult DirectoryChain::HeaderAtNext(const unsigned char*& header) {
  header = nullptr;
  // Past the end record's count or the directory's end no header is an entry's.
  if (ended_ || followed_ == archive_.entryCount || next_ >= archive_.directoryOffset + archive_.directorySize) {
    return ReadResult::Ok;
  }
  bool failed = false;
  if (Hold(next_, zipformat::kCentralHeaderSize, failed)) {
    const unsigned char* at = buffer_.get() + (next_ - bufferStart_);
    if (platform::LoadU32LE(at) == zipformat::kCentralHeaderSignature) header = at;
  }
  return failed ? ReadResult::ReadFailed : ReadResult::Ok;
}

ReadResult DirectoryChain::Reaches(uint64_t offset, bool& reached) {
  reached = false;
  while (!ended_ && next_ <= offset) {
    const unsigned char* header = nullptr;
    const ReadResult read = HeaderAtNext(header);
    if (read != ReadResult::Ok) return read;
    if (header == nullptr) {
      ended_ = true;
      break;
    }
    if (next_ == offset) {
      reached = true;
      break;
    }
    next_ += uint64_t{zipformat::kCentralHeaderSize} + platform::LoadU16LE(header + 28) +
             platform::LoadU16LE(header + 30) + platform::LoadU16LE(header + 32);
    ++followed_;
  }
  return ReadResult::Ok;
}

}  // namespace morvanelib
