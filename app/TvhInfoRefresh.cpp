// tvhinfo refresh over many packages (each one's index: RefreshIndex, in
// TvhInfoRefreshIndex.cpp). Packages go to a few threads; this thread
// reports their results in the order the packages were found, as soon as
// each one's turn comes, so the output is the same however the threads run.
#include "app/TvhInfoRefresh.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "app/TvhInfoExit.h"
#include "app/TvhInfoJson.h"
#include "app/TvhInfoPackageTree.h"
#include "app/TvhInfoProgress.h"
#include "app/TvhInfoText.h"
#include "index/IndexPath.h"

namespace tvhinfo {
namespace {

std::string ShowText(std::u16string_view text) { return NameText(text); }
std::string ShowJson(std::u16string_view text) { return ToWtf8(text); }

const char* OutcomeName(RefreshOutcome outcome) {
  switch (outcome) {
    case RefreshOutcome::Fitting: return "fitting";
    case RefreshOutcome::Made: return "made";
    case RefreshOutcome::Refreshed: return "refreshed";
    case RefreshOutcome::Failed: break;
  }
  return "failed";
}

// The results as their turns come, and the totals.
class RefreshReport {
 public:
  RefreshReport(const RefreshOptions& options, Output& out, Output& err)
      : options_(options), out_(out), err_(err), json_(out) {
    if (options_.json) {
      json_.BeginObject();
      json_.Key("packages").BeginArray();
    }
  }

  // Whether Add writes anything for `result`.
  bool Writes(const RefreshResult& result) const {
    return options_.json || result.outcome == RefreshOutcome::Failed ||
           (!options_.quiet && result.outcome != RefreshOutcome::Fitting);
  }

  void Add(const FoundPackage& package, const RefreshResult& result) {
    ++counts_[static_cast<size_t>(result.outcome)];
    exit_ = WorseExit(exit_, result.exit);
    if (result.outcome == RefreshOutcome::Failed) {
      err_.Write("tvhinfo: " + Failure(package, result, ShowText) + "\n");
    }
    if (options_.json) {
      json_.BeginObject();
      json_.Key("package").String(std::u16string_view(package.path));
      json_.Key("index");
      if (result.index.empty()) {
        json_.Null();
      } else {
        json_.String(std::u16string_view(result.index));
      }
      json_.Key("outcome").String(OutcomeName(result.outcome));
      if (!result.reason.empty()) json_.Key("reason").String(result.reason);
      if (result.outcome == RefreshOutcome::Failed) json_.Key("error").String(Failure(package, result, ShowJson));
      json_.EndObject();
    } else if (!options_.quiet && (result.outcome == RefreshOutcome::Made || result.outcome == RefreshOutcome::Refreshed)) {
      std::string line = NameText(package.path) + ": " + OutcomeName(result.outcome) + " " + NameText(result.index);
      if (!result.reason.empty()) line += result.reason == "stale" ? " (it no longer fitted)" : " (it did not load)";
      out_.Write(line + "\n");
    }
  }

  // The summary; the exit code.
  int Finish() {
    if (options_.json) {
      json_.EndArray();
      json_.Key("made").Number(Count(RefreshOutcome::Made));
      json_.Key("refreshed").Number(Count(RefreshOutcome::Refreshed));
      json_.Key("fitting").Number(Count(RefreshOutcome::Fitting));
      json_.Key("failed").Number(Count(RefreshOutcome::Failed));
      json_.EndObject();
      json_.Finish();
    } else if (!options_.quiet) {
      size_t total = 0;
      for (const size_t count : counts_) total += count;
      out_.Write(GroupedNumber(total) + (total == 1 ? " package: " : " packages: ") +
                 GroupedNumber(Count(RefreshOutcome::Made)) + " made, " +
                 GroupedNumber(Count(RefreshOutcome::Refreshed)) + " refreshed, " +
                 GroupedNumber(Count(RefreshOutcome::Fitting)) + " already fitting, " +
                 GroupedNumber(Count(RefreshOutcome::Failed)) + " failed\n");
    }
    return exit_;
  }

 private:
  size_t Count(RefreshOutcome outcome) const { return counts_[static_cast<size_t>(outcome)]; }

  static std::string Failure(const FoundPackage& package, const RefreshResult& result,
                             std::string (*show)(std::u16string_view)) {
    if (!package.problem.empty()) return "cannot read " + show(package.path) + ": " + package.problem;
    return RefreshFailureText(package.path, result, show);
  }

  const RefreshOptions& options_;
  Output& out_;
  Output& err_;
  JsonWriter json_;
  size_t counts_[4] = {};
  int exit_ = kExitOk;
};

// The results of the packages that are not to be indexed: those whose
// index file an earlier package has too (each index written for one would
// not fit the other).
std::vector<std::optional<RefreshResult>> SharedIndexes(const std::vector<FoundPackage>& packages) {
  std::vector<std::optional<RefreshResult>> results(packages.size());
  std::map<std::u16string, const std::u16string*> first;
  for (size_t i = 0; i < packages.size(); ++i) {
    if (!packages[i].problem.empty()) continue;
    const std::optional<std::u16string> index = morvanelib::IndexPathFor(packages[i].path);
    if (!index) continue;
    const auto [at, added] = first.emplace(*index, &packages[i].path);
    if (added) continue;
    RefreshResult shared;
    shared.index = *index;
    shared.sharedWith = *at->second;
    results[i] = FailedRefresh(std::move(shared), RefreshFailure::SharedIndex, kExitWriteFailed);
  }
  return results;
}

// The packages handed out to the threads, and their results as they come.
class RefreshQueue {
 public:
  explicit RefreshQueue(const std::vector<FoundPackage>& packages)
      : packages_(packages), results_(packages.size()), preset_(SharedIndexes(packages)) {}

  // Refreshes the next package not yet taken; false when none is left.
  bool WorkOne() {
    const size_t i = next_++;
    if (i >= packages_.size()) return false;
    const FoundPackage& package = packages_[i];
    RefreshResult result;
    if (!package.problem.empty()) {
      result.exit = kExitCannotRead;
    } else if (preset_[i]) {
      result = std::move(*preset_[i]);
    } else {
      try {
        result = RefreshIndex(package.path);
      } catch (const std::bad_alloc&) {
        result = FailedRefresh(RefreshResult(), RefreshFailure::CannotRead, kExitOutOfMemory, "out of memory");
      } catch (const std::exception&) {
        // Nothing else is thrown by the library; should it be, the thread
        // must not end the program.
        result = FailedRefresh(RefreshResult(), RefreshFailure::CannotRead, kExitCannotRead, "an unexpected failure");
      }
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      results_[i] = std::move(result);
      bytes_ += package.size;
      ++done_;
    }
    ready_.notify_all();
    return true;
  }

  // Hands each result whose turn has come to `take`, in order, waiting up
  // to `wait` for the next one when it has not come. False once every
  // result is taken.
  template <typename Take>
  bool TakeReady(std::chrono::milliseconds wait, Take take) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (taken_ < results_.size() && !results_[taken_]) {
      ready_.wait_for(lock, wait, [&] { return results_[taken_].has_value(); });
    }
    while (taken_ < results_.size() && results_[taken_]) {
      const RefreshResult result = std::move(*results_[taken_]);
      results_[taken_].reset();
      const size_t at = taken_++;
      lock.unlock();
      take(packages_[at], result);
      lock.lock();
    }
    return taken_ < results_.size();
  }

  // Packages done, and their bytes.
  std::pair<size_t, uint64_t> Done() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return {done_, bytes_};
  }

 private:
  const std::vector<FoundPackage>& packages_;
  std::atomic<size_t> next_{0};
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::optional<RefreshResult>> results_;
  std::vector<std::optional<RefreshResult>> preset_;  // read by one thread each
  size_t taken_ = 0;
  size_t done_ = 0;
  uint64_t bytes_ = 0;
};

// Joins the threads it holds however the scope ends.
class Helpers {
 public:
  Helpers() = default;
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;
  ~Helpers() {
    for (std::thread& thread : threads_) thread.join();
  }
  template <typename Work>
  void Start(Work work) {
    threads_.emplace_back(std::move(work));
  }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace

int RunRefreshCommand(const std::vector<std::u16string>& paths, const RefreshOptions& options, Output& out,
                      Output& err, const ProgressSink& progress) {
  const std::vector<FoundPackage> packages = FindPackages(paths);
  uint64_t totalBytes = 0;
  for (const FoundPackage& package : packages) totalBytes += package.size;
  RefreshReport report(options, out, err);
  RefreshQueue queue(packages);
  ProgressLine line(progress);
  const auto progressText = [&](double seconds) {
    const auto [done, bytes] = queue.Done();
    const auto rate = static_cast<uint64_t>(seconds > 0 ? static_cast<double>(bytes) / seconds : 0);
    return "tvhinfo: refresh: " + GroupedNumber(done) + " of " + GroupedNumber(packages.size()) + " packages, " +
           Megabytes(bytes) + " of " + Megabytes(totalBytes) + ", " + Megabytes(rate) + "/s";
  };
  const auto takeReady = [&](std::chrono::milliseconds wait) {
    const bool more = queue.TakeReady(wait, [&](const FoundPackage& package, const RefreshResult& result) {
      if (!report.Writes(result)) return report.Add(package, result);
      line.Finish();  // lines go where the progress line stood
      report.Add(package, result);
      // Both streams in the order written, when they go to one place.
      out.Flush();
      err.Flush();
    });
    line.UpdateWith(progressText);
    return more;
  };
  {
    // This thread works too, and reports between packages.
    Helpers helpers;
    for (unsigned t = 1; t < options.threads && t < packages.size(); ++t) {
      helpers.Start([&queue] {
        while (queue.WorkOne()) {
        }
      });
    }
    while (queue.WorkOne()) takeReady(std::chrono::milliseconds(0));
    while (takeReady(std::chrono::milliseconds(100))) {
    }
  }
  line.Finish();
  return report.Finish();
}

}  // namespace tvhinfo
