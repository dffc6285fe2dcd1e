// Loads the index file of a package through LibArchive and prints its
// entries: "name index size offset", one per line, then the count.
//   print_index PACKAGE
#include <cstdio>
#include <string>

#include "libarchive/LibArchive.h"
#include "platform/Text.h"

namespace {

std::string Narrow(std::u16string_view text) {
  std::string out;
  for (const char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';  // names here are ASCII
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: print_index PACKAGE\n");
    return 2;
  }
  const std::u16string path = morvanelib::platform::Utf8ToUtf16(argv[1]);
  morvanelib::LibArchive archive(path.c_str());
  const int32_t result = archive.SaveLoadIndex(false);
  if (result != morvanelib::kResultOk) {
    std::fprintf(stderr, "no index loaded: %x\n", static_cast<unsigned>(result));
    return 1;
  }
  for (const auto& entry : archive.zipEntries) {
    std::printf("%s %d %d %u\n", Narrow(entry.key).c_str(), static_cast<int>(entry.value.index),
                static_cast<int>(entry.value.uncompressedSize), static_cast<unsigned>(entry.value.centralHeaderOffset));
  }
  std::printf("%zu entries\n", archive.zipEntries.Count());
  return 0;
}
