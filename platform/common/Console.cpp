/*
 * Writes bytes to standard output and flushes it, each succeeding only while the stream's error
 * flag stays clear.
 */
#include "platform/Console.h"

#include <cstdio>

namespace morvanelib::platform {

bool WriteToStdout(const void* data, size_t size) {
  if (size > 0 && std::fwrite(data, 1, size, stdout) != size) return false;
  return std::ferror(stdout) == 0;
}

bool FlushStdout() { return std::fflush(stdout) == 0 && std::ferror(stdout) == 0; }

}  // namespace morvanelib::platform
