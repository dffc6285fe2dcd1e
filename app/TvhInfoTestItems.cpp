// tvhinfo test PACKAGE: every entry of the central directory read through
// the item reader, as a program would read it (central and local headers
// compared, the data decoded and checked against its size and CRC-32), in
// a few threads through one package; one line for each entry that fails,
// then a summary.
#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "app/TvhInfoArchive.h"
#include "app/TvhInfoCommands.h"
#include "app/TvhInfoProgress.h"
#include "app/TvhInfoText.h"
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
// its data was read.
struct Outcome {
  PackageResult result = PackageResult::Ok;
  bool whileReading = false;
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

Outcome ReadEntry(const morvanelib::Package& package, const ArchiveItem& item, morvanelib::ReadWindows& windows,
                  Scratch& scratch) {
  ItemStream stream;
  const PackageResult opened = package.OpenStream(item, stream, &windows);
  if (opened != PackageResult::Ok) return {opened, false};
  try {
    const size_t piece = static_cast<size_t>(std::min(std::max<uint64_t>(stream.Size(), 1), kPiece));
    unsigned char* buffer = scratch.Get(piece);
    do {
      size_t delivered = 0;
      const PackageResult read = stream.Read(buffer, piece, delivered);
      if (read != PackageResult::Ok) return {read, true};
    } while (stream.Remaining() > 0);
  } catch (const std::bad_alloc&) {
    return {PackageResult::OutOfMemory, true};
  }
  return {};
}

// Encrypted items and other methods cannot be read: they are not tested.
std::string Describe(const ArchiveItem& item, const Outcome& outcome) {
  const std::string why = EntryFailure(item, outcome.result, outcome.whileReading);
  return outcome.result == PackageResult::Encrypted || outcome.result == PackageResult::UnsupportedMethod
             ? why + ": not tested"
             : why;
}

}  // namespace

int RunTestCommand(const std::u16string& path, unsigned threads, const ProgressSink& progress, Report& report) {
  const OpenedPackage package = OpenPackage(path);
  if (!package.zip.IsOpen()) {
    ReportFailure(report, "package", path, [&](std::string_view shown) {
      return package.table ? "cannot test " + std::string(shown) +
                                 ": an item-table package holds no item data (tvhinfo items lists its items)"
                           : package.Failure(shown);
    });
    return 2;
  }
  const morvanelib::Package& zip = package.zip;
  const uint32_t count = zip.ArchiveEntryCount();
  std::vector<ArchiveItem> items;
  items.reserve(count);
  std::string damage;
  const PackageResult listed = zip.ListArchive(
      [&](const ArchiveItem& item) {
        if (EndsTheDirectory(item)) {
          damage = DirectoryDamage(item, count) + ", nor any after it";
          return false;
        }
        items.push_back(item);
        return true;
      },
      /*localHeaders=*/false);
  if (listed == PackageResult::OutOfMemory) throw std::bad_alloc();

  std::vector<Outcome> outcomes(items.size());
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::atomic<bool> readFailed{listed != PackageResult::Ok};
  ProgressLine line(progress);
  const std::string label = "tvhinfo: testing " + NameText(path);
  // Each thread takes runs of entries that lie one after another, so that
  // its read windows serve most of its reads.
  const auto work = [&](bool reporting) {
    Scratch scratch;
    morvanelib::ReadWindows windows;
    while (!readFailed.load(std::memory_order_relaxed)) {
      const size_t first = next.fetch_add(kRun);
      if (first >= items.size()) break;
      const size_t end = std::min(items.size(), first + kRun);
      for (size_t i = first; i < end; ++i) {
        outcomes[i] = ReadEntry(zip, items[i], windows, scratch);
        if (outcomes[i].result == PackageResult::ReadFailed) readFailed = true;
      }
      const size_t finished = done.fetch_add(end - first) + (end - first);
      if (reporting) line.Update(label, finished, items.size());
    }
  };
  const unsigned helpers = static_cast<unsigned>(std::min<size_t>(std::max(threads, 1u), items.size() + 1)) - 1;
  std::vector<std::thread> started;
  for (unsigned t = 0; t < helpers; ++t) started.emplace_back(work, false);
  work(true);
  for (std::thread& thread : started) thread.join();
  line.Finish();

  if (readFailed) {
    ReportFailure(report, "package", path, [](std::string_view shown) {
      return "cannot read " + std::string(shown) + ": a read of the package failed while its items were tested";
    });
    return 2;
  }
  size_t bad = 0;
  for (const Outcome& outcome : outcomes) bad += outcome.result != PackageResult::Ok ? 1 : 0;
  const size_t unreached = count - items.size();
  if (JsonWriter* json = report.json) {
    json->BeginObject();
    json->Key("package").String(path);
    json->Key("count").Number(count);
    json->Key("good").Number(items.size() - bad);
    json->Key("bad").BeginArray();
    for (size_t i = 0; i < items.size(); ++i) {
      if (outcomes[i].result == PackageResult::Ok) continue;
      json->BeginObject();
      json->Key("position").Number(items[i].position);
      json->Key("name").String(std::u16string_view(morvanelib::platform::Utf8ToUtf16KeepingBytes(items[i].storedName)));
      json->Key("reason").String(EntryFailureId(outcomes[i].result, outcomes[i].whileReading));
      json->Key("message").String(Describe(items[i], outcomes[i]));
      json->EndObject();
    }
    json->EndArray();
    if (!damage.empty()) {
      json->Key("damage").String(damage);
      json->Key("unreached").Number(unreached);
    }
    json->EndObject();
  } else {
    const std::string shownPath = NameText(path);
    for (size_t i = 0; i < items.size(); ++i) {
      if (outcomes[i].result == PackageResult::Ok) continue;
      report.out.Write(shownPath + ": " + StoredNameText(items[i].storedName) + ": " + Describe(items[i], outcomes[i]) +
                       "\n");
    }
    if (!damage.empty()) report.out.Write(shownPath + ": " + damage + "\n");
    const size_t failed = bad + unreached;
    report.out.Write(shownPath + ": " + std::to_string(count) + (count == 1 ? " item, " : " items, ") +
                     (failed == 0 ? std::string("all good") : std::to_string(failed) + " bad") + "\n");
  }
  return bad + unreached == 0 ? 0 : 1;
}

}  // namespace tvhinfo
