// The console: text to standard output and standard error, and raw bytes for
// output that is data rather than text.
//
// Text is UTF-8. Where the stream is a Windows console it is shown as the
// text it is, whatever the console's code page (written as UTF-16); a pipe
// or a file, and every stream elsewhere, gets the bytes as given (on Windows
// through the C runtime's text mode, as for any console program: "\n" is
// written as "\r\n").
#pragma once

#include <cstddef>
#include <string_view>

namespace morvanelib::platform {

// A UTF-8 sequence cut at the end of one call is completed by the next; one
// still unfinished when the program ends is shown as U+FFFD.
void PrintToStdout(std::string_view text);
void PrintToStderr(std::string_view text);

// Makes standard output pass bytes unchanged from now on (Windows would
// otherwise write each "\n" as "\r\n"); nothing to do elsewhere. Call before
// the first write.
void SetStdoutBinary();

// Writes `size` bytes to standard output, as they are, console or not;
// false when they could not all be written (a closed pipe, a full disk),
// which stays so for later writes.
bool WriteToStdout(const void* data, size_t size);

// Hands what standard output holds to the system; false on failure.
bool FlushStdout();

}  // namespace morvanelib::platform
