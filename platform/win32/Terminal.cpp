#include "platform/Terminal.h"

#include "platform/win32/Win32.h"

namespace morvanelib::platform {

// A console answers GetConsoleMode; a pipe, a file or NUL does not.
bool StderrIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace morvanelib::platform
