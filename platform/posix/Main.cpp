#include "platform/Main.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "platform/common/Unicode.h"

namespace {

// A standard stream that was closed when the program started gets a
// descriptor that reads nothing and refuses every write: otherwise the
// first file the program opens would take its number, and what is meant for
// standard output would be written into that file.
void HoldClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  HoldClosedStandardStreams();
  // A write past the file-size limit fails with EFBIG instead of ending the
  // process, so that the programs report it as the failed write it is.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::u16string> arguments;
  arguments.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(morvanelib::platform::detail::DecodeUtf8Escaped(argv[i]));
  return ToolMain(arguments);
}
