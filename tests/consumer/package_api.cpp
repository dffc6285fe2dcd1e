// Every public function and type of the C++ front door (C++17), used once
// at least from the installed header and library alone: a program that
// compiles, links (against the shared or the static library) and runs here
// finds all of them where the header says they are.
//   package_api DIR   (writes a small theme package and its index in DIR)
// Prints each failed check; exit status 0 when all passed.
#include <tvhmaker/Package.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Count of failed checks across all sections; Check raises it and main turns any non-zero value
// into exit status 1.
int failures = 0;

// Reports only failures, giving the condition text and line, so a run that passes prints nothing
// from here.
void Check(bool passed, const char* what, int line) {
  if (!passed) {
    ++failures;
    std::fprintf(stderr, "package_api.cpp:%d: failed: %s\n", line, what);
  }
}
// Stringizes the condition and takes the caller's line, so each failure message points at the
// CHECK that failed.
#define CHECK(condition) Check((condition), #condition, __LINE__)

// Bitwise CRC-32 with the reflected polynomial used by ZIP. `0u - (crc & 1u)` is all ones when the
// low bit is set and zero otherwise, so the polynomial is XORed in only for odd values. The result
// is inverted at the end to match the CRC fields that Stat and StoredInfo report.
uint32_t Crc32(std::string_view data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : data) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Appends `bytes` bytes of `value` least significant first, which is ZIP's little-endian layout.
// For example, Put(out, 0x1234, 2) appends 0x34 and then 0x12.
void Put(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A stored ZIP archive of `items` (name, data), as any writer lays one out.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string archive;
  std::string directory;
  for (const auto& [name, data] : items) {
    // The offset where this item's local header starts, written later into its central directory
    // record so a reader can find the data.
    const auto offset = static_cast<uint32_t>(archive.size());
    const uint32_t crc = Crc32(data);
    const auto size = static_cast<uint32_t>(data.size());
    const auto nameLength = static_cast<uint32_t>(name.size());
    // Local file header: signature, version needed, flags 0, method 0 (stored), time, CRC, two
    // sizes, name length and an extra length of 0, followed by the name and the raw data.
    Put(archive, 0x04034B50, 4);
    Put(archive, 20, 2);
    Put(archive, 0, 2);
    Put(archive, 0, 2);
    Put(archive, 0x58210000, 4);  // 2024-01-01 00:00
    Put(archive, crc, 4);
    // Both sizes are the same because the data is stored without compression; Reads relies on this
    // with size == compressedSize.
    Put(archive, size, 4);
    Put(archive, size, 4);
    Put(archive, nameLength, 2);
    Put(archive, 0, 2);
    archive += name + data;
    // The central directory record for the same item is built apart from the archive and appended
    // after all local records.
    Put(directory, 0x02014B50, 4);
    Put(directory, 20, 2);
    Put(directory, 20, 2);
    Put(directory, 0, 2);
    Put(directory, 0, 2);
    Put(directory, 0x58210000, 4);
    Put(directory, crc, 4);
    Put(directory, size, 4);
    Put(directory, size, 4);
    Put(directory, nameLength, 2);
    Put(directory, 0, 2);
    Put(directory, 0, 2);
    Put(directory, 0, 2);
    Put(directory, 0, 2);
    // External attributes: 0x10 for a name ending in '/', otherwise 0x20. The listing in Reads
    // checks the 0x10 bit against the trailing slash. name.back() needs every name to be
    // non-empty.
    Put(directory, name.back() == '/' ? 0x10 : 0x20, 4);
    Put(directory, offset, 4);
    directory += name;
  }
  // The central directory starts right after the last local record, and the end record below gives
  // this offset.
  const auto directoryOffset = static_cast<uint32_t>(archive.size());
  archive += directory;
  // End of central directory record: disk numbers 0, the entry count twice (this disk and total),
  // the directory size and offset, and an empty comment.
  Put(archive, 0x06054B50, 4);
  Put(archive, 0, 2);
  Put(archive, 0, 2);
  Put(archive, static_cast<uint32_t>(items.size()), 2);
  Put(archive, static_cast<uint32_t>(items.size()), 2);
  Put(archive, static_cast<uint32_t>(directory.size()), 4);
  Put(archive, directoryOffset, 4);
  Put(archive, 0, 2);
  return archive;
}

using morvanelib::ArchiveItem;
using morvanelib::ArchiveItemProblem;
using morvanelib::DecodeStoredName;
using morvanelib::IndexPolicy;
using morvanelib::ItemInfo;
using morvanelib::ItemStream;
using morvanelib::OpenProblem;
using morvanelib::PackageSource;
using morvanelib::Package;
using morvanelib::PackageResult;
using morvanelib::PackageResultText;
using morvanelib::ReadWindows;
using morvanelib::SeekOrigin;
using morvanelib::StoredInfo;

const std::string kIni = "[theme]\nname=blue\n";
const std::string kDot = "not quite a PNG";

// Goes through every overload of Open, OpenToList, OpenMemory and OpenSource on the same Package.
// Each open replaces what the package held before.
void Opens(const std::filesystem::path& zip, const std::string& bytes) {
  Package package;
  OpenProblem problem;
  const std::string path = zip.string();
  // Writes the index, then uses it.
  CHECK(Package::Open(path.c_str(), IndexPolicy::Rebuild, package, &problem) == PackageResult::Ok);
  // Rebuild read the archive itself, so nothing came from the index, even though it has just been
  // written.
  CHECK(!package.FromIndex());
  CHECK(Package::Open(std::string_view(path), IndexPolicy::Use, package) == PackageResult::Ok);
  CHECK(package.FromIndex());
  // Ignore opens without the index, even though one now exists.
  CHECK(Package::Open(zip, IndexPolicy::Ignore, package, &problem) == PackageResult::Ok);
  CHECK(!package.FromIndex() && package.IsOpen());
  CHECK(Package::Open(std::string(path), IndexPolicy::Use, package) == PackageResult::Ok);
  const char* none = nullptr;
  // A null path is rejected as InvalidArgument. The problem record gets explanatory text but no
  // operating-system error.
  CHECK(Package::Open(none, IndexPolicy::Use, package, &problem) == PackageResult::InvalidArgument);
  CHECK(problem.result == PackageResult::InvalidArgument && !problem.detail.empty() && problem.systemError == 0);
  // A failed open leaves the package closed, so the package from the earlier successful open is
  // gone.
  CHECK(!package.IsOpen());
  // A missing file is a ReadFailed carrying a non-zero system error, unlike the null-path case
  // above.
  CHECK(Package::Open((zip.parent_path() / "missing.zip").string(), IndexPolicy::Use, package, &problem) ==
        PackageResult::ReadFailed);
  CHECK(problem.systemError != 0);

  CHECK(Package::OpenToList(path.c_str(), package) == PackageResult::Ok);
  CHECK(Package::OpenToList(std::string_view(path), package, &problem) == PackageResult::Ok);
  CHECK(Package::OpenToList(zip, package, &problem) == PackageResult::Ok);
  // Three entries in the archive, counting the "Images/" directory entry.
  CHECK(package.ArchiveEntryCount() == 3);
  CHECK(Package::OpenMemory(bytes.data(), bytes.size(), IndexPolicy::Use, package, &problem) == PackageResult::Ok);
  CHECK(package.Count() == 3);

  // The bytes where the caller keeps them.
  class Source final : public PackageSource {
   public:
    explicit Source(const std::string& bytes) : bytes_(bytes) {}
    bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& delivered) override {
      // Hands out at most what remains of the string after `offset`, so a read near the end
      // delivers fewer bytes than asked.
      delivered = std::min<size_t>(size, bytes_.size() - static_cast<size_t>(offset));
      std::memcpy(buffer, bytes_.data() + offset, delivered);
      return true;
    }

   private:
    // Only a reference: the caller's string must outlive every read. Here that is main's `bytes`,
    // which lasts past Close.
    const std::string& bytes_;
  };
  CHECK(Package::OpenSource(std::make_shared<Source>(bytes), bytes.size(), IndexPolicy::Use, package, &problem) ==
        PackageResult::Ok);
  // Opened from a source, the package is not from the index, even with IndexPolicy::Use.
  CHECK(package.Count() == 3 && !package.FromIndex());
  package.Close();
  CHECK(!package.IsOpen());
}

void Reads(const Package& package) {
  CHECK(package.Count() == 3);
  // Name gives the lower-cased form of the stored "Theme.ini". A position past the last item (3 of
  // 3) gives an empty name rather than failing.
  CHECK(package.Name(0) == "theme.ini" && package.Key(0) == u"theme.ini" && package.Name(3).empty());
  // Look-ups ignore ASCII case, whether the name is given as a narrow or UTF-16 string.
  CHECK(package.Contains("Theme.ini") && package.Contains(u"IMAGES/DOT.PNG") && !package.Contains("none"));
  ItemInfo info;
  CHECK(package.Stat("Theme.ini", info) == PackageResult::Ok);
  CHECK(info.size == kIni.size() && info.compressedSize == kIni.size() && info.crc32 == Crc32(kIni) &&
        info.method == 0 && !info.isDirectory && info.modified > 0);
  // The directory entry is found under its lower-cased name with the trailing slash.
  CHECK(package.Stat(u"images/", info) == PackageResult::Ok && info.isDirectory);
  std::vector<unsigned char> bytes;
  CHECK(package.Read("theme.ini", bytes) == PackageResult::Ok);
  CHECK(std::string(bytes.begin(), bytes.end()) == kIni);
  CHECK(package.Read(u"Images/Dot.png", bytes) == PackageResult::Ok && bytes.size() == kDot.size());
  char buffer[64];
  size_t size = 0;
  // kDot has 15 bytes, so a 3-byte buffer gets BufferTooSmall, and `size` reports the 15 bytes
  // needed.
  CHECK(package.Read("Images/Dot.png", buffer, 3, size) == PackageResult::BufferTooSmall && size == kDot.size());
  CHECK(package.Read(u"theme.ini", buffer, sizeof buffer, size) == PackageResult::Ok &&
        std::string(buffer, size) == kIni);
  CHECK(package.Read("nothing", bytes) == PackageResult::NotFound);

  ItemStream stream;
  CHECK(!stream.IsOpen());
  CHECK(package.OpenStream("Theme.ini", stream) == PackageResult::Ok && stream.IsOpen());
  CHECK(stream.Size() == kIni.size());
  size_t delivered = 0;
  // Of kIni's 18 bytes, 5 are read here, leaving 13.
  CHECK(stream.Read(buffer, 5, delivered) == PackageResult::Ok && delivered == 5);
  CHECK(stream.Remaining() == kIni.size() - 5);
  ItemStream moved(std::move(stream));
  ItemStream assigned;
  assigned = std::move(moved);
  // The stream keeps its position through a move construction and a move assignment, so this read
  // gets the remaining 13 bytes.
  CHECK(assigned.Read(buffer, sizeof buffer, delivered) == PackageResult::Ok && delivered == kIni.size() - 5);
  assigned.Close();
  // Reading a closed stream is an InvalidArgument, not an empty read.
  CHECK(!assigned.IsOpen() && assigned.Read(buffer, 1, delivered) == PackageResult::InvalidArgument);
  CHECK(package.OpenStream(u"images/dot.png", stream) == PackageResult::Ok && stream.Size() == kDot.size());
  uint64_t position = 0;
  // Two bytes back from the end of the 15-byte item gives position 13, and the read after it
  // delivers the last two bytes.
  CHECK(stream.Seek(-2, SeekOrigin::End, position) == PackageResult::Ok && position == kDot.size() - 2);
  CHECK(stream.Tell() == position && stream.Read(buffer, sizeof buffer, delivered) == PackageResult::Ok &&
        std::string(buffer, delivered) == kDot.substr(kDot.size() - 2));
  // Seek to 1 from the start, then 1 more from the current position, ends at 2.
  CHECK(stream.Seek(1, SeekOrigin::Start, position) == PackageResult::Ok &&
        stream.Seek(1, SeekOrigin::Current, position) == PackageResult::Ok && position == 2);

  StoredInfo stored;
  // StoredInfo keeps the name as stored, with its capital, unlike Name(0).
  CHECK(package.StoredInfoAt(0, stored) == PackageResult::Ok && stored.name == "Theme.ini" &&
        stored.size == kIni.size() && stored.crc32 == Crc32(kIni) && stored.comment.empty());
  CHECK(package.StoredInfoOf(u"images/dot.png", stored) == PackageResult::Ok && stored.name == "Images/Dot.png");
  CHECK(package.StoredInfoOf("none", stored) == PackageResult::NotFound);
  // Valid UTF-8 decodes normally, here to U+00E9. The lone invalid byte 0xFF becomes the unit
  // 0xDCFF (0xDC00 plus the byte) instead of being dropped.
  CHECK(DecodeStoredName("Caf\xC3\xA9\xFF") == u"Caf\u00E9\xDCFF");

  // Every entry by its listing, through read windows.
  ReadWindows windows;
  size_t listed = 0;
  // The callback runs once per entry in archive order, and `position` counts from 0. Returning
  // true asks for the next entry.
  const PackageResult result = package.ListArchive([&](const ArchiveItem& item) {
    CHECK(item.indexed && item.problem == ArchiveItemProblem::None && item.position == listed);
    CHECK(!item.storedName.empty() && !item.name.empty() && item.size == item.compressedSize);
    CHECK(item.method == 0 && item.flags == 0 && item.modified != 0 && item.accessed != 0 && item.created != 0);
    CHECK(item.centralHeaderOffset > 0 && (item.attributes & 0x10) == (item.storedName.back() == '/' ? 0x10 : 0));
    ItemStream entry;
    // Each entry is opened straight from its listing record, and all three share one ReadWindows.
    CHECK(package.OpenStream(item, entry, &windows) == PackageResult::Ok && entry.Size() == item.size);
    ++listed;
    return true;
  });
  CHECK(result == PackageResult::Ok && listed == 3);
  // A callback that returns false on the first entry still yields Ok.
  CHECK(package.ListArchive([](const ArchiveItem&) { return false; }, false) == PackageResult::Ok);
}

void CopiesAndTexts(const Package& opened) {
  // Copy construction, copy assignment, move construction and move assignment each leave a package
  // that still lists the three items.
  Package copy(opened);
  Package assigned;
  assigned = copy;
  Package moved(std::move(copy));
  Package moveAssigned;
  moveAssigned = std::move(moved);
  CHECK(assigned.Count() == 3 && moveAssigned.Count() == 3);
  const PackageResult results[] = {
      PackageResult::Ok,          PackageResult::NotFound,      PackageResult::StaleIndex,
      PackageResult::Damaged,     PackageResult::Encrypted,     PackageResult::UnsupportedMethod,
      PackageResult::ReadFailed,  PackageResult::OutOfMemory,   PackageResult::NotAPackage,
      PackageResult::InvalidArgument, PackageResult::BufferTooSmall, PackageResult::WriteFailed,
      PackageResult::InternalError,
  };
  // Each listed result has its own text rather than the fallback "unknown result".
  for (const PackageResult r : results) CHECK(std::strcmp(PackageResultText(r), "unknown result") != 0);
  const ArchiveItemProblem problems[] = {ArchiveItemProblem::CentralHeaderUnreadable, ArchiveItemProblem::NameCutShort,
                                         ArchiveItemProblem::LocalHeaderDisagrees,
                                         ArchiveItemProblem::LocalExtraCutShort};
  // Names each item problem so the header must declare all four; the array size only confirms the
  // four entries.
  CHECK(sizeof problems == 4 * sizeof(ArchiveItemProblem));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: package_api DIR\n");
    return 2;
  }
  std::filesystem::create_directories(argv[1]);
  const std::filesystem::path zip = std::filesystem::path(argv[1]) / "api.zip";
  // A file, an empty directory entry and a file inside that directory, in that order.
  const std::string bytes = StoredZip({{"Theme.ini", kIni}, {"Images/", ""}, {"Images/Dot.png", kDot}});
  // The temporary stream is flushed and closed at the end of this statement, before Opens reads
  // the file.
  std::ofstream(zip, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Opens(zip, bytes);
  Package package;
  // Opens wrote the index with Rebuild and closed its package, so this fresh open can use that
  // index.
  CHECK(Package::Open(zip, IndexPolicy::Use, package) == PackageResult::Ok);
  Reads(package);
  CopiesAndTexts(package);
  if (failures > 0) {
    std::fprintf(stderr, "package_api: %d checks failed\n", failures);
    return 1;
  }
  std::printf("package_api: every check passed\n");
  return 0;
}
