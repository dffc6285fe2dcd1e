#include "platform/Console.h"

#include <cstdio>

namespace morvanelib::platform {

// stdout stays as the C runtime sets it up (text mode on Windows, as for any
// console program).
void PrintToStdout(std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace morvanelib::platform
