// A package and its index file as bytes, opened to read (LibArchive::
// OpenToRead) and every entry read through the item reader, whole and in
// pieces. No crash or leak; nothing written; results from the reader's set;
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
#include "libarchive/ItemReader.h"
#include "tests/support/ZipWriter.h"

using namespace fuzzsupport;
using morvanelib::ItemReader;
using morvanelib::ItemStream;
using morvanelib::LibArchive;

namespace {

// Entries beyond this are not read: an index can name one large item many
// times over.
constexpr size_t kMostReads = 32;

uint32_t U32At(std::string_view bytes, uint64_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return value;
}

bool Known(int32_t result) { return result >= morvanelib::kItemOk && result <= morvanelib::kItemOutOfMemory; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool withIndex = (TakeLE(data, size, 1) & 1) != 0;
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

  LibArchive archive(path.c_str());
  if (archive.OpenToRead() != morvanelib::kResultOk) {
    Require(archive.zipHandle == nullptr && archive.kind == morvanelib::LibArchiveKind::None, "failed open");
    RequireOnly({"pkg.zip", "pkg.tvh"});
    return 0;
  }
  const ItemReader reader(archive);
  Require(reader.Status() == morvanelib::kItemOk, "reader status");
  const uint64_t prepended = archive.zipHandle->PrependedBytes();

  size_t reads = 0;
  for (const auto& entry : archive.zipEntries) {
    if (reads++ == kMostReads) break;
    std::vector<unsigned char> whole = {1, 2, 3};
    const int32_t result = reader.Read(entry.key, whole);
    Require(Known(result), "result out of range");
    if (result == morvanelib::kItemOk) {
      // The bytes the central header at the entry's offset describes.
      const uint64_t central = entry.value.centralHeaderOffset + prepended;
      Require(central + 46 <= package.size(), "bytes without a central header");
      Require(whole.size() == U32At(package, central + 24), "size differs from the central header");
      Require(whole.size() == static_cast<uint32_t>(entry.value.uncompressedSize), "size differs from the entry");
      const std::string_view bytes(reinterpret_cast<const char*>(whole.data()), whole.size());
      Require(morvanelib::testsupport::Crc32(bytes) == U32At(package, central + 16), "CRC-32 differs");
    } else {
      Require(whole == std::vector<unsigned char>({1, 2, 3}), "failed read changed the output");
    }

    // In pieces: the same outcome, the same bytes.
    ItemStream stream;
    int32_t streamed = reader.OpenStream(entry.key, stream);
    std::vector<unsigned char> pieces;
    unsigned char piece[1000];
    while (streamed == morvanelib::kItemOk && stream.Remaining() > 0) {
      size_t delivered = 0;
      streamed = stream.Read(piece, sizeof piece, delivered);
      pieces.insert(pieces.end(), piece, piece + delivered);
    }
    // zlib decodes pieces; a whole item may go through libdeflate, which
    // takes a few malformed streams (an incomplete Huffman code that is
    // never used) that zlib refuses. Either way no byte is returned that
    // fails the checks above; any other difference is a fault.
    const bool decodersDisagree =
        (result == morvanelib::kItemOk && streamed == morvanelib::kItemDamaged) ||
        (result == morvanelib::kItemDamaged && streamed == morvanelib::kItemOk);
    Require(streamed == result || decodersDisagree, "pieces end otherwise than the whole");
    if (result == morvanelib::kItemOk && streamed == morvanelib::kItemOk) {
      Require(pieces == whole, "pieces differ from the whole");
    }
  }
  std::vector<unsigned char> none;
  Require(reader.Read(u"\uFFFF not a name \uFFFF", none) == morvanelib::kItemNotFound, "found a name never stored");
  RequireOnly({"pkg.zip", "pkg.tvh"});
  return 0;
}
