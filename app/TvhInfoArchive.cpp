#include "app/TvhInfoArchive.h"

#include <new>

#include "app/TvhInfoText.h"
#include "platform/Text.h"

namespace tvhinfo {

using morvanelib::ArchiveItem;
using morvanelib::PackageResult;

std::string OpenedPackage::Failure(std::string_view shownPath) const {
  std::string message = "cannot read " + std::string(shownPath) + ": " + zipProblem.detail;
  if (tableResult) message += "; nor is it an item-table package (" + Hex32(static_cast<uint32_t>(*tableResult)) + ")";
  return message;
}

OpenedPackage OpenPackage(const std::u16string& path) {
  OpenedPackage opened;
  // The commands list the archive afresh and take nothing from the entries
  // the open holds. An index that fits costs the open a scan of it, where
  // a walk would read every local header once more than the listing does
  // and hold a map of every key; so the index is used when it fits, and
  // only a stale one is set aside. Nothing is written either way.
  PackageResult result = morvanelib::Package::Open(std::u16string_view(path), morvanelib::IndexPolicy::Use, opened.zip,
                                                   &opened.zipProblem);
  if (result == PackageResult::StaleIndex) {
    result = morvanelib::Package::Open(std::u16string_view(path), morvanelib::IndexPolicy::Ignore, opened.zip,
                                       &opened.zipProblem);
  }
  if (result == PackageResult::Ok) return opened;
  if (result == PackageResult::OutOfMemory) throw std::bad_alloc();
  // A file that was read and is no ZIP archive may be an item-table package.
  if (result == PackageResult::NotAPackage || result == PackageResult::Damaged) {
    auto table = std::make_unique<morvanelib::LibArchive>(path.c_str());
    opened.tableResult = table->LoadItemTable();
    if (*opened.tableResult == morvanelib::kResultOk) opened.table = std::move(table);
  }
  return opened;
}

namespace {

std::u16string_view KeyOf(const ArchiveItem& item, std::u16string& key) {
  key = item.name;
  morvanelib::platform::AsciiLowerCase(key);
  return key;
}

}  // namespace

PackageResult WalkPackage(const morvanelib::Package& package, PackageWalk& walk) {
  walk = PackageWalk();
  // Keys met more than once; once the names are picked out, each one's
  // group in `groups`, counted from 1.
  morvanelib::platform::NameMap<uint32_t> repeated;
  std::u16string key;
  PackageResult result = package.ListArchive([&](const ArchiveItem& item) {
    if (!item.indexed) return true;
    KeyOf(item, key);
    if (walk.entries.Find(key)) repeated[key] = 0;
    // The index holds the central header's 32-bit size as a signed number.
    walk.entries[key] =
        morvanelib::ZIPENTRYSMALL{static_cast<int32_t>(item.position),
                                  static_cast<int32_t>(static_cast<uint32_t>(item.size)), item.centralHeaderOffset};
    return true;
  });
  if (result == PackageResult::OutOfMemory) throw std::bad_alloc();
  if (result != PackageResult::Ok || repeated.Count() == 0) return result;

  std::vector<std::u16string> groupKeys;
  std::vector<std::vector<WalkedItem>> groups;
  result = package.ListArchive([&](const ArchiveItem& item) {
    if (!item.indexed || !repeated.Find(KeyOf(item, key))) return true;
    uint32_t& group = repeated[key];
    if (group == 0) {
      groupKeys.push_back(key);
      groups.emplace_back();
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
      walk.shadowed.push_back(ShadowedItem{groupKeys[g], items[i], items.back()});
    }
  }
  return PackageResult::Ok;
}

}  // namespace tvhinfo
