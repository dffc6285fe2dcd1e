// The console: narrow text to standard output, exactly as given (on Windows
// the C runtime's text mode applies, as for any console program), and raw
// bytes for output that is data rather than text.
#pragma once

#include <cstddef>
#include <string_view>

namespace morvanelib::platform {

void PrintToStdout(std::string_view text);

// Makes standard output pass bytes unchanged from now on (Windows would
// otherwise write each "\n" as "\r\n"); nothing to do elsewhere. Call before
// the first write.
void SetStdoutBinary();

// Writes `size` bytes to standard output; false when they could not all be
// written (a closed pipe, a full disk), which stays so for later writes.
bool WriteToStdout(const void* data, size_t size);

// Hands what standard output holds to the system; false on failure.
bool FlushStdout();

}  // namespace morvanelib::platform
