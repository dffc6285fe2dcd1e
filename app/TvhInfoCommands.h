// The commands of tvhinfo. Each reads packages and index files, and only
// extract writes a file: a command writes its text or JSON to `out` as it
// goes, its messages to `err`, and returns the exit code. On a failure to
// allocate (std::bad_alloc), `out` may hold the start of the output.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/TvhInfoOutput.h"
#include "app/TvhInfoReport.h"

namespace tvhinfo {

// Exit 0 for an index file that reads to its end, 1 for a damaged one (its
// loadable records are still listed), 2 when it cannot be opened or is a
// package (a ZIP archive or an item-table package) instead.
int RunIndexCommand(const std::u16string& path, bool json, Output& out, Output& err);

// Exit 0, or 2 when the package cannot be opened, is neither a ZIP archive
// nor an item table, or a read of it fails while its items are listed.
int RunItemsCommand(const std::u16string& path, bool json, Output& out, Output& err);

// The commands below report one package each into a Report; ForEachPackage
// runs them over several.

// Exit 0 when the index agrees with the package and reads to its end, 1
// when it differs, is damaged or does not exist, 2 when the package cannot
// be read. Items that another item's name shadows are listed, whatever the
// exit code.
int RunVerifyCommand(const std::u16string& path, Report& report);

// One entry of the central directory a line, its name as stored; with
// `longForm` its sizes, method, modification time and CRC-32 in columns
// before it. The directory alone is read. Exit 0; 1 when the directory is
// damaged partway (the entries before the damage are listed); 2 when the
// package cannot be read.
int RunLsCommand(const std::u16string& path, bool longForm, Report& report);

// Shows a line that replaces the previous one (a progress line on a
// terminal); an empty line takes the last one away.
using ProgressSink = std::function<void(std::string_view line)>;

// Reads every entry's data through the item reader, with every check a
// read makes (central and local headers, sizes, CRC-32), in `threads`
// threads, and reports each entry that fails, then a summary. Exit 0 when
// every entry reads; 1 when some does not; 2 when the package cannot be
// read. `progress`, when set, is shown a count of the entries read while
// the package takes more than a second.
int RunTestCommand(const std::u16string& path, unsigned threads, const ProgressSink& progress, Report& report);

struct ExtractOptions {
  std::u16string directory = u".";
  // Shell-style patterns (*, ?, [...]) matched against each entry's name as
  // stored and its cleaned path; none: every entry.
  std::vector<std::u16string> patterns;
  bool overwrite = false;
};

// Writes the entries of the package (those that `options` selects) under
// its directory. Exit 0 when each is written; 1 when some is not (damaged,
// unsafe to write, in the way of another, a pattern that matches nothing);
// 2 when the package cannot be read or the directory cannot be made.
int RunExtractCommand(const std::u16string& path, const ExtractOptions& options, Report& report);

}  // namespace tvhinfo
