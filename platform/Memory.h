// Memory for large tables that are filled soon after they are made. Where
// the system offers it they are backed by huge pages: a table of megabytes
// then costs a handful of page faults instead of one per 4 KiB, which on
// some machines (virtual ones above all) is most of the time spent filling
// it.
#pragma once

#include <cstddef>
#include <new>

namespace morvanelib::platform {

// At least this large, a block is made of huge pages where possible (its
// size rounded up to whole huge pages).
inline constexpr size_t kLargeBlockBytes = size_t{1} << 20;

// `bytes` of memory, uninitialised; raises std::bad_alloc when there is none.
void* AllocateLarge(size_t bytes);
// Releases what AllocateLarge gave, with the same size.
void FreeLarge(void* block, size_t bytes) noexcept;

// Asks the system to back the pages of [block, block + bytes) now, in one
// call, instead of one page fault each as they are first written; a hint,
// for memory about to be filled front to back. Does nothing where the
// system offers no such call.
void Prefault(void* block, size_t bytes) noexcept;

// For a process that opens many packages one after another: memory freed at
// the top of the heap is kept for the next package's tables instead of
// being handed back to the system after each, and faulted in again (with
// glibc's default, every table above 128 KiB pays that, which is most of
// the time a short open takes). Does nothing where the allocator keeps
// freed memory anyway.
void KeepFreedMemory() noexcept;

// A standard allocator that takes blocks of kLargeBlockBytes and more from
// AllocateLarge, smaller ones from operator new.
template <typename T>
struct LargeAllocator {
  using value_type = T;

  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}

  T* allocate(size_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = count * sizeof(T);
    return static_cast<T*>(bytes >= kLargeBlockBytes ? AllocateLarge(bytes) : ::operator new(bytes));
  }
  void deallocate(T* block, size_t count) noexcept {
    const size_t bytes = count * sizeof(T);
    if (bytes >= kLargeBlockBytes) {
      FreeLarge(block, bytes);
    } else {
      ::operator delete(block);
    }
  }

  template <typename U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

// Owns one block from AllocateLarge.
class LargeBlock {
 public:
  LargeBlock() = default;
  explicit LargeBlock(size_t bytes) : data_(AllocateLarge(bytes)), bytes_(bytes) {}
  LargeBlock(LargeBlock&& other) noexcept : data_(other.data_), bytes_(other.bytes_) {
    other.data_ = nullptr;
    other.bytes_ = 0;
  }
  LargeBlock& operator=(LargeBlock&& other) noexcept {
    if (this != &other) {
      FreeLarge(data_, bytes_);
      data_ = other.data_;
      bytes_ = other.bytes_;
      other.data_ = nullptr;
      other.bytes_ = 0;
    }
    return *this;
  }
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;
  ~LargeBlock() { FreeLarge(data_, bytes_); }

  void* Data() const { return data_; }
  size_t Bytes() const { return bytes_; }

 private:
  void* data_ = nullptr;
  size_t bytes_ = 0;
};

}  // namespace morvanelib::platform
