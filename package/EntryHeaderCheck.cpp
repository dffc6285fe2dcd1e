// Package::CheckEntryHeaders: what a read of an entry does not refuse but trusted
// tools report (extra fields whose blocks do not fill them, as unzip -t's
// "bad extra-field entry"), and why a read refuses an entry whose local
// header names it otherwise, for tvhinfo test.
#include <cstdio>
#include <string>
#include <vector>

#include "index/ItemAccess.h"
#include "package/PackageState.h"
#include "package/Results.h"
#include "zip/ExtraField.h"
#include "zip/ItemData.h"
#include "zip/ZipFormat.h"

namespace morvanelib::detail {
namespace {

// Where and how the blocks of an extra field fail to fill it, or nothing.
std::string ExtraFieldDamage(const std::vector<unsigned char>& extra) {
  const ExtraFieldBreak found = FindExtraFieldBreak(extra.data(), extra.size());
  if (!found.found) return {};
  if (found.cutHeader) {
    return std::to_string(found.left) + (found.left == 1 ? " byte" : " bytes") + " at byte " +
           std::to_string(found.at) + " that are no whole block header";
  }
  char id[8];
  std::snprintf(id, sizeof id, "0x%04x", static_cast<unsigned>(found.id));
  return "block " + std::string(id) + " at byte " + std::to_string(found.at) + " states " +
         std::to_string(found.stated) + " bytes of data, " + std::to_string(found.left) + " follow";
}

}  // namespace

PackageResult PackageState::CheckListedItemHeaders(const ArchiveItem& item, const platform::RandomAccessFile& file,
                                              EntryHeaderCheck& found) const {
  // The central header as OpenListedItem finds it.
  std::u16string key;
  ItemLocation entry;
  if (!ListedEntry(item, key, entry)) return PackageResult::Damaged;
  ItemCentralHeader central;
  const ReadResult header = FindCentralHeader(file, archive_, entry, key, central);
  if (header != ReadResult::Ok) return PackageResultOf(header, EntrySource::Listing);

  // Its extra field follows the whole name; as far as the file holds it.
  std::vector<unsigned char> extra(central.info.extraLength);
  size_t got = 0;
  if (!extra.empty() &&
      !file.ReadAt(central.position + zipformat::kCentralHeaderSize + central.info.nameLength, extra.data(),
                   extra.size(), got)) {
    return PackageResult::ReadFailed;
  }
  extra.resize(got);
  found.centralExtraDamage = ExtraFieldDamage(extra);

  ItemDataReader local(file, central);
  const ReadResult checked = local.CheckLocalHeader(archive_.prependedBytes + central.values.localHeaderOffset, false);
  if (checked == ReadResult::ReadFailed) return PackageResult::ReadFailed;
  if (checked != ReadResult::Ok && checked != ReadResult::NamesDiffer) return PackageResult::Ok;
  if (local.ReadLocalExtra(extra) != ReadResult::Ok) return PackageResult::ReadFailed;
  found.localExtraDamage = ExtraFieldDamage(extra);
  if (checked == ReadResult::NamesDiffer) {
    std::vector<unsigned char> name;
    if (local.ReadLocalName(name) != ReadResult::Ok) return PackageResult::ReadFailed;
    found.localNameDiffers = true;
    found.localName.assign(name.begin(), name.end());
  }
  return PackageResult::Ok;
}

}  // namespace morvanelib::detail
