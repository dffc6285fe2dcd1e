/*
 * Puts standard output into binary mode after flushing text already buffered in the old mode.
 */
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/Console.h"

namespace morvanelib::platform {

void SetStdoutBinary() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace morvanelib::platform
