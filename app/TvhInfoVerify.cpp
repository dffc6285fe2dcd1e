// tvhinfo verify PACKAGE: compares the index file next to a package with a
// fresh walk of the package, without writing anything.
#include "app/TvhInfoArchive.h"
#include "app/TvhInfoCommands.h"
#include "app/TvhInfoCompare.h"
#include "app/TvhInfoFormat.h"
#include "app/TvhInfoText.h"

namespace tvhinfo {
namespace {

using morvanelib::LibArchive;

// What the package holds as the index would: the walked entries of a ZIP
// archive; none for an item-table package, whose index is empty.
struct PackageEntries {
  const char* kind;
  size_t items;  // the ZIP summary count, or the item-table items
  EntryMap entries;
};

CommandOutput Failure(int exitCode, const std::u16string& path, const std::string& message, bool json) {
  return {exitCode, json ? DumpJson(Json{{"package", JsonText(path)}, {"error", message}}) : "",
          "tvhinfo: " + message + "\n"};
}

Json EntriesJson(const std::vector<EntryMap::Entry>& entries) {
  Json out = Json::array();
  for (const auto& entry : entries) out.push_back(EntryJson(entry.key, entry.value));
  return out;
}

std::string EntriesText(const char* label, const std::vector<EntryMap::Entry>& entries) {
  std::string out;
  for (const auto& entry : entries) out += std::string(label) + ToDisplayUtf8(entry.key) + "  " + EntryText(entry.value) + "\n";
  return out;
}

}  // namespace

CommandOutput RunVerifyCommand(const std::u16string& path, bool json) {
  LibArchive archive(path.c_str());
  PackageEntries package{"zip", 0, {}};
  if (const ZipHandlePtr handle = OpenArchive(path)) {
    std::optional<int32_t> count = ItemCount(*handle);
    std::optional<EntryMap> walked = WalkArchive(*handle);
    if (!count || !walked) return Failure(2, path, "cannot walk the archive " + PathText(path), json);
    package = {"zip", static_cast<size_t>(*count), std::move(*walked)};
  } else if (archive.LoadItemTable() == morvanelib::kResultOk) {
    package = {"item-table", archive.tableItems.Count(), {}};
  } else {
    return Failure(2, path, "cannot read " + PathText(path) + " as a ZIP archive or an item-table package", json);
  }

  const std::optional<std::u16string> indexPath = morvanelib::IndexPathFor(path);
  const int32_t loadResult = archive.SaveLoadIndex(false);
  Json document{{"package", JsonText(path)},
                {"kind", package.kind},
                {"items", package.items},
                {"index", indexPath ? Json(JsonText(*indexPath)) : Json(nullptr)},
                {"indexResult", static_cast<uint32_t>(loadResult)}};
  if (loadResult == morvanelib::kResultRefused) {
    const std::string message =
        indexPath ? "no index file " + PathText(*indexPath) : "the package path gives no index file name";
    document["agree"] = false;
    document["error"] = message;
    return {1, json ? DumpJson(document) : "", "tvhinfo: " + message + "\n"};
  }

  const EntryComparison comparison = CompareEntries(archive.zipEntries, package.entries);
  const bool agree = comparison.Agree() && loadResult == morvanelib::kResultOk;
  if (json) {
    Json changed = Json::array();
    for (const ChangedEntry& entry : comparison.changed) {
      changed.push_back(Json{{"name", JsonText(entry.name)},
                             {"index", EntryJson(entry.name, entry.indexed)},
                             {"archive", EntryJson(entry.name, entry.actual)}});
    }
    document["indexed"] = archive.zipEntries.Count();
    document["expected"] = package.entries.Count();
    document["agree"] = agree;
    document["missing"] = EntriesJson(comparison.missing);
    document["extra"] = EntriesJson(comparison.extra);
    document["changed"] = std::move(changed);
    return {agree ? 0 : 1, DumpJson(document), ""};
  }

  std::string text = "index " + PathText(*indexPath) + ": " + std::to_string(archive.zipEntries.Count()) +
                     " entries; " + package.kind + " package: " + std::to_string(package.items) + " items, " +
                     std::to_string(package.entries.Count()) + " entries\n";
  if (loadResult != morvanelib::kResultOk) {
    text += "the index file does not load to its end (" + Hex32(static_cast<uint32_t>(loadResult)) + ")\n";
  }
  text += EntriesText("missing  ", comparison.missing);
  text += EntriesText("extra    ", comparison.extra);
  for (const ChangedEntry& entry : comparison.changed) {
    text += "changed  " + ToDisplayUtf8(entry.name) + "  index file: " + EntryText(entry.indexed) +
            "  archive: " + EntryText(entry.actual) + "\n";
  }
  text += agree ? "the index agrees with the package\n"
                : "the index differs: " + std::to_string(comparison.missing.size()) + " missing, " +
                      std::to_string(comparison.extra.size()) + " extra, " +
                      std::to_string(comparison.changed.size()) + " changed\n";
  return {agree ? 0 : 1, text, ""};
}

}  // namespace tvhinfo
