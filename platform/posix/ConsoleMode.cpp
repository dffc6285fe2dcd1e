#include "platform/Console.h"

namespace morvanelib::platform {

// POSIX streams never translate line ends.
void SetStdoutBinary() {}

}  // namespace morvanelib::platform
