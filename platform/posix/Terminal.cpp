/*
 * Tells whether standard error is a terminal, using isatty.
 */
#include "platform/Terminal.h"

#include <unistd.h>

namespace morvanelib::platform {

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace morvanelib::platform
