// Result codes of the library archive object, in the HRESULT manner.
#pragma once

#include <cstdint>

namespace morvanelib {

inline constexpr int32_t kResultOk = 0;
// A refusal: no index path, or the index file cannot be opened.
inline constexpr int32_t kResultRefused = 1;
// General failure (E_FAIL).
inline constexpr int32_t kResultFail = static_cast<int32_t>(0x80004005u);
// Out of memory (E_OUTOFMEMORY).
inline constexpr int32_t kResultOutOfMemory = static_cast<int32_t>(0x8007000Eu);

}  // namespace morvanelib
