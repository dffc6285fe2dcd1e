#include "platform/Console.h"

#include <cstdio>

namespace morvanelib::platform {

// stdout stays in the C runtime's text mode, as for any console program.
void PrintToStdout(std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace morvanelib::platform
