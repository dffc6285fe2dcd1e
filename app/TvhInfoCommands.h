// The three commands of tvhinfo. Each reads, never writes, and returns what
// to print and the exit code; the driver does the printing.
#pragma once

#include <string>

namespace tvhinfo {

struct CommandOutput {
  int exitCode = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Exit 0 for an index file that reads to its end, 1 for a damaged one (its
// loadable records are still listed), 2 when it cannot be opened.
CommandOutput RunIndexCommand(const std::u16string& path, bool json);

// Exit 0, or 2 when the package is neither a ZIP archive nor an item table.
CommandOutput RunItemsCommand(const std::u16string& path, bool json);

// Exit 0 when the index agrees with the package, 1 when it differs or there
// is none, 2 when the package cannot be read.
CommandOutput RunVerifyCommand(const std::u16string& path, bool json);

}  // namespace tvhinfo
