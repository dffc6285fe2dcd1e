/*
 * Opens packages for tvhinfo's commands and turns the library's results into messages and exit
 * codes. OpenPackage tries the ZIP route first and falls back to loading an item table only when
 * the file was read but is no readable ZIP archive; it then checks whether the file is an index,
 * so that a failure can point at the index command. DescribeEntryFailure and EntryFailureExit each
 * map a PackageResult on their own, one to words and one to an exit code. WalkPackage lists the
 * archive once to build the key-to-entry map, and a second time only when some key repeats, to
 * find the items that were shadowed.
 */
#include "app/TvhInfoArchive.h"

#include <new>

#include "app/TvhInfoExit.h"
#include "app/TvhInfoIndexScan.h"
#include "app/TvhInfoText.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace tvhinfo {

using morvanelib::ArchiveItem;
using morvanelib::PackageResult;

namespace {

// Starts with "; " because it is appended after a cause that is already stated.
std::string IndexHintText(std::string_view shownPath) {
  return "; it reads as an index file: tvhinfo index " + std::string(shownPath) + " lists it";
}

}  // namespace

std::string OpenedPackage::Failure(std::string_view shownPath, bool namingTheTable) const {
  std::string message = "cannot read " + std::string(shownPath) + ": " + zipProblem.detail;
  // The item-table result appears only when that route was tried and the caller asked for it; it
  // is shown as 32-bit hex, so a negative code prints as its two's-complement bits.
  if (tableResult && namingTheTable) message += "; nor is it an item-table package (" + Hex32(static_cast<uint32_t>(*tableResult)) + ")";
  if (looksLikeIndex) message += IndexHintText(shownPath);
  return message;
}

namespace {

// An index file reads to its end, record by record, and holds one at least;
// a text or any other file stops at its first bytes, whose length runs past
// the end of the file.
bool ReadsAsIndexFile(const std::u16string& path) {
  // A null reader means the file cannot be opened, which counts as not an index.
  const std::unique_ptr<morvanelib::platform::FileReader> file =
      morvanelib::platform::SystemFileSystem().OpenReader(path);
  if (!file) return false;
  // A read error while scanning answers false rather than propagating, so a hint can never make a
  // failure report fail.
  try {
    IndexScanner scanner(*file);
    IndexRecord record;
    bool any = false;
    while (scanner.Next(record)) any = true;
    // An empty file yields no records, so `any` stays false; a file whose first length runs past
    // its end leaves the scan damaged, so it fails as well.
    return any && !scanner.End().Damaged();
  } catch (const morvanelib::platform::FileError&) {
    return false;
  }
}

}  // namespace

std::string IndexFileHint(const std::u16string& path, std::string_view shownPath) {
  return ReadsAsIndexFile(path) ? IndexHintText(shownPath) : std::string();
}

OpenedPackage OpenPackage(const std::u16string& path, bool tableToo) {
  OpenedPackage opened;
  // The commands list the archive afresh and take nothing from entries an
  // open would make (from the index or a walk): the end record is all the
  // open reads. Nothing is written.
  const PackageResult result =
      morvanelib::Package::OpenToList(morvanelib::platform::PathToBytes(path), opened.zip, &opened.zipProblem);
  // On success the ZIP is open and `table` and `tableResult` stay unset.
  if (result == PackageResult::Ok) return opened;
  // Thrown so that ToolMain's handler reports the lack of memory instead of a per-package message.
  if (result == PackageResult::OutOfMemory) throw std::bad_alloc();
  // A file that was read and is no ZIP archive may be an item-table package,
  // or an index file given in the place of its package.
  if (result == PackageResult::NotAPackage || result == PackageResult::Damaged) {
    if (tableToo) {
      auto table = std::make_unique<morvanelib::LibArchive>(path.c_str());
      opened.tableResult = table->LoadItemTable();
      // The table is kept only when it loads; otherwise `tableResult` keeps the code so that
      // Failure can name it.
      if (*opened.tableResult == morvanelib::kResultOk) opened.table = std::move(table);
    }
    // A loaded item table rules out the index hint. With `tableToo` false, `table` stays null, so
    // the index check still runs.
    opened.looksLikeIndex = !opened.table && ReadsAsIndexFile(path);
  }
  return opened;
}

bool OpenForItemData(const std::u16string& path, const char* verb, Report& report, OpenedPackage& opened) {
  opened = OpenPackage(path);
  if (opened.zip.IsOpen()) return true;
  // The verb shapes the message only in the item-table case; every other failure uses the shared
  // wording from Failure.
  ReportFailure(report, "package", path, [&](std::string_view shown) {
    return opened.table ? "cannot " + std::string(verb) + " " + std::string(shown) +
                              ": an item-table package holds no item data (tvhinfo items lists its items)"
                        : opened.Failure(shown);
  });
  return false;
}

std::string NotAnIndexFile(const std::u16string& path, std::string_view shownPath) {
  const std::string shown(shownPath);
  morvanelib::Package zip;
  // ZIP is tested before the item table, so a file that reads both ways is described as a ZIP
  // archive.
  if (morvanelib::Package::OpenToList(morvanelib::platform::PathToBytes(path), zip) == PackageResult::Ok) {
    return shown + " is a ZIP archive, not an index file; tvhinfo ls " + shown + " lists its items, tvhinfo verify " +
           shown + " compares it with its index";
  }
  morvanelib::LibArchive table(path.c_str());
  if (table.LoadItemTable() == morvanelib::kResultOk) {
    return shown + " is an item-table package, not an index file; tvhinfo items " + shown + " lists its items";
  }
  // An empty result leaves the caller to word its own failure.
  return {};
}

bool EndsTheDirectory(const ArchiveItem& item) {
  return item.problem == morvanelib::ArchiveItemProblem::CentralHeaderUnreadable ||
         item.problem == morvanelib::ArchiveItemProblem::NameCutShort;
}

std::string DirectoryDamage(const ArchiveItem& item, uint64_t count) {
  std::string why = "the central directory is damaged: entry " + std::to_string(item.position) + " of " +
                    std::to_string(count) + " cannot be read (";
  if (item.problem == morvanelib::ArchiveItemProblem::NameCutShort) {
    why += "its name runs past the end of the file";
  } else {
    // Position 0 means the first central header was missing; any later position means the header
    // after the previous entry was missing.
    why += item.position == 0 ? "no central header where the directory starts"
                              : "no central header where the entry before it ends";
  }
  return why + ")";
}

EntryFailureWords DescribeEntryFailure(const ArchiveItem& item, PackageResult result, bool whileReading) {
  switch (result) {
    case PackageResult::Damaged:
      // A missing Zip64 field counts as header damage whether or not the data was being read.
      if (item.problem == morvanelib::ArchiveItemProblem::Zip64FieldMissing) {
        return {"headers-damaged", "damaged: its central header marks a size or offset as held in a Zip64 field "
                                   "that lacks it"};
      }
      // For other damage, `whileReading` decides the wording: a CRC or size failure during the
      // read, or a header mismatch found when opening.
      return whileReading ? EntryFailureWords{"data-damaged", "damaged: its data fails its CRC-32 or size check"}
                          : EntryFailureWords{"headers-damaged",
                                              "damaged: its local header disagrees with its central header, or its "
                                              "data runs past the end of the file"};
    case PackageResult::Encrypted:
      return {"encrypted", "encrypted"};
    case PackageResult::UnsupportedMethod:
      return {"unsupported-method",
              "compressed with method " + std::to_string(item.method) + ", neither stored nor deflated"};
    case PackageResult::StaleIndex:
      return {"changed", "its central header changed while the package was read"};
    case PackageResult::OutOfMemory:
      return {"out-of-memory", "too large to read: out of memory"};
    case PackageResult::InternalError:
      return {"internal-error", morvanelib::PackageResultText(result)};
    case PackageResult::ReadFailed:
    case PackageResult::Ok:
    case PackageResult::NotFound:
    case PackageResult::NotAPackage:
    case PackageResult::InvalidArgument:
    case PackageResult::BufferTooSmall:
    case PackageResult::WriteFailed:
      // These results have no wording of their own and fall through to "unreadable" with the
      // library's text.
      break;
  }
  return {"unreadable", morvanelib::PackageResultText(result)};
}

// For example, Encrypted gives a warning (1), StaleIndex gives damage (2), and NotFound gives no
// match (11); every result listed without a return also counts as damage.
int EntryFailureExit(PackageResult result) {
  switch (result) {
    case PackageResult::Ok:
      return kExitOk;
    case PackageResult::Encrypted:
    case PackageResult::UnsupportedMethod:
      return kExitWarning;
    case PackageResult::OutOfMemory:
      return kExitOutOfMemory;
    case PackageResult::ReadFailed:
      return kExitCannotRead;
    case PackageResult::NotFound:
      return kExitNoMatch;
    case PackageResult::WriteFailed:
      return kExitWriteFailed;
    case PackageResult::Damaged:
    case PackageResult::StaleIndex:  // the entry changed under the read
    case PackageResult::NotAPackage:
    case PackageResult::InvalidArgument:
    case PackageResult::BufferTooSmall:
    case PackageResult::InternalError:
      break;
  }
  return kExitDamaged;
}

namespace {

// Writes the lower-cased name into the caller's buffer and returns a view of it, so the view is
// valid only until `key` changes again.
std::u16string_view KeyOf(const ArchiveItem& item, std::u16string& key) {
  key = item.name;
  morvanelib::platform::AsciiLowerCase(key);
  return key;
}

}  // namespace

PackageResult WalkPackage(const morvanelib::Package& package, PackageWalk& walk) {
  // Reset so that nothing from an earlier walk carries into this one.
  walk = PackageWalk();
  // Keys met more than once; once the names are picked out, each one's
  // group in `groups`, counted from 1.
  morvanelib::platform::NameMap<uint32_t> repeated;
  std::u16string key;
  PackageResult result = package.ListArchive([&](const ArchiveItem& item) {
    // Items the index leaves out are skipped in both passes.
    if (!item.indexed) return true;
    KeyOf(item, key);
    // The index holds 32-bit values: an item it cannot hold gets no entry,
    // and the walk says so.
    const std::optional<morvanelib::ZIPENTRYSMALL> entry = morvanelib::IndexEntryOf(
        {static_cast<int64_t>(item.position), item.size, item.centralHeaderOffset});
    if (!entry) {
      if (walk.unfit.empty()) {
        walk.unfit = "its item " + morvanelib::platform::Utf16ToUtf8(key) +
                     (item.size > INT32_MAX ? " is larger than 2 GiB - 1 bytes" : " has its central header past 4 GiB");
      }
      return true;
    }
    // A key already present marks a repeat, with group 0 meaning no group has been made for it
    // yet.
    if (walk.entries.Find(key)) repeated[key] = 0;
    walk.entries[key] = *entry;
    return true;
  });
  if (result == PackageResult::OutOfMemory) throw std::bad_alloc();
  // With no repeated key one pass suffices, and `shadowed` stays empty.
  if (result != PackageResult::Ok || repeated.Count() == 0) return result;

  std::vector<std::u16string> groupKeys;
  std::vector<std::vector<WalkedItem>> groups;
  result = package.ListArchive([&](const ArchiveItem& item) {
    if (!item.indexed || !repeated.Find(KeyOf(item, key))) return true;
    uint32_t& group = repeated[key];
    if (group == 0) {
      groupKeys.push_back(key);
      groups.emplace_back();
      // Groups are numbered from 1 so that 0 can stay free for "not made yet". Example: items 2, 5
      // and 9 sharing one key form group 1 as [2, 5, 9].
      group = static_cast<uint32_t>(groups.size());
    }
    groups[group - 1].push_back(WalkedItem{item.position, item.name, item.storedName});
    return true;
  });
  if (result == PackageResult::OutOfMemory) throw std::bad_alloc();
  if (result != PackageResult::Ok) return result;
  // Groups are made in the order of their first items, which is the order
  // of their keys in the entries.
  for (size_t g = 0; g < groups.size(); ++g) {
    const std::vector<WalkedItem>& items = groups[g];
    for (size_t i = 0; i + 1 < items.size(); ++i) {
      // Every item except the last in its group is shadowed and paired with that last item: for
      // [2, 5, 9] the pairs are (2 kept by 9) and (5 kept by 9).
      walk.shadowed.push_back(ShadowedItem{groupKeys[g], items[i], items.back()});
    }
  }
  return PackageResult::Ok;
}

}  // namespace tvhinfo
