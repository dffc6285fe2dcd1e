/*
 * Checks index entries against the archive before any of their bytes are trusted.
 * FindCentralHeader is the base check shared by every path here: the entry's position fits, a
 * header is read at its offset plus the prepended bytes, and its size and walked key match.
 * ReadItemHeader adds directory containment and the whole-name match. OpenItemData adds method,
 * encryption, local-header and data checks, and hands a reader over only when all pass.
 * CheckIndexFits applies the per-entry fit and the chain check to a loaded map, then checks the
 * two directory ends.
 */
#include "index/ItemAccess.h"

#include <optional>
#include <string>

#include "index/ChainCheck.h"
#include "index/ItemKey.h"
#include "platform/Text.h"
#include "zip/ZipDirectory.h"
#include "zip/ZipFormat.h"

namespace morvanelib {

// Ties the local header length to the format's, so fit checks and name positions agree.
static_assert(kCentralHeaderBytes == zipformat::kCentralHeaderSize);

namespace {

// The stored name of `header`, read at file position `position`, taken whole
// against `whole`. Only a name that fills what the walk reads has more.
ReadResult MatchWholeName(const platform::RandomAccessFile& file, uint64_t position, const ItemCentralHeader& header,
                          const WholeName& whole) {
  const uint32_t length = header.info.nameLength;
  // A name shorter than what the walk reads lies wholly in header.name.
  if (length < kItemNameSize) {
    return whole.Matches(WholeStoredKey(std::string_view(reinterpret_cast<const char*>(header.name), length)))
               ? ReadResult::Ok
               : ReadResult::NotFound;
  }
  // The caller found the name inside the directory: this many bytes are there.
  std::string stored(length, '\0');
  size_t got = 0;
  if (!file.ReadAt(position + kCentralHeaderBytes, stored.data(), stored.size(), got)) return ReadResult::ReadFailed;
  // A short read means the file no longer holds what its directory promised.
  if (got != stored.size()) return ReadResult::Stale;
  return whole.Matches(WholeStoredKey(stored)) ? ReadResult::Ok : ReadResult::NotFound;
}

}  // namespace

ReadResult FindCentralHeader(const platform::RandomAccessFile& file, const EndRecord& archive,
                             const ItemLocation& entry, std::u16string_view key, ItemCentralHeader& header) {
  // Checked before reading, so an offset outside the directory never leads to a read.
  if (!EntryFitsArchive(entry, archive)) return ReadResult::Stale;
  const ReadResult read = ReadItemCentralHeader(file, entry.centralHeaderOffset + archive.prependedBytes, header);
  if (read != ReadResult::Ok) return read;
  // Both the size and the lower-cased walked key must match; either alone could belong to another
  // item.
  if (header.values.uncompressedSize != entry.uncompressedSize || WalkedKey(header.name) != key) {
    return ReadResult::Stale;
  }
  return ReadResult::Ok;
}

ReadResult ReadItemHeader(const platform::RandomAccessFile& file, const EndRecord& archive, const ItemLocation& entry,
                          std::u16string_view key, const WholeName* whole, ItemCentralHeader& header) {
  const ReadResult found = FindCentralHeader(file, archive, entry, key, header);
  if (found != ReadResult::Ok) return found;
  // Only now is the full header length, with its variable parts, held to the directory.
  if (!archive.DirectoryHolds(entry.centralHeaderOffset, CentralHeaderLength(header.info))) return ReadResult::Stale;
  const uint64_t position = entry.centralHeaderOffset + archive.prependedBytes;
  return whole != nullptr ? MatchWholeName(file, position, header, *whole) : ReadResult::Ok;
}

ReadResult OpenItemData(const platform::RandomAccessFile& file, const EndRecord& archive, const ItemLocation& entry,
                        std::u16string_view key, const WholeName* whole, ItemCentralHeader& central,
                        std::unique_ptr<ItemDataReader>& data, bool withData) {
  // Cleared first, so every failure leaves no reader behind.
  data.reset();
  ItemCentralHeader header;
  const ReadResult checked = ReadItemHeader(file, archive, entry, key, whole, header);
  if (checked != ReadResult::Ok) return checked;
  // A zip64 field the header needs but lacks makes the item damaged rather than stale.
  if (header.zip64FieldMissing) return ReadResult::Damaged;
  // The central header is the item's own: what it says of the item is
  // reported as such before the local header is compared with it.
  const uint32_t method = header.info.compressionMethod;
  if (method != zipformat::kMethodStored && method != zipformat::kMethodDeflated) return ReadResult::UnsupportedMethod;
  if ((header.info.generalFlags & zipformat::kFlagEncrypted) != 0) return ReadResult::Encrypted;
  auto reader = std::make_unique<ItemDataReader>(file, header);
  const ReadResult local = reader->CheckLocalHeader(header.values.localHeaderOffset + archive.prependedBytes, withData);
  if (local != ReadResult::Ok) return local;
  // Any problem the reader's own check finds is reported as Damaged, whatever result it gave.
  if (reader->Check() != ReadResult::Ok) return ReadResult::Damaged;
  if (reader->Size() == 0) {
    size_t delivered = 0;
    const ReadResult empty = reader->Read(nullptr, 0, delivered);
    if (empty != ReadResult::Ok) return empty;
  }
  // Outputs are written only after every check has passed.
  central = header;
  data = std::move(reader);
  return ReadResult::Ok;
}

ReadResult CheckDirectoryEnds(const platform::RandomAccessFile& file, const EndRecord& archive,
                              const std::vector<KeyedEntry>& ends, std::u16string& missed) {
  for (const KeyedEntry& end : ends) {
    ItemCentralHeader header;
    const ReadResult found = FindCentralHeader(file, archive, end.value, end.key, header);
    // Only Stale names the entry; ReadFailed leaves `missed` untouched.
    if (found == ReadResult::Stale) missed = end.key;
    if (found != ReadResult::Ok) return found;
  }
  return ReadResult::Ok;
}

ReadResult CheckIndexFits(const platform::RandomAccessFile& file, const EndRecord& archive,
                          const platform::NameMap<ZIPENTRYSMALL>& entries) {
  using Entry = platform::NameMap<ZIPENTRYSMALL>::Entry;
  DirectoryEndsFinder<const Entry*> finder;
  ChainCheck<const Entry*> chain(file, archive);
  for (const Entry& entry : entries) {
    // The first entry that misfits ends the check, before the chain reads anything for it.
    if (!EntryFitsArchive(LocationOf(entry.value), archive)) return ReadResult::Stale;
    const ReadResult followed = chain.Note(entry.value.centralHeaderOffset, &entry);
    if (followed != ReadResult::Ok) return followed;
    if (chain.Missed()) return ReadResult::Stale;
    finder.Note(entry.value.centralHeaderOffset, &entry);
  }
  std::optional<const Entry*> missed;
  // The chain may find its miss only once every entry is noted.
  const ReadResult followed = chain.Finish(missed);
  if (followed != ReadResult::Ok) return followed;
  if (missed) return ReadResult::Stale;
  std::vector<KeyedEntry> ends;
  if (finder.Any()) {
    for (const Entry* end : {finder.First(), finder.Last()}) {
      // With one entry, or every offset equal, First and Last are the same pointer, so the second
      // pass stops and one read is made.
      if (!ends.empty() && end == finder.First()) break;  // one entry is both
      // A loaded key stands as the index file holds it; the save lower-cases it.
      KeyedEntry keyed{std::u16string(end->key), LocationOf(end->value)};
      platform::AsciiLowerCase(keyed.key);
      ends.push_back(std::move(keyed));
    }
  }
  // The missed key is not needed here; only the result is returned.
  std::u16string missedKey;
  return CheckDirectoryEnds(file, archive, ends, missedKey);
}

}  // namespace morvanelib
