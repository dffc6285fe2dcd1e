// A package and its index file as bytes, opened through the front door
// (Package::Open with the index beside it, and Package::OpenMemory over the
// same bytes) and every entry read, whole and in pieces. No crash or leak;
// nothing written; results from the front door's set;
// and any bytes returned are exactly as long as the central header at the
// entry's offset says and have its CRC-32. Sizes a package claims cannot
// make a read allocate or decode beyond what its bytes can give (libFuzzer's
// memory and time limits catch one that does).
//
// Input: byte 0 bit 0 set means an index file lies next to the package; its
// length is then the next two bytes (little-endian) and its bytes follow.
// The rest of the input is the package.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "tvhmaker/Package.h"
#include "package/PackageState.h"
#include "tests/support/ZipWriter.h"

using namespace fuzzsupport;
using morvanelib::IndexPolicy;
using morvanelib::ItemStream;
using morvanelib::Package;
using morvanelib::PackageResult;

namespace {

// Entries beyond this are not read: an index can name one large item many
// times over.
constexpr size_t kMostReads = 32;

uint32_t U32At(std::string_view bytes, uint64_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return value;
}

bool Known(PackageResult result) { return result >= PackageResult::Ok && result <= PackageResult::OutOfMemory; }

// Reads every entry of `package` (up to kMostReads), whole and in pieces,
// and holds what comes back against the package's bytes.
void ReadEvery(const Package& package, std::string_view bytes) {
  const morvanelib::detail::PackageState& state = *morvanelib::detail::PackageInternals::StateOf(package);
  const uint64_t prepended = state.Archive().prependedBytes;
  const size_t count = package.Count();
  for (size_t i = 0; i < count && i < kMostReads; ++i) {
    const std::u16string_view key = package.Key(i);
    Require(package.Name(i).size() >= key.size(), "a name shorter than its key");
    std::vector<unsigned char> whole = {1, 2, 3};
    const PackageResult result = package.Read(key, whole);
    Require(Known(result), "result out of range");
    if (result == PackageResult::Ok) {
      // The bytes the central header at the entry's offset describes.
      const std::optional<morvanelib::ItemLocation> entry = state.EntryOf(key);
      Require(entry.has_value(), "read without an entry");
      const uint64_t central = entry->centralHeaderOffset + prepended;
      Require(central + 46 <= bytes.size(), "bytes without a central header");
      // A size marked for a Zip64 extra field (0xFFFFFFFF) stands in that field instead.
      const uint32_t stored = U32At(bytes, central + 24);
      Require(stored == 0xFFFFFFFFu || whole.size() == stored, "size differs from the central header");
      Require(whole.size() == entry->uncompressedSize, "size differs from the entry");
      const std::string_view data(reinterpret_cast<const char*>(whole.data()), whole.size());
      Require(morvanelib::testsupport::Crc32(data) == U32At(bytes, central + 16), "CRC-32 differs");
      morvanelib::ItemInfo info;
      Require(package.Stat(key, info) == PackageResult::Ok, "read but does not stat");
      Require(info.size == whole.size() && info.crc32 == U32At(bytes, central + 16), "stat differs");
    } else {
      Require(whole == std::vector<unsigned char>({1, 2, 3}), "failed read changed the output");
    }

    // In pieces: the same outcome, the same bytes.
    ItemStream stream;
    PackageResult streamed = package.OpenStream(key, stream);
    std::vector<unsigned char> pieces;
    unsigned char piece[1000];
    size_t delivered = 0;
    while (streamed == PackageResult::Ok) {
      streamed = stream.Read(piece, sizeof piece, delivered);
      if (delivered == 0) break;
      pieces.insert(pieces.end(), piece, piece + delivered);
    }
    // zlib decodes pieces; a whole item may go through libdeflate, which
    // takes a few malformed streams (an incomplete Huffman code that is
    // never used) that zlib refuses. Either way no byte is returned that
    // fails the checks above; any other difference is a fault.
    const bool decodersDisagree = (result == PackageResult::Ok && streamed == PackageResult::Damaged) ||
                                  (result == PackageResult::Damaged && streamed == PackageResult::Ok);
    Require(streamed == result || decodersDisagree, "pieces end otherwise than the whole");
    if (result == PackageResult::Ok && streamed == PackageResult::Ok) {
      Require(pieces == whole, "pieces differ from the whole");
    }
  }
  std::vector<unsigned char> none;
  Require(package.Read(u"\uFFFF not a name \uFFFF", none) == PackageResult::NotFound, "found a name never stored");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t choices = TakeLE(data, size, 1);
  const bool withIndex = (choices & 1) != 0;
  // The index checked against the directory's chain of headers, or not.
  const IndexPolicy policy = (choices & 2) != 0 ? IndexPolicy::Verify : IndexPolicy::Use;
  const auto packagePath = ScratchDir::Path() / "pkg.zip";
  const auto indexPath = ScratchDir::Path() / "pkg.tvh";
  RemoveFile(indexPath);
  if (withIndex) {
    const size_t length = std::min<size_t>(TakeLE(data, size, 2), size);
    WriteFile(indexPath, std::string_view(reinterpret_cast<const char*>(data), length));
    data += length;
    size -= length;
  }
  const std::string_view package(reinterpret_cast<const char*>(data), size);
  WriteFile(packagePath, package);
  const std::u16string path = Wide(packagePath);

  Package fromFile;
  const PackageResult opened = Package::Open(morvanelib::platform::PathToBytes(path), policy, fromFile);
  Require(opened != PackageResult::Ok || fromFile.IsOpen(), "opened without a package");
  if (opened == PackageResult::Ok) ReadEvery(fromFile, package);

  // The same bytes from memory: a walk, whatever the index said.
  Package fromMemory;
  const PackageResult inMemory = Package::OpenMemory(package.data(), package.size(), IndexPolicy::Use, fromMemory);
  // Unsupported: an archive whose end record lies past the search window.
  Require(inMemory == PackageResult::Ok || inMemory == PackageResult::NotAPackage ||
              inMemory == PackageResult::Damaged || inMemory == PackageResult::ReadFailed ||
              inMemory == PackageResult::UnsupportedMethod,
          "memory open result");
  if (!withIndex) Require((opened == PackageResult::Ok) == (inMemory == PackageResult::Ok), "file and memory differ");
  if (inMemory == PackageResult::Ok) ReadEvery(fromMemory, package);
  RequireOnly({"pkg.zip", "pkg.tvh"});
  return 0;
}
