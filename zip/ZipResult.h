// Result codes of the archive API, the process-wide last result and the
// English message of each code.
#pragma once

#include <cstdint>

namespace morvanelib {

inline constexpr uint32_t ZIPRC_OK = 0x00000000;
// Not a result: asks FormatZipResult for the message of lastZipResult.
inline constexpr uint32_t ZIPRC_RECENT = 0x00000001;

// Failures of the file or the archive.
inline constexpr uint32_t ZIPRC_DUPHANDLE = 0x00000100;
inline constexpr uint32_t ZIPRC_OPENFILE = 0x00000200;
inline constexpr uint32_t ZIPRC_ALLOC = 0x00000300;
inline constexpr uint32_t ZIPRC_WRITEFILE = 0x00000400;
inline constexpr uint32_t ZIPRC_ITEMMISSING = 0x00000500;
inline constexpr uint32_t ZIPRC_MOREDATA = 0x00000600;
inline constexpr uint32_t ZIPRC_BADARCHIVE = 0x00000700;
inline constexpr uint32_t ZIPRC_READFILE = 0x00000800;
inline constexpr uint32_t ZIPRC_NEEDPASSWORD = 0x00001000;

// Faults of the caller.
inline constexpr uint32_t ZIPRC_BADARGS = 0x00010000;
inline constexpr uint32_t ZIPRC_NOTMEMORY = 0x00020000;
inline constexpr uint32_t ZIPRC_MEMTOOSMALL = 0x00030000;
inline constexpr uint32_t ZIPRC_PREVERROR = 0x00040000;
inline constexpr uint32_t ZIPRC_ADDSENDED = 0x00050000;
inline constexpr uint32_t ZIPRC_SIZEWRONG = 0x00060000;
inline constexpr uint32_t ZIPRC_PARTLYDONE = 0x00070000;
inline constexpr uint32_t ZIPRC_MIXEDMODE = 0x00080000;

// Internal faults.
inline constexpr uint32_t ZIPRC_NOTINIT = 0x01000000;
inline constexpr uint32_t ZIPRC_UNSEEKABLE = 0x02000000;
inline constexpr uint32_t ZIPRC_MINDCHANGE = 0x04000000;
inline constexpr uint32_t ZIPRC_FLATION = 0x05000000;

// The outcome of the last archive API operation; only OpenZipArchive,
// GetZipArchiveItem and CloseZipArchive write it.
extern uint32_t lastZipResult;

// Size in UTF-16 units of the buffer that FormatZipResult fills.
inline constexpr uint32_t kZipResultBufferSize = 250;

// Writes the message of `code` (of lastZipResult for ZIPRC_RECENT) into
// `buffer`, cut to 249 units and zero-terminated, unless `buffer` is null.
// Returns the full message length in UTF-16 units, without the terminator.
uint32_t FormatZipResult(uint32_t code, char16_t* buffer);

}  // namespace morvanelib
