// An index file as bytes: the load must read exactly the records an
// independent reading finds, and a save followed by a second load must give
// the same map (lower-cased, folded keys merged).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "fuzz/IndexModel.h"
#include "libarchive/LibArchive.h"

using namespace fuzzsupport;
using morvanelib::LibArchive;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto package = ScratchDir::Path() / "theme.zip";  // never created: only its index path counts
  const auto index = ScratchDir::Path() / "theme.tvh";
  WriteFile(index, bytes);
  const std::u16string path = Wide(package);

  const ModelLoad model = ModelLoadIndex(bytes);
  IndexRecords loaded;
  {
    LibArchive archive(path.c_str());
    const int32_t result = archive.SaveLoadIndex(false);
    Require(result == (model.failed ? morvanelib::kResultFail : morvanelib::kResultOk), "load result");
    loaded = Snapshot(archive.zipEntries);
    Require(loaded == model.records, "loaded records differ from the model");
    Require(archive.SaveLoadIndex(true) == morvanelib::kResultOk, "save after load");
  }
  RequireOnly({"theme.tvh"});

  LibArchive again(path.c_str());
  Require(again.SaveLoadIndex(false) == morvanelib::kResultOk, "second load");
  Require(Snapshot(again.zipEntries) == Folded(loaded), "round trip changed the map");
  RemoveFile(index);
  return 0;
}
