/*
 * Serves InputFile reads from four memory windows over a RawFile, so that small reads close
 * together cost a copy instead of a system call. Read uses the stream position, or reads straight
 * through ReadNext on a file that cannot seek, and hands off to ReadAt. ReadAt first looks for one
 * window that holds the whole range, then copies what the windows hold and calls Refill for the
 * rest. Refill either doubles a window that is being read straight on or reuses the least recently
 * used one; useClock_ stamps each use to order them.
 */
#include "platform/common/BufferedInputFile.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace morvanelib::platform::detail {

BufferedInputFile::BufferedInputFile(std::unique_ptr<RawFile> raw)
    : raw_(std::move(raw)), seekable_(raw_->Seekable()) {}

bool BufferedInputFile::SeekTo(uint32_t position) {
  // A file that cannot seek keeps its position in the OS, so only a seekable file takes a new
  // position; the windows stay valid because they are keyed by offset.
  if (!seekable_) return false;
  position_ = position;
  return true;
}

bool BufferedInputFile::Length(uint64_t& length) {
  if (!seekable_) return false;
  return raw_->Length(length);
}

size_t BufferedInputFile::CopyFromWindows(uint64_t position, unsigned char* out, size_t size) {
  size_t copied = 0;
  while (copied < size) {
    const uint64_t at = position + copied;
    Window* hit = nullptr;
    for (Window& w : windows_) {
      // A window counts only while filled > 0, so one emptied by a failed Refill is never copied
      // from.
      if (w.filled > 0 && at >= w.start && at < w.start + w.filled) {
        hit = &w;
        break;
      }
    }
    // Stops at the first byte no window holds; the caller reads the rest from the file.
    if (!hit) break;
    const size_t offset = static_cast<size_t>(at - hit->start);
    const size_t n = std::min(size - copied, hit->filled - offset);
    std::memcpy(out + copied, hit->data.get() + offset, n);
    copied += n;
    // A fresh clock value on each copy keeps windows just read from being the next Refill target.
    hit->lastUse = ++useClock_;
  }
  return copied;
}

bool BufferedInputFile::Refill(uint64_t position, size_t wanted, size_t expected) {
  // A read just past a window continues that window's stream: refill it with
  // twice the size. Anything else starts small in the least recently used,
  // as small as the caller expects to read, if it said.
  Window* target = nullptr;
  size_t size = 0;
  for (Window& w : windows_) {
    // Example: a window at 0 holding 256 bytes and a read at 256 give a gap of 0, so successive
    // refills fetch 512, 1024 and so on up to 64 KiB.
    if (w.filled > 0 && position >= w.start + w.filled && position - (w.start + w.filled) <= kStreamGap) {
      target = &w;
      target->nextFill = std::min(target->nextFill * 2, kLargeWindow);
      size = target->nextFill;
      break;
    }
  }
  if (!target) {
    // Windows never used still have lastUse 0, so they are taken before any used one.
    target = &*std::min_element(windows_.begin(), windows_.end(),
                                [](const Window& a, const Window& b) { return a.lastUse < b.lastUse; });
    target->nextFill = kSmallWindow;
    size = expected > 0 ? expected : kSmallWindow;
  }
  // Never fetches less than the caller still needs, so the copy after a refill covers the request
  // unless the file ends.
  size = std::max(size, wanted);
  // The buffer only grows; a smaller refill reuses it.
  if (target->capacity < size) {
    target->data.reset(new unsigned char[size]);
    target->capacity = size;
  }
  size_t got = 0;
  // Cleared before reading, so a failed read leaves no stale bytes served under the old start.
  target->filled = 0;
  if (!raw_->ReadAt(position, target->data.get(), size, got)) return false;
  target->start = position;
  target->filled = got;
  target->lastUse = ++useClock_;
  return true;
}

bool BufferedInputFile::Read(void* buffer, uint32_t size, uint32_t& delivered) {
  // The ExpectRead hint is taken and cleared here, so it shapes only this read, whichever branch
  // runs.
  const uint32_t expected = std::exchange(expectedRead_, 0);
  delivered = 0;
  size_t got = 0;
  if (!seekable_) {
    if (!raw_->ReadNext(buffer, size, got)) return false;
    delivered = static_cast<uint32_t>(got);
    return true;
  }
  if (!ReadAt(position_, buffer, size, got, expected)) return false;
  position_ += got;
  delivered = static_cast<uint32_t>(got);
  return true;
}

bool BufferedInputFile::ReadAt(uint64_t position, void* buffer, size_t size, size_t& delivered, size_t expected) {
  // Most reads fall wholly inside one window. The offset wraps to a huge
  // value before a window's start.
  for (Window& w : windows_) {
    // Example: a window at 1000 holding 256 bytes and a read of 100 at 1100 give offset 100 with
    // 156 bytes left, so it copies at once.
    const uint64_t offset = position - w.start;
    if (offset < w.filled && w.filled - offset >= size) {
      std::memcpy(buffer, w.data.get() + offset, size);
      w.lastUse = ++useClock_;
      delivered = size;
      return true;
    }
  }
  delivered = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  size_t copied = CopyFromWindows(position, out, size);
  while (copied < size) {
    const uint64_t at = position + copied;
    const size_t rest = size - copied;
    size_t got = 0;
    // A raw read delivers fewer bytes only at the end of the file, so one call finishes a large
    // block.
    if (rest >= kLargeWindow) {
      // Large blocks go straight to the caller's buffer.
      if (!raw_->ReadAt(at, out + copied, rest, got)) return false;
      copied += got;
      break;
    }
    if (!Refill(at, rest, expected)) return false;
    got = CopyFromWindows(at, out + copied, rest);
    if (got == 0) break;  // end of file
    copied += got;
  }
  delivered = copied;
  return true;
}

}  // namespace morvanelib::platform::detail
