#include "platform/Memory.h"

namespace morvanelib::platform {

// Large pages on Windows need a privilege that programs do not hold: the
// heap serves every size.
void* AllocateLarge(size_t bytes) { return ::operator new(bytes); }

void FreeLarge(void* block, size_t) noexcept { ::operator delete(block); }

// Pages are faulted in as they are written.
void Prefault(void*, size_t) noexcept {}

// The process heap keeps what is freed for reuse.
void KeepFreedMemory() noexcept {}

}  // namespace morvanelib::platform
