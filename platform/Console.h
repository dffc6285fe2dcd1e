// The console: narrow text to standard output, exactly as given (on Windows
// the C runtime's text mode applies, as for any console program).
#pragma once

#include <string_view>

namespace morvanelib::platform {

void PrintToStdout(std::string_view text);

}  // namespace morvanelib::platform
