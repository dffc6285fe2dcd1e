#include "platform/Main.h"

#include <string>
#include <vector>

// The UTF-16 command line as the C runtime splits it (linked with -municode).
extern "C" int wmain(int argc, wchar_t** argv) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");
  std::vector<std::u16string> arguments;
  arguments.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    const std::wstring_view arg(argv[i]);
    arguments.emplace_back(arg.begin(), arg.end());
  }
  return ToolMain(arguments);
}
