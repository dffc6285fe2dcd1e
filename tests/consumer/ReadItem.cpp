// Opens a package to read, without writing anything, and writes one item's
// bytes to standard output through the library's item reader.
//   read_item PACKAGE NAME
#include <cstdio>
#include <string>
#include <vector>

#include "libarchive/ItemReader.h"
#include "platform/Text.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: read_item PACKAGE NAME\n");
    return 2;
  }
  const std::u16string path = morvanelib::platform::Utf8ToUtf16(argv[1]);
  morvanelib::LibArchive archive(path.c_str());
  if (archive.OpenToRead() != morvanelib::kResultOk) {
    std::fprintf(stderr, "not a ZIP package\n");
    return 2;
  }
  const morvanelib::ItemReader reader(archive);
  std::vector<unsigned char> bytes;
  const int32_t result = reader.Read(morvanelib::platform::Utf8ToUtf16(argv[2]), bytes);
  if (result != morvanelib::kItemOk) {
    std::fprintf(stderr, "%s\n", morvanelib::ItemResultText(result));
    return 1;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  return 0;
}
