// tvhinfo test PACKAGE [NAME...]: every entry of the central directory (or
// those the NAME patterns select) read through
// the item reader, as a program would read it (central and local headers
// compared, the data decoded and checked against its size and CRC-32), and
// its extra fields' block structure checked, in a few threads through one
// package; one line for each entry that fails, a line when the index beside
// the package no longer fits it, then a summary.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "app/TvhInfoArchive.h"
#include "app/TvhInfoCommands.h"
#include "app/TvhInfoExit.h"
#include "app/TvhInfoProgress.h"
#include "app/TvhInfoText.h"
#include "index/IndexPath.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace tvhinfo {
namespace {

using morvanelib::ArchiveItem;
using morvanelib::ItemStream;
using morvanelib::PackageResult;

// Items up to this size are decoded in one go (the fastest way); larger
// ones in pieces of it.
constexpr uint64_t kPiece = 16u << 20;
// Entries a thread takes at a time.
constexpr size_t kRun = 64;

// How reading an entry ended, and whether it failed as it was opened or as
// its data was read; what a closer look at its headers found.
struct Outcome {
  PackageResult result = PackageResult::Ok;
  bool whileReading = false;
  morvanelib::EntryHeaderCheck headerCheck;
};

// A buffer reused from one entry to the next, never initialised.
class Scratch {
 public:
  unsigned char* Get(size_t size) {
    if (size > capacity_) {
      bytes_.reset(new unsigned char[size]);
      capacity_ = size;
    }
    return bytes_.get();
  }

 private:
  std::unique_ptr<unsigned char[]> bytes_;
  size_t capacity_ = 0;
};

Outcome ReadData(const morvanelib::Package& package, const ArchiveItem& item, morvanelib::ReadWindows& windows,
                 Scratch& scratch) {
  ItemStream stream;
  const PackageResult opened = package.OpenStream(item, stream, &windows);
  if (opened != PackageResult::Ok) return {opened, false, {}};
  try {
    const size_t piece = static_cast<size_t>(std::min(std::max<uint64_t>(stream.Size(), 1), kPiece));
    unsigned char* buffer = scratch.Get(piece);
    do {
      size_t delivered = 0;
      const PackageResult read = stream.Read(buffer, piece, delivered);
      if (read != PackageResult::Ok) return {read, true, {}};
    } while (stream.Remaining() > 0);
  } catch (const std::bad_alloc&) {
    return {PackageResult::OutOfMemory, true, {}};
  }
  return {};
}

// The entry read, then its headers looked at closer: an extra field whose
// blocks do not fill it is damage (unzip -t's "bad extra-field entry"), and
// a local name that differs says why the read refused the entry.
Outcome ReadEntry(const morvanelib::Package& package, const ArchiveItem& item, morvanelib::ReadWindows& windows,
                  Scratch& scratch) {
  Outcome outcome = ReadData(package, item, windows, scratch);
  if (outcome.result != PackageResult::Ok && (outcome.result != PackageResult::Damaged || outcome.whileReading)) {
    return outcome;
  }
  const PackageResult checked = package.CheckEntryHeaders(item, outcome.headerCheck, &windows);
  if (checked == PackageResult::ReadFailed || checked == PackageResult::OutOfMemory) return {checked, false, {}};
  const morvanelib::EntryHeaderCheck& found = outcome.headerCheck;
  if (!found.centralExtraDamage.empty() || !found.localExtraDamage.empty() || found.localNameDiffers) {
    outcome.result = PackageResult::Damaged;
  }
  return outcome;
}

struct FailedEntry {
  ArchiveItem item;
  Outcome outcome;
};

// Runs of entries handed from the listing to the threads that read them;
// at most `capacity` wait at a time.
class RunQueue {
 public:
  explicit RunQueue(size_t capacity) : capacity_(capacity) {}

  // Takes `run` (leaving it empty) unless the queue is full.
  bool TryPush(std::vector<ArchiveItem>& run) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (runs_.size() >= capacity_) return false;
      runs_.push_back(std::move(run));
    }
    ready_.notify_one();
    return true;
  }

  // The next run, waiting for one; false once the queue is closed and empty.
  bool Pop(std::vector<ArchiveItem>& run) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return !runs_.empty() || closed_; });
    if (runs_.empty()) return false;
    run = std::move(runs_.front());
    runs_.pop_front();
    return true;
  }

  // No more runs come.
  void Close() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::vector<ArchiveItem>> runs_;
  bool closed_ = false;
};

// Why an entry failed: a short id and a sentence. Encrypted items and other
// methods cannot be read: they are not tested.
EntryFailureWords Describe(const ArchiveItem& item, const Outcome& outcome) {
  const morvanelib::EntryHeaderCheck& found = outcome.headerCheck;
  if (outcome.result == PackageResult::Damaged && !outcome.whileReading) {
    if (found.localNameDiffers) {
      return {"local-name-differs", "damaged: its local header names it " + StoredNameText(found.localName)};
    }
    if (!found.centralExtraDamage.empty()) {
      return {"extra-field-damaged", "damaged: bad extra field in its central header: " + found.centralExtraDamage};
    }
    if (!found.localExtraDamage.empty()) {
      return {"extra-field-damaged", "damaged: bad extra field in its local header: " + found.localExtraDamage};
    }
  }
  EntryFailureWords words = DescribeEntryFailure(item, outcome.result, outcome.whileReading);
  if (outcome.result == PackageResult::Encrypted || outcome.result == PackageResult::UnsupportedMethod) {
    words.sentence += ": not tested";
  }
  return words;
}

// "the index file INDEX no longer fits the package (...)" when an index
// beside the package would not be taken by the open that checks every
// entry against the directory's chain of headers (IndexPolicy::Verify); empty
// when it fits, or there is none to take.
std::string StaleIndexBeside(const std::u16string& path) {
  const std::optional<std::u16string> index = morvanelib::IndexPathFor(path);
  if (!index || !morvanelib::platform::SystemFileSystem().Identify(*index)) return {};
  morvanelib::Package package;
  morvanelib::OpenProblem problem;
  const PackageResult opened = morvanelib::Package::Open(morvanelib::platform::PathToBytes(path),
                                                         morvanelib::IndexPolicy::Verify, package, &problem);
  if (opened == PackageResult::OutOfMemory) throw std::bad_alloc();
  if (opened != PackageResult::StaleIndex) return {};
  return "the index file " + NameText(*index) +
         " no longer fits the package (delete it, or run tvhinfo refresh)";
}

}  // namespace

int RunTestCommand(const std::u16string& path, const TestOptions& options, const ProgressSink& progress,
                   Report& report) {
  OpenedPackage package;
  if (!OpenForItemData(path, "test", report, package)) return kExitCannotRead;
  const morvanelib::Package& zip = package.zip;
  const uint64_t count = zip.ArchiveEntryCount();
  const unsigned threads = options.threads;
  ItemSelection selection(options.selection);
  ProgressLine line(progress);
  const std::string label = "tvhinfo: testing " + NameText(path);
  std::atomic<bool> readFailed{false};
  std::atomic<size_t> done{0};
  std::mutex failedLock;
  std::vector<FailedEntry> failed;
  // Reads a run of entries that lie one after another, so that the read
  // windows of the thread that reads them serve most of its reads.
  const auto readRun = [&](const std::vector<ArchiveItem>& run, morvanelib::ReadWindows& windows, Scratch& scratch) {
    for (const ArchiveItem& item : run) {
      if (readFailed.load(std::memory_order_relaxed)) return;
      const Outcome outcome = ReadEntry(zip, item, windows, scratch);
      if (outcome.result == PackageResult::ReadFailed) readFailed = true;
      if (outcome.result != PackageResult::Ok) {
        const std::lock_guard<std::mutex> lock(failedLock);
        failed.push_back({item, outcome});
      }
    }
    done.fetch_add(run.size());
  };

  // The listing hands runs to the other threads as it goes, and reads a run
  // itself whenever they have enough to do: only runs waiting to be read
  // are held, never the whole directory.
  RunQueue queue(4 * std::max(threads, 1u));
  // No more threads than runs (by the end record's count): a small package
  // is read by this thread alone, sparing the others' start and windows.
  const uint64_t runs = count / kRun + (count % kRun != 0 ? 1 : 0);
  const auto helpers = static_cast<unsigned>(std::min<uint64_t>(std::max(threads, 1u) - 1, runs > 0 ? runs - 1 : 0));
  std::vector<std::thread> started;
  for (unsigned t = 0; t < helpers; ++t) {
    started.emplace_back([&] {
      Scratch scratch;
      morvanelib::ReadWindows windows;
      std::vector<ArchiveItem> run;
      while (queue.Pop(run)) readRun(run, windows, scratch);
    });
  }
  Scratch scratch;
  morvanelib::ReadWindows windows;
  std::vector<ArchiveItem> run;
  std::string damage;
  size_t listedEntries = 0;  // and selected
  const auto handOver = [&] {
    if (run.empty()) return;
    if (helpers == 0 || !queue.TryPush(run)) readRun(run, windows, scratch);
    run.clear();
    line.Update(label, done.load(), count);
  };
  PackageResult listed = PackageResult::Ok;
  try {
    listed = zip.ListArchive(
        [&](const ArchiveItem& item) {
          if (EndsTheDirectory(item)) {
            damage = DirectoryDamage(item, count) + ", nor any after it";
            return false;
          }
          if (!selection.All() && !selection.Selects(morvanelib::platform::Utf8ToUtf16KeepingBytes(item.storedName))) {
            return !readFailed.load(std::memory_order_relaxed);
          }
          ++listedEntries;
          run.push_back(item);
          if (run.size() == kRun) handOver();
          return !readFailed.load(std::memory_order_relaxed);
        },
        /*localHeaders=*/false);
    handOver();
  } catch (...) {
    queue.Close();
    for (std::thread& thread : started) thread.join();
    throw;
  }
  queue.Close();
  while (queue.Pop(run)) {
    readRun(run, windows, scratch);
    line.Update(label, done.load(), count);
  }
  for (std::thread& thread : started) thread.join();
  line.Finish();
  if (listed == PackageResult::OutOfMemory) throw std::bad_alloc();

  if (readFailed || listed != PackageResult::Ok) {
    ReportFailure(report, "package", path, [](std::string_view shown) {
      return "cannot read " + std::string(shown) + ": a read of the package failed while its items were tested";
    });
    return kExitCannotRead;
  }
  const std::string staleIndex = StaleIndexBeside(path);
  std::sort(failed.begin(), failed.end(),
            [](const FailedEntry& a, const FailedEntry& b) { return a.item.position < b.item.position; });
  const size_t bad = failed.size();
  // Entries past damage to the directory count as bad when every entry is
  // tested; of a selection, the directory cannot say which are missed.
  const uint64_t tested = selection.All() ? count : listedEntries;
  const uint64_t unreached = tested - listedEntries;
  const std::vector<std::u16string> unmatched = selection.Unmatched();
  if (JsonWriter* json = report.json) {
    json->BeginObject();
    json->Key("package").String(path);
    json->Key("count").Number(tested);
    json->Key("good").Number(listedEntries - bad);
    json->Key("bad").BeginArray();
    for (const FailedEntry& entry : failed) {
      json->BeginObject();
      json->Key("position").Number(entry.item.position);
      json->Key("name").String(std::u16string_view(morvanelib::platform::Utf8ToUtf16KeepingBytes(entry.item.storedName)));
      const EntryFailureWords words = Describe(entry.item, entry.outcome);
      json->Key("reason").String(words.id);
      json->Key("message").String(words.sentence);
      json->EndObject();
    }
    json->EndArray();
    if (!damage.empty()) {
      json->Key("damage").String(damage);
      json->Key("unreached").Number(unreached);
    }
    if (!staleIndex.empty()) json->Key("staleIndex").String(staleIndex);
    if (!options.selection.patterns.empty()) {
      json->Key("unmatched").BeginArray();
      for (const std::u16string& pattern : unmatched) json->String(pattern);
      json->EndArray();
    }
    json->EndObject();
  } else {
    const std::string shownPath = NameText(path);
    for (const FailedEntry& entry : failed) {
      report.out.Write(shownPath + ": " + StoredNameText(entry.item.storedName) + ": " +
                       Describe(entry.item, entry.outcome).sentence + "\n");
    }
    for (const std::u16string& pattern : unmatched) {
      report.out.Write(shownPath + ": " + NameText(pattern) + ": " + NoMatchText(pattern) + "\n");
    }
    if (!damage.empty()) report.out.Write(shownPath + ": " + damage + "\n");
    if (!staleIndex.empty()) report.out.Write(shownPath + ": " + staleIndex + "\n");
    const uint64_t notGood = bad + unreached;
    if (!options.quiet) {
      report.out.Write(shownPath + ": " + std::to_string(tested) + (tested == 1 ? " item, " : " items, ") +
                       (notGood == 0 ? std::string("all good") : std::to_string(notGood) + " bad") + "\n");
    }
  }
  int code = damage.empty() ? kExitOk : kExitDamaged;
  if (!staleIndex.empty()) code = WorseExit(code, kExitWarning);
  for (const FailedEntry& entry : failed) code = WorseExit(code, EntryFailureExit(entry.outcome.result));
  return WorseExit(code, unmatched.empty() ? kExitOk : kExitNoMatch);
}

}  // namespace tvhinfo
