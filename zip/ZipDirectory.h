// The central directory reader: finds and checks the end of central
// directory record, walks the central directory header by header and
// compares an entry's local header with its central header.
//
// Results: 0 success, -1 read failure (a source that cannot seek included),
// -102 no directory given, -103 bad archive.
#pragma once

#include <cstdint>
#include <memory>

#include "zip/Zip64.h"
#include "zip/ZipSource.h"

namespace morvanelib {

inline constexpr int32_t kZipReadFailure = -1;
inline constexpr int32_t kZipBadParameter = -102;
inline constexpr int32_t kZipBadArchive = -103;

// The fields of one central directory file header, 16-bit fields widened;
// the last six are the calendar fields of dosTimeDate.
struct CentralEntryInfo {
  uint32_t versionMadeBy = 0;
  uint32_t versionNeeded = 0;
  uint32_t generalFlags = 0;
  uint32_t compressionMethod = 0;
  uint32_t dosTimeDate = 0;  // time in the low, date in the high 16 bits
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint32_t nameLength = 0;
  uint32_t extraLength = 0;
  uint32_t commentLength = 0;
  uint32_t diskNumberStart = 0;
  uint32_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  uint32_t second = 0;
  uint32_t minute = 0;
  uint32_t hour = 0;
  uint32_t day = 0;
  uint32_t month = 0;  // January is 0; a stored month of 0 gives all bits set
  uint32_t year = 0;
};

// One open archive. Offsets are the archive's own (they leave out the
// prependedBytes that precede the archive in the file).
struct ZipDirectory {
  std::unique_ptr<ZipSource> source;
  uint32_t entryCount = 0;
  uint32_t commentSize = 0;
  uint32_t prependedBytes = 0;
  uint32_t entryNumber = 0;
  uint32_t entryHeaderOffset = 0;
  int32_t entryOk = 0;  // 1 when the current entry's header was read
  uint32_t endRecordOffset = 0;
  uint32_t directorySize = 0;
  uint32_t directoryOffset = 0;
  CentralEntryInfo entryInfo;
  uint32_t entryLocalHeaderOffset = 0;
  WideValues entryValues;  // the current entry's, Zip64 applied
  // False when the current entry's values cannot be used (see
  // ReadEntryHeader): the entry is damaged, the next one reachable.
  bool entryUsable = false;
  // Set when an entry is larger than the item record's 32-bit size holds:
  // the entry, and every one after it, is not read here.
  bool valuesBeyond32Bits = false;
};

// Position of the end record nearest to the end of the file, searched in
// the last 65,535 bytes, counted from the source's baseOffset; -1 if none.
int32_t FindEndRecord(ZipSource& source);

// Takes `source` over in every case: on failure (no end record, a multi-disk
// archive, disagreeing counts, a directory ending after the end record, a
// failed read) it is closed and null returned. On success the directory
// stands on entry 0 (entryOk tells whether that header could be read).
std::unique_ptr<ZipDirectory> OpenZipDirectory(std::unique_ptr<ZipSource> source);

// Parses the kCentralHeaderSize bytes of a central header's fixed fields:
// the one place that knows their layout. False, with nothing delivered, when
// they do not start with the central header signature.
bool ParseCentralHeader(const unsigned char* header, CentralEntryInfo& info, uint32_t& localHeaderOffset);

// A local header's fixed fields (kLocalHeaderSize bytes) held against the
// central header of the same entry (`wide`: its sizes with Zip64 applied):
// they agree when the signature is right, the method is equal and 0 or 8,
// the name length is equal, and, unless bit 3 of the local flags is set,
// the CRC and both sizes are equal.
//
// Writers that use Zip64 for an item (Info-ZIP's `zip -fz`, or reading
// standard input) put 0xFFFFFFFF in the local sizes and the real sizes in a
// Zip64 block of the local extra field: such sizes agree when that block
// gives the central header's sizes. Without the extra field the answer is
// open: `agrees` is false and `sizesInExtraField` true, and the caller asks
// again with the extra field.
struct LocalHeaderCheck {
  bool agrees = false;
  bool sizesInExtraField = false;
  uint32_t nameLength = 0;   // as the local header states them
  uint32_t extraLength = 0;
};
LocalHeaderCheck CompareLocalHeader(const unsigned char* header, const CentralEntryInfo& central,
                                    const WideValues& wide);
LocalHeaderCheck CompareLocalHeader(const unsigned char* header, const CentralEntryInfo& central,
                                    const WideValues& wide, const unsigned char* extra, uint32_t extraSize);

// The sizes and local header offset of a header read here, as 64-bit values.
WideValues StoredAsWide(const CentralEntryInfo& info, uint32_t localHeaderOffset);

// Reads the fixed fields of the central header at file position `position`
// (prepended bytes included); the name follows at the source's position.
// 0, kZipReadFailure, or kZipBadArchive when no central header starts there;
// outputs are written only on success.
int32_t ReadCentralHeaderAt(ZipSource& source, uint32_t position, CentralEntryInfo& info,
                            uint32_t& localHeaderOffset);

// How many bytes to read at a local header to have it with its name and
// extra field, most likely: the central header tells the name's length, and
// the local extra field is usually about as long as the central one.
uint32_t LocalHeaderReadGuess(const CentralEntryInfo& central);

// The length of a central header with its name, extra field and comment:
// where the next one starts.
uint32_t CentralHeaderLength(const CentralEntryInfo& info);

// Reads the central header at entryHeaderOffset, its sizes and local header
// offset taken from its Zip64 block where it marks them (-103, with
// valuesBeyond32Bits set, where the size does not fit 32 bits). `info`
// holds the sizes as 32-bit values (0xFFFFFFFF for larger ones), `values`
// them all; `usable` is false where the block lacks a value the header
// marks, or the local header lies past 4 GiB. Each output may be null.
// The name is copied as stored: with a terminator when shorter than
// `nameBufferSize`, otherwise cut to it without one. On failure nothing but
// (possibly) name bytes is delivered. Changes no field of the directory.
int32_t ReadEntryHeader(ZipDirectory* directory, CentralEntryInfo* info, uint32_t* localHeaderOffset,
                        unsigned char* nameBuffer, uint32_t nameBufferSize, WideValues* values = nullptr,
                        bool* usable = nullptr);

int32_t MoveToFirstEntry(ZipDirectory* directory);

// Steps to the next entry; does nothing on the last entry or while entryOk
// is 0. The outcome shows in entryNumber and entryOk.
void MoveToNextEntry(ZipDirectory* directory);

// Compares the current entry's local header with its central header: the
// method (which must also be 0 or 8), the name length, and unless bit 3 of
// the local flags is set the CRC and both sizes. Delivers the local extra
// field's offset (archive count) and size whatever the result.
int32_t CheckLocalHeader(ZipDirectory* directory, uint32_t& localExtraOffset,
                         uint32_t& localExtraSize);

// Closes the source and releases the directory.
void CloseZipDirectory(std::unique_ptr<ZipDirectory> directory);

}  // namespace morvanelib
