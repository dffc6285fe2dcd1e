// The archive file: an open platform file with the positioned block and
// little-endian field reads that the central directory reader is built on.
//
// Results follow the central directory reader: 0 success, -1 read failure.
// The file's position is the only cursor; the platform file buffers, so field
// reads cost no system call each.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/InputFile.h"
#include "platform/RandomAccessFile.h"

namespace morvanelib {

struct ZipSource {
  // The file accepts positioning; decided once, at open.
  bool seekable = false;
  std::unique_ptr<platform::InputFile> handle;
  // Set by the first failed read request and never cleared.
  bool readError = false;
  // File position from which positions and lengths count (the file's
  // position when the source was made); the directory folds it away.
  uint32_t baseOffset = 0;
  // Closing the source closes the file; otherwise CloseZipSource hands the
  // file back to the caller.
  bool ownsHandle = true;
};

// Opens `path` (zero-terminated UTF-16; null or empty fails like a missing
// file). `result` is ZIPRC_OK, or ZIPRC_OPENFILE with null returned. A file
// larger than 4 GiB is refused, since positions are 32-bit.
std::unique_ptr<ZipSource> OpenZipSource(const char16_t* path, uint32_t& result);

// The same over a file that is already open (for in-memory files and tests);
// null `file` fails with ZIPRC_OPENFILE. The source owns the file.
std::unique_ptr<ZipSource> OpenZipSourceOnFile(std::unique_ptr<platform::InputFile> file,
                                               uint32_t& result);

// Releases the source; its file is closed when the source owns it, and
// returned to the caller when it does not.
std::unique_ptr<platform::InputFile> CloseZipSource(std::unique_ptr<ZipSource> source);

// Moves to `position` counted from baseOffset. A position past the end is
// accepted (reads there deliver nothing). -1, moving nothing, when the source
// cannot seek.
int32_t SeekZipSource(ZipSource& source, uint32_t position);

// A hint that the reads from the current position on will want about `size`
// bytes in all, so that one read of the file can serve them. Changes no
// result.
void ExpectZipSourceRead(ZipSource& source, uint32_t size);

// The file length less baseOffset; leaves the position at the end of the
// file. -1 when the source cannot seek.
int32_t GetZipSourceLength(ZipSource& source, uint32_t& length);

// The source as a positional file whose position 0 is baseOffset, for the
// readers it shares with the front door (the end record's). Its reads move
// the source's position, and one that fails sets readError; it is for the
// source's own thread, and must not outlive it. Its length is 0 when the
// source cannot seek.
std::unique_ptr<platform::RandomAccessFile> PositionalView(ZipSource& source);

// One read request for size * count bytes (size > 0). Returns the number of
// whole elements delivered; a failed request sets readError.
uint32_t ReadZipSource(ZipSource& source, void* buffer, uint32_t size, uint32_t count);

// One byte into `value` (0 to 255). At the end of the file: 0 with `value`
// unchanged, unless readError is set, which gives -1.
int32_t ReadSourceByte(ZipSource& source, uint32_t& value);

// Little-endian 16- and 32-bit fields. A failed read gives -1 and value 0.
// Bytes beyond the end of the file read as 0.
int32_t ReadSourceU16(ZipSource& source, uint32_t& value);
int32_t ReadSourceU32(ZipSource& source, uint32_t& value);

// `size` bytes of consecutive fixed fields in one request, with the results
// of reading them field by field: -1 when the request fails, or when the file
// ends inside them after an earlier failure; bytes beyond the end of the file
// read as 0.
int32_t ReadSourceFields(ZipSource& source, unsigned char* bytes, uint32_t size);

}  // namespace morvanelib
