// Reads items of a ZIP theme package through the library's item reader and
// writes them to standard output, one after the other: the named ones, or
// with no name every entry in index order (the archive's order). The
// counterpart of zipcat.c for the item-reading benchmark (read_items.py).
//   readitems PACKAGE [NAME...]
#include <cstdio>
#include <string>
#include <vector>

#include "libarchive/ItemReader.h"
#include "platform/Text.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: readitems PACKAGE [NAME...]\n");
    return 2;
  }
  const std::u16string path = morvanelib::platform::Utf8ToUtf16(argv[1]);
  std::vector<std::u16string> names;
  for (int i = 2; i < argc; ++i) names.push_back(morvanelib::platform::Utf8ToUtf16(argv[i]));
  morvanelib::LibArchive archive(path.c_str());
  if (archive.OpenToRead(false, names) != morvanelib::kResultOk) return 2;
  if (names.empty()) {
    for (const auto& entry : archive.zipEntries) names.emplace_back(entry.key);
  }
  const morvanelib::ItemReader reader(archive);
  std::vector<unsigned char> bytes;
  int status = 0;
  for (const std::u16string& name : names) {
    const int32_t result = reader.Read(name, bytes);
    if (result != morvanelib::kItemOk) {
      std::fprintf(stderr, "readitems: %s\n", morvanelib::ItemResultText(result));
      status = 1;
      continue;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  }
  return status;
}
