#include "platform/Console.h"

#include <cstdio>

namespace morvanelib::platform {

void PrintToStdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace morvanelib::platform
