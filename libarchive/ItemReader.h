// Reading the items of a ZIP theme package by name, through its index.
//
// The index file is trusted by LibArchive; the reader is not. Before it
// returns any byte of an item it checks, at the central header offset the
// entry records (plus any bytes prepended to the archive), that a central
// header starts there, that its name, converted and cleaned as the walk does
// and lower-cased, is the entry's key, that its uncompressed size is the
// entry's, and that the local header agrees with it as the walk requires. An
// entry that fails any of this gives kItemStaleIndex, never the bytes of
// another item. Item data is stored or deflated; what is returned is never
// longer than the central header's size and always passed its CRC-32.
//
//   morvanelib::LibArchive archive(u"themes/blue.zip");
//   if (archive.OpenToRead() == morvanelib::kResultOk) {
//     morvanelib::ItemReader items(archive);
//     std::vector<unsigned char> bytes;
//     if (items.Read(u"Images/Background.png", bytes) == morvanelib::kItemOk) { ... }
//   }
//
// Threads: Read and OpenStream may be called from several threads at once
// on one reader (each read has its own file position and decoder); a stream
// belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libarchive/ItemAccess.h"
#include "libarchive/LibArchive.h"
#include "libarchive/ZipEntry.h"
#include "platform/NameMap.h"
#include "platform/RandomAccessFile.h"

namespace morvanelib {

// A short English text for a result, without a final full stop.
const char* ItemResultText(int32_t result);

class ItemDataReader;

// One item read in pieces, for items too large to hold at once. Made by
// ItemReader::OpenStream; the reader must outlive it.
class ItemStream {
 public:
  ItemStream();
  ~ItemStream();
  ItemStream(ItemStream&&) noexcept;
  ItemStream& operator=(ItemStream&&) noexcept;

  bool IsOpen() const { return data_ != nullptr; }
  // The item's uncompressed size, and how many of its bytes are still to come.
  uint64_t Size() const;
  uint64_t Remaining() const;

  // Writes the next min(size, Remaining()) bytes of the item to `buffer`
  // and sets `delivered` to their count. The call that delivers the last
  // byte also checks the CRC-32 and that the data ends exactly there (an
  // empty item was checked whole by OpenStream); when it answers kItemDamaged the
  // bytes it wrote are not the item's, so a caller that holds back the
  // last piece never passes on a damaged item. On any result other than
  // kItemOk `delivered` is 0 and every later call gives the same result.
  int32_t Read(void* buffer, size_t size, size_t& delivered);

 private:
  friend class ItemReader;
  std::unique_ptr<ItemDataReader> data_;
  int32_t failed_ = kItemOk;
};

class ItemReader {
 public:
  // Reads the items of `archive`, which OpenToRead (or Open on the ZIP
  // route) has opened: it must outlive the reader, and its entries must not
  // change while the reader is in use. Opens the package file once more
  // for positional reads of its own.
  explicit ItemReader(const LibArchive& archive);
  // The same over a file that is already open (tests, archives in memory).
  ItemReader(const LibArchive& archive, std::unique_ptr<platform::RandomAccessFile> file);
  ~ItemReader();
  ItemReader(const ItemReader&) = delete;
  ItemReader& operator=(const ItemReader&) = delete;

  // kItemOk, or kItemReadFailed when the archive is not open on the ZIP
  // route or its file could not be opened again: every read then gives
  // that result.
  int32_t Status() const;

  // The entry under which `name` stands, or null. `name` is looked up as the
  // index stores names: as given, ASCII-lower-cased; failing that, converted
  // and cleaned as the walk converts the names an archive stores (so the
  // name may be given as it stands in the archive, in any ASCII case).
  const ZIPENTRYSMALL* Find(std::u16string_view name) const;

  // The whole item. `bytes` receives it on kItemOk and is left as it was
  // otherwise. Nothing beyond the item's size is allocated, nor beyond what
  // its compressed bytes in the file can decode to.
  int32_t Read(std::u16string_view name, std::vector<unsigned char>& bytes) const;

  // Checks the item as Read does and opens `stream` on its data. kItemOk,
  // or the result Read would give before reading data, or for an empty
  // item the result of reading it (the stream is then closed).
  int32_t OpenStream(std::u16string_view name, ItemStream& stream) const;

 private:
  const ZIPENTRYSMALL* FindEntry(std::u16string_view name, std::u16string& key) const;

  const platform::NameMap<ZIPENTRYSMALL>& entries_;
  EndRecord archive_;
  std::unique_ptr<platform::RandomAccessFile> file_;
};

}  // namespace morvanelib
