// The three commands of tvhinfo. Each reads, never writes a file: it writes
// its text or JSON document to `out` as it goes, its messages to `err`, and
// returns the exit code. On a failure to allocate (std::bad_alloc), `out`
// may hold the start of the output.
#pragma once

#include <string>

#include "app/TvhInfoOutput.h"

namespace tvhinfo {

// Exit 0 for an index file that reads to its end, 1 for a damaged one (its
// loadable records are still listed), 2 when it cannot be opened.
int RunIndexCommand(const std::u16string& path, bool json, Output& out, Output& err);

// Exit 0, or 2 when the package cannot be opened, is neither a ZIP archive
// nor an item table, or a read of it fails while its items are listed.
int RunItemsCommand(const std::u16string& path, bool json, Output& out, Output& err);

// Exit 0 when the index agrees with the package and reads to its end, 1
// when it differs, is damaged or does not exist, 2 when the package cannot
// be read. Items that another item's name shadows are listed, whatever the
// exit code.
int RunVerifyCommand(const std::u16string& path, bool json, Output& out, Output& err);

}  // namespace tvhinfo
