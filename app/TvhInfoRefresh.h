// tvhinfo refresh PATH...: the index of each package made or refreshed as
// tvhmake makes it, for build scripts and theme stores: every package
// given, or found under a directory given (TvhInfoPackageTree.h), several
// at once, with a progress line, a summary and conventional output.
#pragma once

#include <string>
#include <vector>

#include "app/TvhInfoCommands.h"
#include "app/TvhInfoOutput.h"

namespace tvhinfo {

// What became of one package's index.
enum class RefreshOutcome {
  Fitting,    // the index fitted the package: left alone
  Made,       // there was no index: one was made
  Refreshed,  // the index did not fit, or did not load: made anew
  Failed,     // no index fits the package now
};

// Why no index fits a package.
enum class RefreshFailure {
  None,
  CannotRead,   // the package cannot be read, or is no ZIP archive this reader takes
  NoIndexPath,  // its name gives no index file name
  CannotWrite,  // the index file cannot be written
  Changed,      // the index written does not fit: the package changed meanwhile
  SharedIndex,  // an earlier package has the same index file (a.zip and a.pkg: a.tvh)
  Unfit,        // an index cannot hold it (an item over 2 GiB - 1 bytes, offsets past 4 GiB)
};

struct RefreshResult {
  RefreshOutcome outcome = RefreshOutcome::Failed;
  std::u16string index;  // the index file's path, when the package has one
  // Refreshed: "stale" (it no longer fitted) or "unloadable" (it did not
  // load).
  std::string reason;
  RefreshFailure failure = RefreshFailure::None;
  std::string detail;  // for CannotRead and Unfit: the library's words, which name no path
  std::u16string sharedWith;  // for SharedIndex: the earlier package
  int exit = 0;
};

// `result` (its index path kept) as a failure of the kind given.
RefreshResult FailedRefresh(RefreshResult result, RefreshFailure failure, int exit, std::string detail = {});

// The message for a failed package, its paths shown by `show` (NameText for
// text, ToWtf8 for JSON).
std::string RefreshFailureText(const std::u16string& path, const RefreshResult& result,
                               std::string (*show)(std::u16string_view));

// Makes or refreshes the index of the ZIP package `path`. "Fits" is the
// front door's own check, the full one (Package::Open with
// IndexPolicy::Verify takes the index); an index that does not fit or does not load, or none, is written
// with IndexPolicy::Rebuild, the bytes and the save of tvhmake, and then
// checked to fit. Safe to call from several threads at once.
RefreshResult RefreshIndex(const std::u16string& path);

struct RefreshOptions {
  unsigned threads = 1;  // packages at once
  bool quiet = false;    // -q: no line for each index written, no summary
  bool json = false;
};

// Refreshes the index of every package `paths` name (files, and directories
// walked for *.zip), `options.threads` at a time (a package whose index file
// an earlier one has too is not indexed: the two would take turns), and
// reports each in the
// order found: a line on `out` for each index written, one on `err` for
// each failure, then the summary (JSON: one document). `progress`, when
// set, is shown the packages done, the bytes and the rate once the run
// takes more than a second. Exit 0 when every index fits at the end; else
// the worst of the failures: 9 a package that cannot be read (or a path
// that names none), 4 memory, 50 an index that cannot be written.
int RunRefreshCommand(const std::vector<std::u16string>& paths, const RefreshOptions& options, Output& out,
                      Output& err, const ProgressSink& progress);

}  // namespace tvhinfo
