// The library's package object: opens a theme package (a ZIP archive, or a
// file with a trailing item table) and makes its items available by name; it
// also writes and reads the package's index file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "libarchive/LibItem.h"
#include "libarchive/Results.h"
#include "index/ZipEntry.h"
#include "platform/CountedString.h"
#include "platform/FileSystem.h"
#include "platform/NameMap.h"
#include "zip/ZipArchive.h"

namespace morvanelib {

enum class LibArchiveKind : int32_t {
  None = 0,   // constructed; Open has not run
  Table = 1,  // the last Open did not succeed on the ZIP route
  Zip = 2,    // the last Open succeeded on the ZIP route
};

class LibArchive {
 public:
  // `path` is copied up to its first NUL; null gives a null path. The index
  // file is read and written through `files`, which must outlive the object.
  explicit LibArchive(const char16_t* path, platform::FileSystem& files = platform::SystemFileSystem());
  ~LibArchive();
  LibArchive(const LibArchive&) = delete;
  LibArchive& operator=(const LibArchive&) = delete;

  // Tries the ZIP route, then the item-table route. 0 on success on the ZIP
  // route; 1 when the ZIP route failed and an item table is already loaded;
  // otherwise what LoadItemTable returns.
  int32_t Open();

  // Releases what the current kind holds: the archive for Zip, the item table
  // otherwise. Keeps the kind and the ZIP entries.
  void Close();

  // The ZIP route: opens the archive, then loads the index file or walks the
  // central directory and saves the index. 0, or kResultFail when the archive
  // does not open (zipHandle then stays null).
  int32_t OpenZipIndex();

  // The item-table route: reads the table at the end of the file into
  // tableItems. 0, kResultFail or kResultOutOfMemory.
  int32_t LoadItemTable();

  // Writes zipEntries to the index file (save) or replaces them with its
  // records (load). 0; 1 when there is no index path (an index path that
  // names the package itself included) or the file cannot be opened (for a
  // save: created, or an existing file opened for writing); kResultFail
  // when a failure happens after the open.
  //
  // The save is atomic: until it succeeds the index file is as it was. It
  // writes nothing, and answers as the write would, when the file is still
  // the one this object last saved or loaded in full and the map has not
  // been accessed for change since (see NameMap::Version): the file then
  // already holds exactly the bytes the save would write.
  int32_t SaveLoadIndex(bool save);

  ZipHandle* zipHandle = nullptr;  // owned; non-null only while kind is Zip
  LibArchiveKind kind = LibArchiveKind::None;
  platform::CountedString path;
  platform::NameMap<LibItem> tableItems;
  platform::NameMap<ZIPENTRYSMALL> zipEntries;

 private:
  // The index file as this object last wrote it, or read it when it held
  // exactly what a save of the loaded map writes, and the map's version then.
  // The version covers insertions and removals; a value changed through a
  // reference kept from an earlier access does not change it, so the values
  // themselves are summed as well.
  struct IndexSync {
    std::u16string indexPath;
    platform::FileIdentity file;
    uint64_t entriesVersion = 0;
    uint64_t valuesDigest = 0;
  };

  // Calls use(indexPath, identity of the file there, if any) and answers
  // as SaveLoadIndex does: 1 without calling it when there is no index
  // path or it names the package; kResultFail, with the sync forgotten,
  // when it raises FileError or std::bad_alloc.
  using IndexFileUse =
      std::function<int32_t(const std::u16string& indexPath, const std::optional<platform::FileIdentity>& file)>;
  int32_t UseIndexFile(const IndexFileUse& use);
  // True when `indexPath` names the package itself; `index` receives the
  // identity of the file there, if any. Raises FileError.
  bool IndexNamesPackage(const std::u16string& indexPath, std::optional<platform::FileIdentity>& index);
  bool IndexInSync(const std::u16string& indexPath, const std::optional<platform::FileIdentity>& file) const;
  int32_t SaveIndex(const std::u16string& indexPath, const std::optional<platform::FileIdentity>& file);
  int32_t LoadIndex(const std::u16string& indexPath);

  platform::FileSystem& files_;
  std::optional<IndexSync> indexSync_;
};

}  // namespace morvanelib
