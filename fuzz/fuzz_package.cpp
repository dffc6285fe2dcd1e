// A package as bytes through LibArchive::Open (the ZIP route, then the
// item-table route) and, where it opened, the save that the driver makes.
//
// Input: byte 0 bit 0 set means an index file lies next to the package; its
// length is then the next two bytes (little-endian) and its bytes follow.
// The rest of the input is the package.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "fuzz/IndexModel.h"
#include "libarchive/LibArchive.h"

using namespace fuzzsupport;
using morvanelib::LibArchive;
using morvanelib::LibArchiveKind;

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool withIndex = (TakeLE(data, size, 1) & 1) != 0;
  const auto package = ScratchDir::Path() / "pkg.zip";
  const auto index = ScratchDir::Path() / "pkg.tvh";
  RemoveFile(index);
  std::string indexBytes;
  if (withIndex) {
    const size_t length = std::min<size_t>(TakeLE(data, size, 2), size);
    indexBytes.assign(reinterpret_cast<const char*>(data), length);
    data += length;
    size -= length;
    WriteFile(index, indexBytes);
  }
  WriteFile(package, std::string_view(reinterpret_cast<const char*>(data), size));
  const std::u16string path = Wide(package);

  IndexRecords opened;
  {
    LibArchive archive(path.c_str());
    const int32_t result = archive.Open();
    Require(result == morvanelib::kResultOk || result == morvanelib::kResultFail ||
                result == morvanelib::kResultOutOfMemory,
            "Open result");
    Require((archive.zipHandle != nullptr) == (archive.kind == LibArchiveKind::Zip), "handle only for a ZIP");
    if (result != morvanelib::kResultOk) {
      Require(archive.kind == LibArchiveKind::Table && archive.tableItems.Count() == 0, "failed Open keeps nothing");
      Require(archive.zipEntries.Count() == 0, "failed Open fills no ZIP entries");
      RequireOnly({"pkg.zip", "pkg.tvh"});
      if (withIndex) Require(ReadFile(index) == indexBytes, "failed Open changed the index");
      RemoveFile(index);
      return 0;
    }
    if (archive.kind == LibArchiveKind::Table) Require(archive.zipEntries.Count() == 0, "table route ZIP entries");
    if (archive.kind == LibArchiveKind::Zip && withIndex) {
      // A readable index is trusted as it stands.
      const ModelLoad model = ModelLoadIndex(indexBytes);
      if (!model.failed) Require(Snapshot(archive.zipEntries) == model.records, "trusted index not loaded as is");
    }
    opened = Snapshot(archive.zipEntries);
    Require(archive.SaveLoadIndex(true) == morvanelib::kResultOk, "save after Open");
    archive.Close();
    archive.Close();
    Require(archive.zipHandle == nullptr, "Close releases the archive");
  }
  RequireOnly({"pkg.zip", "pkg.tvh"});

  // What was saved loads back as the same map.
  LibArchive reload(path.c_str());
  Require(reload.SaveLoadIndex(false) == morvanelib::kResultOk, "reload");
  Require(Snapshot(reload.zipEntries) == Folded(opened), "saved index does not load back");
  RemoveFile(index);
  return 0;
}
