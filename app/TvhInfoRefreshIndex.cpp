// The index of one package: checked as a program's open checks it, and
// written anew through the front door where it does not fit, with the bytes
// and the save of tvhmake.
#include "app/TvhInfoRefresh.h"

#include <new>
#include <optional>

#include "app/TvhInfoExit.h"
#include "index/IndexPath.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "tvhmaker/Package.h"

namespace tvhinfo {
namespace {

using morvanelib::IndexPolicy;
using morvanelib::Package;
using morvanelib::PackageResult;

// Running out of memory is thrown as std::bad_alloc rather than returned, so it is never reported
// as an unreadable package; every other failed open becomes CannotRead with the library's detail.
RefreshResult CannotOpen(RefreshResult result, PackageResult opened, const morvanelib::OpenProblem& problem) {
  if (opened == PackageResult::OutOfMemory) throw std::bad_alloc();
  return FailedRefresh(std::move(result), RefreshFailure::CannotRead, kExitCannotRead, problem.detail);
}

// Whether `path`'s index is the package file itself (a package named *.tvh).
bool IndexIsThePackage(const std::u16string& path, const std::u16string& index) {
  auto& files = morvanelib::platform::SystemFileSystem();
  const std::optional<morvanelib::platform::FileIdentity> package = files.Identify(path);
  const std::optional<morvanelib::platform::FileIdentity> indexFile = files.Identify(index);
  // If either path cannot be identified the result is false, so only two names for one existing
  // file count.
  return package && indexFile && package->SameFile(*indexFile);
}

}  // namespace

// The index path, reason and sharedWith are kept; detail is replaced, so a call without one clears
// any earlier detail.
RefreshResult FailedRefresh(RefreshResult result, RefreshFailure failure, int exit, std::string detail) {
  result.outcome = RefreshOutcome::Failed;
  result.failure = failure;
  result.exit = exit;
  result.detail = std::move(detail);
  return result;
}

RefreshResult RefreshIndex(const std::u16string& path) {
  RefreshResult result;
  const std::string bytes = morvanelib::platform::PathToBytes(path);
  const std::optional<std::u16string> index = morvanelib::IndexPathFor(path);
  if (index) result.index = *index;
  // Whether an index file is there decides two things below: whether the verifying open runs at
  // all, and Made against Refreshed.
  const bool existed = index && morvanelib::platform::SystemFileSystem().Identify(*index).has_value();

  Package package;
  morvanelib::OpenProblem problem;
  bool stale = false;
  // Without an index file there is nothing to check: straight to the walk.
  if (existed) {
    const PackageResult opened = Package::Open(bytes, IndexPolicy::Verify, package, &problem);
    // Ok without FromIndex means the open fell back to walking the package: the index did not
    // load, so it is rebuilt with the reason unloadable.
    if (opened == PackageResult::Ok && package.FromIndex()) {
      result.outcome = RefreshOutcome::Fitting;
      return result;
    }
    // Any other result is a failure of the package itself, so nothing is written.
    if (opened != PackageResult::Ok && opened != PackageResult::StaleIndex) {
      return CannotOpen(std::move(result), opened, problem);
    }
    stale = opened == PackageResult::StaleIndex;
    package.Close();
  }
  // For a package named *.tvh the index path is the package itself, so rebuilding would overwrite
  // it; the cleared index keeps that path out of the message.
  if (!index || (existed && IndexIsThePackage(path, *index))) {
    result.index.clear();
    return FailedRefresh(std::move(result), RefreshFailure::NoIndexPath, kExitWriteFailed);
  }

  const PackageResult rebuilt = Package::Open(bytes, IndexPolicy::Rebuild, package, &problem);
  // Rebuild opens by walking and saves an index; only its WriteFailed counts as a write failure,
  // and anything else is reported as for the first open.
  if (rebuilt == PackageResult::WriteFailed) return FailedRefresh(std::move(result), RefreshFailure::CannotWrite, kExitWriteFailed);
  if (rebuilt != PackageResult::Ok) return CannotOpen(std::move(result), rebuilt, problem);
  package.Close();
  // Opened by walking, nothing written: an index cannot hold the package.
  if (!problem.detail.empty()) return FailedRefresh(std::move(result), RefreshFailure::Unfit, kExitWarning, problem.detail);

  // The index written fits, unless the package changed meanwhile.
  const PackageResult checked = Package::Open(bytes, IndexPolicy::Verify, package, &problem);
  if (checked == PackageResult::OutOfMemory) throw std::bad_alloc();
  // If the verifying open does not take the index just written, or does not load from it, the
  // package changed after the index was written.
  if (checked != PackageResult::Ok || !package.FromIndex()) {
    return FailedRefresh(std::move(result), RefreshFailure::Changed, kExitWarning);
  }
  // Example: an existing index refused as StaleIndex gives Refreshed with reason stale; one opened
  // Ok by walking gives unloadable; no index file gives Made with no reason.
  result.outcome = existed ? RefreshOutcome::Refreshed : RefreshOutcome::Made;
  if (existed) result.reason = stale ? "stale" : "unloadable";
  return result;
}

std::string RefreshFailureText(const std::u16string& path, const RefreshResult& result,
                               std::string (*show)(std::u16string_view)) {
  switch (result.failure) {
    case RefreshFailure::CannotRead:
      return "cannot read " + show(path) + ": " + result.detail;
    case RefreshFailure::NoIndexPath:
      return "cannot index " + show(path) + ": its name gives no index file (no dot in it, or it ends in .tvh)";
    case RefreshFailure::CannotWrite:
      return "cannot write the index file " + show(result.index) + " of " + show(path);
    case RefreshFailure::Changed:
      return "the index file " + show(result.index) + " does not fit " + show(path) +
             ", which changed while it was indexed; run again";
    case RefreshFailure::Unfit:
      return "cannot index " + show(path) + ": " + result.detail;
    case RefreshFailure::SharedIndex:
      return "cannot index " + show(path) + ": its index file " + show(result.index) + " is that of " +
             show(result.sharedWith) + " too";
    case RefreshFailure::None:
      break;
  }
  // Reached for None: the generic message with whatever detail the result holds.
  return "cannot index " + show(path) + ": " + result.detail;
}

}  // namespace tvhinfo
