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

bool DirectoryChain::Fill(uint64_t offset, size_t size, bool& failed) {
  if (!buffer_) buffer_.reset(new unsigned char[kBlock]);
  bufferStart_ = offset;
  held_ = 0;
  if (!file_.ReadAt(archive_.prependedBytes + offset, buffer_.get(), kBlock, held_)) {
    failed = true;
    return false;
  }
  return size <= held_;
}

ReadResult DirectoryChain::Reaches(uint64_t offset, bool& reached) {
  reached = false;
  const uint64_t directoryEnd = archive_.directoryOffset + archive_.directorySize;
  while (!ended_ && next_ <= offset) {
    if (nextLength_ == 0) {
      // The header at next_, read once: past the end record's count or the
      // directory's end no header is an entry's, nor where the signature is
      // wrong or the file ends.
      if (followed_ == archive_.entryCount || next_ >= directoryEnd) {
        ended_ = true;
        break;
      }
      if (next_ < bufferStart_ || next_ - bufferStart_ + zipformat::kCentralHeaderSize > held_) {
        bool failed = false;
        if (!Fill(next_, zipformat::kCentralHeaderSize, failed)) {
          if (failed) return ReadResult::ReadFailed;
          ended_ = true;
          break;
        }
      }
      const unsigned char* header = buffer_.get() + (next_ - bufferStart_);
      if (platform::LoadU32LE(header) != zipformat::kCentralHeaderSignature) {
        ended_ = true;
        break;
      }
      nextLength_ = uint64_t{zipformat::kCentralHeaderSize} + platform::LoadU16LE(header + 28) +
                    platform::LoadU16LE(header + 30) + platform::LoadU16LE(header + 32);
    }
    if (next_ == offset) {
      reached = true;
      break;
    }
    next_ += nextLength_;
    nextLength_ = 0;
    ++followed_;
  }
  return ReadResult::Ok;
}

}  // namespace morvanelib
