#include "platform/Main.h"

#include "platform/common/Unicode.h"

int main(int argc, char** argv) {
  std::vector<std::u16string> arguments;
  arguments.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(morvanelib::platform::detail::DecodeUtf8Escaped(argv[i]));
  return ToolMain(arguments);
}
