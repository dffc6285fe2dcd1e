// Writes items of a theme package to standard output through the installed
// C++ front door (C++17): every item in the package's order, read whole,
// or the named ones, streamed.
//   package_cat PACKAGE [NAME...]
#include <tvhmaker/Package.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: package_cat PACKAGE [NAME...]\n");
    return 2;
  }
  morvanelib::Package package;
  morvanelib::OpenProblem problem;
  // On a failed open, the problem's detail text is printed and the exit status is 2.
  if (morvanelib::Package::Open(argv[1], morvanelib::IndexPolicy::Use, package, &problem) !=
      morvanelib::PackageResult::Ok) {
    std::fprintf(stderr, "package_cat: %s\n", problem.detail.c_str());
    return 2;
  }
  int status = 0;
  // Without names, each item is read whole under the name Name gives for its position.
  if (argc == 2) {
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < package.Count(); ++i) {
      const morvanelib::PackageResult result = package.Read(package.Name(i), bytes);
      if (result != morvanelib::PackageResult::Ok) {
        std::fprintf(stderr, "package_cat: %s\n", morvanelib::PackageResultText(result));
        status = 1;
        // A failing item sets status 1 but does not stop the remaining items.
        continue;
      }
      std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    }
    return status;
  }
  for (int i = 2; i < argc; ++i) {
    morvanelib::ItemStream stream;
    // If the item does not open, the loop below is skipped and the open failure is reported after
    // it.
    morvanelib::PackageResult result = package.OpenStream(argv[i], stream);
    unsigned char piece[4096];
    size_t delivered = 0;
    while (result == morvanelib::PackageResult::Ok) {
      result = stream.Read(piece, sizeof piece, delivered);
      // A read that delivers 0 bytes is the end of the item.
      if (result != morvanelib::PackageResult::Ok || delivered == 0) break;
      std::fwrite(piece, 1, delivered, stdout);
    }
    if (result != morvanelib::PackageResult::Ok) {
      std::fprintf(stderr, "package_cat: %s: %s\n", argv[i], morvanelib::PackageResultText(result));
      status = 1;
    }
  }
  return status;
}
