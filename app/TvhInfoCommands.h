// The commands of tvhinfo that read packages and index files; of them only
// extract writes files (refresh, which writes index files, is in
// TvhInfoRefresh.h). A command writes its text or JSON to `out` as it goes,
// its messages to `err`, and returns the exit code. On a failure to
// allocate (std::bad_alloc), `out` may hold the start of the output.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/TvhInfoOutput.h"
#include "app/TvhInfoReport.h"
#include "app/TvhInfoSelection.h"

namespace tvhinfo {

// Exit codes: TvhInfoExit.h.

// Exit 0 for an index file that reads to its end, 2 for a damaged one (its
// loadable records are still listed), 9 when it cannot be opened or is a
// package (a ZIP archive or an item-table package) instead.
int RunIndexCommand(const std::u16string& path, bool json, Output& out, Output& err);

// Exit 0, or 9 when the package cannot be opened, is neither a ZIP archive
// nor an item table, or a read of it fails while its items are listed.
int RunItemsCommand(const std::u16string& path, bool json, Output& out, Output& err);

// The commands below report one package each into a Report; ForEachPackage
// runs them over several.

// Exit 0 when the index agrees with the package and reads to its end, 1
// when it differs, is damaged or does not exist, 9 when the package cannot
// be read. Items that another item's name shadows are listed, whatever the
// exit code.
int RunVerifyCommand(const std::u16string& path, Report& report);

struct LsOptions {
  SelectionOptions selection;
  bool longForm = false;   // -l
  bool namesOnly = false;  // -1: names alone, whatever else is asked
};

// One entry of the central directory a line (those `options` select), its
// name as stored; with `longForm` its sizes, method, modification time and
// CRC-32 in columns before it. The directory alone is read. Exit 0; 2 when
// the directory is damaged partway (the entries before the damage are
// listed); 9 when the package cannot be read; 11 when a pattern matches
// nothing (said on `err`).
int RunLsCommand(const std::u16string& path, const LsOptions& options, Report& report);

// Shows a line that replaces the previous one (a progress line on a
// terminal); an empty line takes the last one away.
using ProgressSink = std::function<void(std::string_view line)>;

struct TestOptions {
  SelectionOptions selection;
  unsigned threads = 1;
  bool quiet = false;  // -q: no summary line
};

// Reads every selected entry's data through the item reader, with every
// check a read makes (central and local headers, sizes, CRC-32), in
// `threads` threads, and reports each entry that fails, then a summary.
// Exit 0 when every entry reads; 1 when some is encrypted or of another
// compression method (not tested); 2 when some is damaged or the directory
// ends early; 9 when the package cannot be read; 11 when a pattern matches
// nothing. `progress`, when set, is shown a count of the entries read while
// the package takes more than a second.
int RunTestCommand(const std::u16string& path, const TestOptions& options, const ProgressSink& progress,
                   Report& report);

// What extract does with a file or link that stands where an entry goes.
enum class ExistingFiles {
  Keep,     // leave it, and count the entry as not written (a warning)
  Skip,     // -n: leave it, and count the entry as skipped (no warning)
  Replace,  // -o: put the entry in its place (a directory is never replaced)
};

struct ExtractOptions {
  std::u16string directory = u".";
  SelectionOptions selection;
  ExistingFiles existing = ExistingFiles::Keep;
  bool quiet = false;  // -q: no summary line
};

// Writes the entries of the package (those that `options` selects) under
// its directory. Exit 0 when each is written or skipped; 1 when some is not
// (unsafe to write, in the way of another, encrypted, of another method);
// 2 when some is damaged or the directory ends early; 9 when the package
// cannot be read; 11 when a pattern matches nothing; 50 when a file or the
// directory cannot be written.
int RunExtractCommand(const std::u16string& path, const ExtractOptions& options, Report& report);

}  // namespace tvhinfo
