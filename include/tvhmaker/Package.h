// The library's front door: one owning object for a theme package (a ZIP
// archive), for programs that read themes.
//
//   morvanelib::Package theme;
//   if (morvanelib::Package::Open("themes/blue.zip", morvanelib::IndexPolicy::Use, theme) ==
//       morvanelib::PackageResult::Ok) {
//     std::vector<unsigned char> png;
//     if (theme.Read("Images/Background.png", png) == morvanelib::PackageResult::Ok) { ... }
//   }
//
// Opening: the index file beside the package (themes/blue.tvh) is used when
// it loads and still fits the archive (every entry's position below the
// archive's entry count and its central header inside the archive's central
// directory: a cheap check, made at open); an index that does not fit gives
// PackageResult::StaleIndex, and the caller opens again with
// IndexPolicy::Rebuild. IndexPolicy::Verify checks more at open: that every
// entry's central header is one of the directory's own chain of headers
// (see IndexPolicy). Without an index (or with IndexPolicy::Ignore) the
// archive's central directory is walked in memory, as tvhmake walks it.
// Nothing is written unless IndexPolicy::Rebuild asks for the index.
//
// Names: the index stores each item under its key, the item's name with any
// drive prefix, leading separators and everything up to the last ".." step
// removed, and the ASCII capitals A to Z lower-cased (nothing else: '\' and
// '/' stay as stored and are different characters, and a leading "./" is
// part of the name). A name given to Stat, Read or OpenStream is tried as
// given, ASCII-lower-cased; then converted and cleaned as the walk converts
// a name the archive stores. So an item is found by its key, or by its name
// as the archive stores it, in any ASCII case. Name(i) gives each key in
// UTF-8 (a key that holds a lone surrogate, which only a hand-made index
// has, as WTF-8); every such name reads.
//
// Checks: the index is trusted for where an item lies, and nothing more.
// Before any byte of an item the reader checks that the entry fits the
// archive, that the central header there has the item's name and size, and
// that the local header agrees with it; a mismatch is StaleIndex, never the
// bytes of another item. Data is stored or deflated; what is returned is
// never longer than the central header's size and always passed its CRC-32.
//
// Listing: ListArchive walks the archive's central directory afresh, for
// tools, and gives each entry as it stands (see ArchiveItem), the items the
// index leaves out included; OpenStream(item) reads any entry it gave.
// OpenToList opens a package for that at the cost of its end record alone.
//
// Threads: any number of threads may call the const members of one Package
// (and of copies of it) at once; packages share no state with each other.
// A stream belongs to one thread at a time. Lifetimes: a Package is a
// shared handle; the package stays open while any copy of it or any stream
// opened from it lives, so a stream may outlive the Package it came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tvhmaker_export.h"

namespace morvanelib {

// The results of the front door, the same numbers as the C interface's.
enum class PackageResult : int32_t {
  Ok = 0,
  NotFound = 1,           // no item under that name
  StaleIndex = 2,         // the index no longer describes the archive: open with IndexPolicy::Rebuild
  Damaged = 3,            // the item's data (or the archive) is damaged: CRC-32, sizes, a cut-short archive,
                          // headers that contradict each other (opened without the index)
  Encrypted = 4,          // the item is encrypted
  UnsupportedMethod = 5,  // compressed neither stored (0) nor deflated (8); at open, an archive whose comment
                          // is longer than 65,513 bytes
  ReadFailed = 6,         // the file cannot be read (missing, no permission, an I/O error)
  OutOfMemory = 7,
  NotAPackage = 8,        // no ZIP archive: no end of central directory record
  InvalidArgument = 9,
  BufferTooSmall = 10,    // the item is larger than the buffer; nothing was written
  WriteFailed = 11,       // the index file could not be written
  InternalError = 12,     // a failure inside the library that no other result names (a fault to report)
};

// A short English text for a result, without a final full stop.
TVHMAKER_API const char* PackageResultText(PackageResult result);

enum class IndexPolicy : uint32_t {
  Use = 0,      // the index beside the package when it loads and fits; else a walk in memory
  Ignore = 1,   // a walk in memory; the index is neither read nor written
  Rebuild = 2,  // a walk, and the index written from it as tvhmake writes it
  // As Use, and every entry of the index checked, at open, against the
  // central directory's own chain of headers (from its start, each header's
  // length to the next, as every reader of the archive follows it): an index
  // whose central header offsets are not offsets of that chain (a copy of
  // an old directory left in a comment, a directory damaged since the index
  // was made) is StaleIndex. It reads the whole central directory once more
  // than Use does (about a third more time to open and read one item of
  // 65,535: docs/performance.md).
  Verify = 3,
};

// What the central header says of an item, checked as a read checks it.
struct ItemInfo {
  uint64_t size = 0;
  uint64_t compressedSize = 0;
  uint32_t crc32 = 0;
  uint16_t method = 0;  // 0 stored, 8 deflated
  bool isDirectory = false;
  int64_t modified = 0;  // seconds since 1970-01-01 00:00 UTC
};

// Why the walk that makes the index leaves an item out, or what is wrong
// with one it keys (ArchiveItem).
enum class ArchiveItemProblem : uint8_t {
  None = 0,
  // No central header where the previous entry ends (or where the directory
  // starts): nothing of this entry is known, and the walk can reach no later
  // one.
  CentralHeaderUnreadable = 1,
  NameCutShort = 2,          // the file ends inside the stored name
  LocalHeaderDisagrees = 3,  // its signature, method (stored or deflated), name length, CRC or sizes differ
  LocalExtraCutShort = 4,    // the file ends inside the local extra field
  // The central header marks a size or offset as held in its Zip64 field,
  // which lacks it.
  Zip64FieldMissing = 5,
  // The local header agrees with the central one but for its name's bytes
  // (their length is the same): the walk that makes the index compares the
  // lengths alone and keys the item (`indexed` stays true), but no read
  // delivers it (Damaged), as trusted readers refuse it.
  LocalNameDiffers = 6,
};

// One entry of the archive's central directory as a fresh walk meets it
// (Package::ListArchive): what its central header says, and the name,
// attribute bits and times the archive API's item record gives for it.
struct ArchiveItem {
  uint64_t position = 0;  // in the central directory, from 0
  // False when the walk, and so the index, leaves the item out; `problem`
  // says why (LocalNameDiffers alone leaves it in). Listed without the local
  // headers, only an entry whose central header or name cannot be read is
  // left out.
  bool indexed = false;
  ArchiveItemProblem problem = ArchiveItemProblem::None;
  std::string storedName;  // the name's bytes as stored (those the file holds)
  // The name as the walk keys it before lower-casing: the first 260 stored
  // bytes read as UTF-8 (ill-formed sequences as U+FFFD), at most 259 units,
  // cut at a NUL, without drive prefix, leading separators or what a ".."
  // step climbs out of. Its ASCII-lower-cased form is the item's key.
  std::u16string name;
  uint64_t size = 0;  // uncompressed
  uint64_t compressedSize = 0;
  uint32_t crc32 = 0;
  uint16_t method = 0;  // 0 stored, 8 deflated
  uint16_t flags = 0;   // the general purpose bits (bit 0: encrypted)
  // Windows attribute bits: 0x01 read-only, 0x02 hidden, 0x04 system, 0x10
  // directory, 0x20 archive; from the attributes a DOS-like host stores, or
  // from a Unix mode.
  uint32_t attributes = 0;
  // The Unix mode (st_mode: type and permission bits) stored by a Unix or
  // macOS host; 0 from other hosts.
  uint32_t unixMode = 0;
  // FILETIME ticks (100 ns since 1601-01-01), UTC: the DOS time read as
  // local time, and, when the local headers are read, those a "UT" block of
  // the local extra field carries. 0 for a DOS time that is no calendar time.
  int64_t modified = 0;
  int64_t accessed = 0;
  int64_t created = 0;
  uint64_t centralHeaderOffset = 0;  // as the archive counts offsets (bytes before the archive left out)
  // The central header's fields as stored (see StoredInfo), and the entry's
  // comment's bytes.
  uint64_t localHeaderOffset = 0;  // as the archive counts offsets
  uint32_t externalAttributes = 0;
  uint16_t versionMadeBy = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  std::string comment;
};

// What a closer look at an entry's headers finds (Package::CheckEntryHeaders):
// what no read refuses but trusted tools report, and why a read refuses an
// entry whose local header names it otherwise.
struct EntryHeaderCheck {
  // Empty when the extra field's blocks (a 2-byte ID, a 2-byte data size,
  // that much data) fill it exactly; else where and how its structure
  // breaks, in English ("block 0x5455 at byte 9 states 13 bytes of data, 4
  // follow").
  std::string centralExtraDamage;
  std::string localExtraDamage;  // of a local header that agrees with the central one (or but for its name)
  bool localNameDiffers = false;  // the local header's name bytes are not the central header's
  std::string localName;          // then those bytes (those the file holds)
};

// What an item's central header stores, as the archive holds it
// (Package::StoredInfoAt, StoredInfoOf): zipfile's ZipInfo. Not checked
// against the local header, as a read checks an item; the views live as
// long as the package (any copy of it or any stream of it).
struct StoredInfo {
  // The name's bytes as stored: UTF-8 where they are well-formed, whether
  // or not the entry's flags say UTF-8 (bit 11). DecodeStoredName gives it
  // as text, as tvhinfo ls shows it.
  std::string_view name;
  std::string_view comment;  // the entry's comment's bytes as stored
  uint64_t size = 0;  // uncompressed
  uint64_t compressedSize = 0;
  uint64_t localHeaderOffset = 0;  // as the archive counts offsets
  uint32_t crc32 = 0;
  // As stored: a DOS-like host's attribute bits in the low byte (0x10
  // directory), a Unix host's mode in the high 16 bits (versionMadeBy >> 8
  // is 3).
  uint32_t externalAttributes = 0;
  uint16_t method = 0;  // 0 stored, 8 deflated, or what the archive says
  uint16_t flags = 0;   // the general purpose bits: 0 encrypted, 3 sizes after the data, 11 UTF-8
  uint16_t versionMadeBy = 0;  // the host in the high byte (0 DOS, 3 Unix), the version in the low
  // The DOS time and date as stored, local time with no zone:
  // hour << 11 | minute << 5 | second / 2, and
  // (year - 1980) << 9 | month << 5 | day.
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
};

// A stored name as text: UTF-8, each byte that is no part of a well-formed
// sequence kept as the lone surrogate U+DC00 + byte (U+DC80 to U+DCFF, as
// Python's "surrogateescape" keeps it), as tvhinfo ls shows names.
TVHMAKER_API std::u16string DecodeStoredName(std::string_view stored);

// Why an open failed, in more words than its result.
struct OpenProblem {
  PackageResult result = PackageResult::Ok;
  int systemError = 0;  // the errno value the system gave, where it said why the file cannot be read
  std::string detail;   // English, without a final full stop
};

// A package's bytes where the caller keeps them (Package::OpenSource): a
// positional reader, as Go's io.ReaderAt, for a package inside another
// package, in an encrypted container or in an engine's virtual file system.
class TVHMAKER_API PackageSource {
 public:
  virtual ~PackageSource();

  // Reads up to `size` bytes at `offset` into `buffer` and sets `delivered`
  // to their count; returns false when the read failed. The package calls
  // it from any thread but one call at a time, never for a byte at or past
  // the size given at open, and asks again for the rest of a read answered
  // with fewer bytes. A read that delivers nothing before that size, more
  // than asked, or throws, is a failed read (ReadFailed).
  virtual bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& delivered) = 0;
};

namespace detail {
class PackageState;
class StreamState;
struct PackageInternals;
struct WindowState;
}  // namespace detail

// Read windows for reading many entries one after another through
// Package::OpenStream(item, stream, &windows): a few buffers of 256 KiB
// that keep what one read of the package file brought in for the reads
// after it, so that where entries lie one after another in the file (as
// writers lay them out), one system call serves many. Used by one thread at
// a time (one each, for threads that read at once); the streams opened
// through it may be read on any thread. Bound to the package it is first
// used with (a use with another package starts over).
class TVHMAKER_API ReadWindows {
 public:
  ReadWindows();
  ~ReadWindows();
  ReadWindows(const ReadWindows&) = delete;
  ReadWindows& operator=(const ReadWindows&) = delete;

 private:
  friend class Package;
  std::unique_ptr<detail::WindowState> state_;
};

// Where a seek counts from: the item's start, the stream's position, or the
// item's end (the numbers of C's SEEK_SET, SEEK_CUR and SEEK_END).
enum class SeekOrigin : int32_t {
  Start = 0,
  Current = 1,
  End = 2,
};

// One item read in pieces. Made by Package::OpenStream; keeps its package open.
class TVHMAKER_API ItemStream {
 public:
  ItemStream();
  ~ItemStream();
  ItemStream(ItemStream&&) noexcept;
  ItemStream& operator=(ItemStream&&) noexcept;
  ItemStream(const ItemStream&) = delete;
  ItemStream& operator=(const ItemStream&) = delete;

  bool IsOpen() const;
  // The item's size, the position of the next byte to read, and how many
  // of the item's bytes are still to come from there.
  uint64_t Size() const;
  uint64_t Tell() const;
  uint64_t Remaining() const;

  // Writes the next min(size, Remaining()) bytes to `buffer` and sets
  // `delivered` to their count; 0 with Ok at the end of the item. The call
  // that delivers the last byte also checks the CRC-32 and that the data
  // ends there: when it answers Damaged, the bytes it wrote are not the
  // item's, so a caller that holds back the last piece never passes on a
  // damaged item. After any result but Ok `delivered` is 0 and every later
  // call gives the same result. InvalidArgument on a closed stream, or a
  // null buffer with a size above 0.
  PackageResult Read(void* buffer, size_t size, size_t& delivered);

  // Moves the next read to `offset` bytes from `origin` and sets `position`
  // to the new place. A place past the item's end is taken as its end (as
  // zipfile's seek takes it); one before its start gives InvalidArgument
  // and nothing moves. Nothing is read here: the next Read goes to the
  // place, a stored item's directly, a deflated item's by decoding forward
  // from where its decoder stands or from the nearest point the stream
  // kept on the way (up to 64 of them, about 40 KiB each, once the stream
  // has seeked), or from the start. A stream whose Read failed gives the
  // same result again.
  //
  // What a seeking reader is guaranteed: every byte Read gives is the
  // item's byte at that place, and the bytes of a deflated item are always
  // decoded from its start (a kept point carries the CRC-32 of what came
  // before it), so the check at its end still covers the whole item. A
  // stored item's bytes are read where they lie: the CRC-32 is checked when
  // reads have covered every byte from the start to the end; a read that
  // reaches the end past bytes never read is not checked (zipfile's seek
  // drops its check the same way).
  PackageResult Seek(int64_t offset, SeekOrigin origin, uint64_t& position);

  // Releases the stream (and, if it was the last user, the package).
  void Close();

 private:
  friend class Package;
  friend struct detail::PackageInternals;
  std::shared_ptr<const detail::PackageState> package_;
  std::unique_ptr<detail::StreamState> state_;
};

class TVHMAKER_API Package {
 public:
  // A closed package: every read gives InvalidArgument.
  Package();
  ~Package();
  Package(const Package&);
  Package& operator=(const Package&);
  Package(Package&&) noexcept;
  Package& operator=(Package&&) noexcept;

  // Opens the package at `path`: UTF-8 text (on POSIX any bytes, as the
  // programs take their arguments; a null pointer gives InvalidArgument),
  // or a std::filesystem::path. On Ok `package` holds it; otherwise
  // `package` is closed and `problem`, when given, says why. Under
  // IndexPolicy::Rebuild an archive whose values an index cannot hold (an
  // item larger than 2 GiB - 1 bytes, a central header past 4 GiB) opens
  // by walking, no index is written, and the problem's detail says why;
  // on every other Ok it is empty.
  static PackageResult Open(std::string_view path, IndexPolicy policy, Package& package,
                            OpenProblem* problem = nullptr);
  static PackageResult Open(const char* path, IndexPolicy policy, Package& package, OpenProblem* problem = nullptr);
  template <typename Path, typename = std::enable_if_t<std::is_same_v<Path, std::filesystem::path>>>
  static PackageResult Open(const Path& path, IndexPolicy policy, Package& package, OpenProblem* problem = nullptr) {
    return OpenFileSystemPath(path, policy, false, package, problem);
  }

  // Opens the package at `path` to be listed: only its end record is read
  // (the index beside it is neither read nor written), so that ListArchive
  // and ArchiveEntryCount cost the open nothing more. The entries by key,
  // which Count, Name, Key, Contains, Stat, Read and OpenStream by name
  // need, come from a walk of the archive as IndexPolicy::Ignore makes it
  // at open, made by the first call that needs them (once, whichever thread
  // comes first; others wait for it). When that walk fails, Count() is 0
  // and every look-up by name gives ReadFailed. The path as for Open.
  static PackageResult OpenToList(std::string_view path, Package& package, OpenProblem* problem = nullptr);
  static PackageResult OpenToList(const char* path, Package& package, OpenProblem* problem = nullptr);
  template <typename Path, typename = std::enable_if_t<std::is_same_v<Path, std::filesystem::path>>>
  static PackageResult OpenToList(const Path& path, Package& package, OpenProblem* problem = nullptr) {
    return OpenFileSystemPath(path, IndexPolicy::Ignore, true, package, problem);
  }

  // Opens a package held in memory: `data` must stay alive and unchanged
  // while the package (or a stream of it) is open. There is no index: the
  // archive is walked; IndexPolicy::Rebuild gives InvalidArgument.
  static PackageResult OpenMemory(const void* data, size_t size, IndexPolicy policy, Package& package,
                                  OpenProblem* problem = nullptr);

  // Opens a package of `size` bytes that `source` reads, which the package
  // keeps (and so do its copies and streams) until the last of them is
  // closed. There is no index: the archive is walked; IndexPolicy::Rebuild
  // gives InvalidArgument. Checks, threads and lifetimes are a file's: any
  // number of threads may read the package at once, their reads of the
  // source taking turns. A null `source` gives InvalidArgument.
  static PackageResult OpenSource(std::shared_ptr<PackageSource> source, uint64_t size, IndexPolicy policy,
                                  Package& package, OpenProblem* problem = nullptr);

  bool IsOpen() const;
  // This handle lets go of the package; copies and streams keep it open.
  void Close();

  // True when the entries came from the index file rather than a walk.
  bool FromIndex() const;

  // The number of items (distinct keys), and the key of item `i` (0 to
  // Count() - 1) in the index's order (the central directory's order for a
  // walk): UTF-8 and UTF-16. Empty past the end.
  size_t Count() const;
  std::string_view Name(size_t i) const;
  std::u16string_view Key(size_t i) const;

  // True when some item answers to `name` (found as Read finds it).
  bool Contains(std::string_view name) const;
  bool Contains(std::u16string_view name) const;

  // The item's information, checked against the archive as a read checks
  // it, without reading its data. `info` is written only on Ok.
  PackageResult Stat(std::string_view name, ItemInfo& info) const;
  PackageResult Stat(std::u16string_view name, ItemInfo& info) const;

  // The whole item. `bytes` receives it on Ok and is left as it was
  // otherwise. Nothing beyond the item's size is allocated, nor beyond what
  // its compressed bytes can decode to.
  PackageResult Read(std::string_view name, std::vector<unsigned char>& bytes) const;
  PackageResult Read(std::u16string_view name, std::vector<unsigned char>& bytes) const;

  // The whole item into `buffer`: `size` receives the item's size whenever
  // it is known (on Ok and on BufferTooSmall, when nothing is written); for
  // an item larger than size_t counts, BufferTooSmall with SIZE_MAX.
  PackageResult Read(std::string_view name, void* buffer, size_t capacity, size_t& size) const;
  PackageResult Read(std::u16string_view name, void* buffer, size_t capacity, size_t& size) const;

  // Checks the item as Read does and opens `stream` on its data.
  PackageResult OpenStream(std::string_view name, ItemStream& stream) const;
  PackageResult OpenStream(std::u16string_view name, ItemStream& stream) const;

  // What the central header of item `i` (as Name(i) counts) or of the item
  // that answers to `name` (found as Read finds it) stores: its name as the
  // archive stores it, comment, DOS time, attributes and sizes (see
  // StoredInfo). The first call reads the whole central directory once and
  // keeps what it stores for the package's life (after an open from the
  // index too, which does not read it); a failed read is tried again by the
  // next call. NotFound past the end or for no such item; StaleIndex when
  // the central header at an entry of the index is not the item's;
  // ReadFailed; OutOfMemory; InvalidArgument on a closed package.
  PackageResult StoredInfoAt(size_t i, StoredInfo& info) const;
  PackageResult StoredInfoOf(std::string_view name, StoredInfo& info) const;
  PackageResult StoredInfoOf(std::u16string_view name, StoredInfo& info) const;

  // The number of entries the archive's end records give (the Zip64 end
  // record's where there is one): the positions ListArchive visits. Count()
  // is smaller where the walk leaves items out or one key names several.
  uint64_t ArchiveEntryCount() const;

  // Walks the archive's central directory afresh, whatever the index says,
  // and calls visit(item) for each entry in directory order, positions 0 to
  // ArchiveEntryCount() - 1, or up to the first whose central header cannot
  // be read (CentralHeaderUnreadable: no later entry can be reached, and the
  // walk ends after it); a visit that returns false ends the walk (Ok).
  // `item` is valid during the call only. Sizes and offsets are 64-bit, with
  // each entry's Zip64 values.
  //
  // With `localHeaders` each item's local header is checked and its local
  // extra field read as the walk that makes the index does: `indexed` is
  // then exactly whether that walk keys the item (for an archive whose
  // values the index can hold), and the values are those of the archive
  // API's item record. Without, only the central directory
  // is read, front to back: a fast listing of names and sizes whose
  // `indexed` leaves the local headers unchecked and whose times come from
  // the DOS time alone.
  //
  // ReadFailed when a read of the file fails (the walk stops: an item is
  // never left out for it), InvalidArgument on a closed package or an empty
  // `visit`, OutOfMemory; an exception that `visit` throws passes through.
  // Nothing outside the call is written, so threads may list at once.
  PackageResult ListArchive(const std::function<bool(const ArchiveItem&)>& visit, bool localHeaders = true) const;

  // Opens `stream` on the data of an entry that ListArchive gave for this
  // package, reached by its central header offset: every entry reads this
  // way, those that no name reaches included (an item whose key a later
  // item's name takes). The checks are a named read's, and a stream's
  // reads check the data as ever. StaleIndex when the central header there
  // is no longer the entry's (the file changed since it was listed);
  // UnsupportedMethod, Encrypted; Damaged when the entry's central header or
  // name could not be read, its local header disagrees with its central
  // header, or its data runs past the end of the file; ReadFailed. With
  // `windows` the entry is read through them (the stream keeps what it
  // needs of them alive).
  PackageResult OpenStream(const ArchiveItem& item, ItemStream& stream, ReadWindows* windows = nullptr) const;

  // Looks closer at the headers of an entry that ListArchive gave for this
  // package, reached as OpenStream(item) reaches it (the same `windows`
  // serve both): the block structure of its central extra field, and, when
  // its local header agrees with the central one but perhaps for its name,
  // of its local extra field and whether the names' bytes agree. Ok with
  // `found` filled; StaleIndex and Damaged as OpenStream(item) says them for
  // the central header (the local header's own disagreement is left to the
  // read); ReadFailed; OutOfMemory.
  PackageResult CheckEntryHeaders(const ArchiveItem& item, EntryHeaderCheck& found, ReadWindows* windows = nullptr) const;

 private:
  friend struct detail::PackageInternals;
  // Both opens of a std::filesystem::path (a template each, so that a
  // string converts to std::string_view alone).
  static PackageResult OpenFileSystemPath(const std::filesystem::path& path, IndexPolicy policy, bool toList,
                                          Package& package, OpenProblem* problem);

  std::shared_ptr<const detail::PackageState> state_;
};

}  // namespace morvanelib
