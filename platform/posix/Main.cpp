#include "platform/Main.h"

#include <csignal>

#include "platform/common/Unicode.h"

int main(int argc, char** argv) {
  // A write past the file-size limit fails with EFBIG instead of ending the
  // process, so that the programs report it as the failed write it is.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::u16string> arguments;
  arguments.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(morvanelib::platform::detail::DecodeUtf8Escaped(argv[i]));
  return ToolMain(arguments);
}
