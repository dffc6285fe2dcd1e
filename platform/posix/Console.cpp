#include "platform/Console.h"

#include <cstdio>

namespace morvanelib::platform {

// A terminal takes the UTF-8 bytes as they are, as does a pipe or a file.
void PrintToStdout(std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
}

void PrintToStderr(std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stderr);
}

// POSIX streams never translate line ends.
void SetStdoutBinary() {}

}  // namespace morvanelib::platform
