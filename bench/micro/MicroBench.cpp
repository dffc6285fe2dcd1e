// Micro-benchmarks of the hot pieces of a theme index: the central-directory
// walk through the archive API, name conversion, time conversion, map
// insertion, and the index file's save and load. "Uniform" inputs are short
// ASCII names with one time stamp; "realistic" ones are laid out as
// bench/make_archives.py lays out its realistic archives: names of 20 to 80
// bytes, 1 in 50 non-ASCII, a time stamp per item, Info-ZIP's extra fields.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "libarchive/LibArchive.h"
#include "tests/support/Deflate.h"
#include "tests/support/MemoryInputFile.h"
#include "tests/support/MemoryRandomAccessFile.h"
#include "tests/support/TestBytes.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ZipWriter.h"
#include "zip/InflateCheckpoints.h"
#include "zip/ItemConversion.h"
#include "zip/ItemData.h"
#include "zip/ZipArchive.h"

namespace morvanelib {
namespace {

using testsupport::LayOutZip;
using testsupport::ZipLayout;
using testsupport::StoredEntry;
using testsupport::ZipArchivePlan;

constexpr int kUniform = 0;
constexpr int kRealistic = 1;
// Names that all hold a non-ASCII word: where the decoder leaves its
// ASCII-only path.
constexpr int kNonAscii = 2;

std::string ItemName(int i) {
  char name[64];
  std::snprintf(name, sizeof name, "Images/Buttons/Picture_%05d.PNG", i);
  return name;
}

// A theme item's path of 20 to 80 bytes, unique by `i`; about 1 in 50 holds
// a non-ASCII word (`nonAscii` 1: every one).
std::string RealisticName(int i, std::mt19937& rng, int nonAscii = 50) {
  static const char* const kFolders[] = {"Images", "Images/Buttons/Hover", "Images/Backgrounds/Night",
                                         "Sounds/Effects", "Fonts", "Text/Localisation/de-DE", "Layouts/Dialogs"};
  static const char* const kWords[] = {"Button", "Hover", "Pressed", "Background", "Window", "Frame",
                                       "Title", "Icon", "Shadow", "Large", "Corner", "Toolbar", "Selected"};
  static const char* const kWordsNonAscii[] = {"Größe", "Café", "日本語", "Тема", "\xF0\x9F\x8E\xA8" "Farbe"};
  static const char* const kExtensions[] = {".png", ".png", ".png", ".wav", ".txt", ".xml", ".ttf"};
  const auto pick = [&rng](const auto& list) { return list[rng() % std::size(list)]; };
  const size_t target = 20 + rng() % 61;
  char tail[16];
  std::snprintf(tail, sizeof tail, "_%05d%s", i, pick(kExtensions));
  std::string stem = std::string(pick(kFolders)) + "/" + pick(kWords);
  if (rng() % nonAscii == 0) stem += std::string("_") + pick(kWordsNonAscii);
  while (stem.size() + std::strlen(tail) < target) stem += std::string("_") + pick(kWords);
  return stem + tail;
}

std::vector<std::string> Names(int kind, int count) {
  std::mt19937 rng(2024);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back(kind == kUniform ? ItemName(i) : RealisticName(i, rng, kind == kNonAscii ? 1 : 50));
  }
  return names;
}

// As Info-ZIP writes an item: "UT" with modification and access time and the
// "ux" owner block in the local header; the short "UT" form in the central one.
testsupport::ZipEntryPlan RealisticEntry(const std::string& name, uint32_t item) {
  testsupport::ZipEntryPlan entry = StoredEntry(name, "data");
  const uint32_t mtime = 1546300800 + item * 7919;
  entry.dosTimeDate = testsupport::DosTimeDate(2019 + item % 5, 1 + item % 12, 1 + item % 28, item % 24,
                                               item % 60, item % 60);
  const std::string ux = testsupport::ExtraBlock(0x7875, std::string("\x01\x04\xE8\x03\0\0\x04\xE8\x03\0\0", 11));
  entry.localExtra = testsupport::UtBlock(3, {mtime, mtime + 3600}) + ux;
  entry.centralExtra = testsupport::UtBlock(3, {mtime}, 5) + ux;
  return entry;
}

const std::string& ArchiveBytes(int kind, int items) {
  static std::string bytes;
  static int made = -1;
  if (made != kind * 100000 + items) {
    ZipArchivePlan plan;
    const std::vector<std::string> names = Names(kind, items);
    for (int i = 0; i < items; ++i) {
      plan.entries.push_back(kind == kUniform ? StoredEntry(names[i], "data")
                                              : RealisticEntry(names[i], static_cast<uint32_t>(i)));
    }
    bytes = LayOutZip(plan).bytes;
    made = kind * 100000 + items;
  }
  return bytes;
}

void BM_CentralDirectoryWalk(benchmark::State& state) {
  const int items = 65535;
  const std::string& bytes = ArchiveBytes(static_cast<int>(state.range(0)), items);
  for (auto _ : state) {
    ZipHandle* handle = OpenZipArchiveOnFile(testsupport::MemoryFile(bytes));
    ZIPITEMINFO record{};
    for (int i = 0; i < items; ++i) GetZipArchiveItem(handle, i, &record);
    benchmark::DoNotOptimize(record);
    CloseZipArchive(handle);
  }
  state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(BM_CentralDirectoryWalk)->ArgName("realistic")->Arg(kUniform)->Arg(kRealistic)->Unit(benchmark::kMillisecond);

// Names in the buffers GetItem hands over: kItemNameSize bytes, zero after the name.
std::vector<std::vector<unsigned char>> NameBuffers(int kind) {
  std::vector<std::vector<unsigned char>> buffers;
  for (const std::string& name : Names(kind, 4096)) {
    buffers.emplace_back(kItemNameSize, 0);
    std::copy(name.begin(), name.end(), buffers.back().begin());
  }
  return buffers;
}

void BM_ConvertItemName(benchmark::State& state) {
  const std::vector<std::vector<unsigned char>> names = NameBuffers(static_cast<int>(state.range(0)));
  char16_t converted[kItemNameSize];
  for (auto _ : state) {
    for (const auto& name : names) {
      ConvertItemName(name.data(), converted);
      benchmark::DoNotOptimize(converted);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_ConvertItemName)->ArgName("kind")->Arg(kUniform)->Arg(kRealistic)->Arg(kNonAscii);

// The end of a converted name in its kItemNameSize-unit buffer.
void BM_UnitsBeforeNul(benchmark::State& state) {
  std::vector<std::vector<char16_t>> names;
  for (const auto& name : NameBuffers(static_cast<int>(state.range(0)))) {
    names.emplace_back(kItemNameSize);
    ConvertItemName(name.data(), names.back().data());
  }
  for (auto _ : state) {
    size_t total = 0;
    for (const auto& name : names) total += platform::UnitsBeforeNul(name.data(), kItemNameSize);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_UnitsBeforeNul)->ArgName("realistic")->Arg(kUniform)->Arg(kRealistic);

// Items' DOS stamps and local extra fields: one stamp for all (uniform, no
// extra field) or one per item with Info-ZIP's blocks (realistic).
void BM_ConvertItemTimes(benchmark::State& state) {
  const bool realistic = state.range(0) == kRealistic;
  std::vector<testsupport::ZipEntryPlan> entries;
  for (uint32_t i = 0; i < 4096; ++i) {
    entries.push_back(realistic ? RealisticEntry("x", i) : StoredEntry("x"));
    if (!realistic) entries.back().dosTimeDate = testsupport::DosTimeDate(2024, 3, 14, 9, 26, 52);
  }
  platform::FileTime access, creation, modification;
  for (auto _ : state) {
    for (const auto& entry : entries) {
      const auto* extra = reinterpret_cast<const unsigned char*>(entry.localExtra.data());
      ConvertItemTimes(entry.dosTimeDate, entry.localExtra.empty() ? nullptr : extra,
                       static_cast<uint32_t>(entry.localExtra.size()), access, creation, modification);
      benchmark::DoNotOptimize(modification);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entries.size()));
}
BENCHMARK(BM_ConvertItemTimes)->ArgName("realistic")->Arg(kUniform)->Arg(kRealistic);

std::vector<std::u16string> MapKeys(int kind) {
  std::vector<std::u16string> keys;
  for (const std::string& name : Names(kind, 65535)) {
    const std::u16string key = platform::Utf8ToUtf16(name);
    keys.push_back(key);
    platform::AsciiLowerCase(keys.back());
  }
  return keys;
}

void BM_NameMapInsert(benchmark::State& state) {
  const std::vector<std::u16string> keys = MapKeys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    platform::NameMap<ZIPENTRYSMALL> map;
    map.Reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) map[keys[i]] = {static_cast<int32_t>(i), 4, 0};
    benchmark::DoNotOptimize(map.Count());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_NameMapInsert)->ArgName("realistic")->Arg(kUniform)->Arg(kRealistic)->Unit(benchmark::kMillisecond);

// As the walk and the load fill the map: each key written into the filler's
// buffer, then given its value.
void BM_NameMapFiller(benchmark::State& state) {
  const std::vector<std::u16string> keys = MapKeys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    platform::NameMap<ZIPENTRYSMALL> map;
    map.Reserve(keys.size());
    platform::NameMapFiller<ZIPENTRYSMALL> filler(map);
    for (size_t i = 0; i < keys.size(); ++i) {
      filler.NextKey().assign(keys[i]);
      filler.SetNext({static_cast<int32_t>(i), 4, 0});
    }
    filler.Finish();
    benchmark::DoNotOptimize(map.Count());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_NameMapFiller)->ArgName("realistic")->Arg(kUniform)->Arg(kRealistic)->Unit(benchmark::kMillisecond);

struct IndexFixture {
  testsupport::TempFiles files;
  std::u16string package = testsupport::U16Path(files.Root() / "theme.zip");
  LibArchive archive{package.c_str()};
  IndexFixture() {
    for (int i = 0; i < 65535; ++i) {
      const std::string name = ItemName(i);
      archive.zipEntries[std::u16string(name.begin(), name.end())] = {i, 4, static_cast<uint32_t>(i) * 80};
    }
  }
};

void BM_IndexSave(benchmark::State& state) {
  IndexFixture fixture;
  for (auto _ : state) benchmark::DoNotOptimize(fixture.archive.SaveLoadIndex(true));
  state.SetItemsProcessed(state.iterations() * 65535);
}
BENCHMARK(BM_IndexSave)->Unit(benchmark::kMillisecond);

void BM_IndexLoad(benchmark::State& state) {
  IndexFixture fixture;
  fixture.archive.SaveLoadIndex(true);
  for (auto _ : state) benchmark::DoNotOptimize(fixture.archive.SaveLoadIndex(false));
  state.SetItemsProcessed(state.iterations() * 65535);
}
BENCHMARK(BM_IndexLoad)->Unit(benchmark::kMillisecond);

// 100 seeks to random places in a deflated item of 100 MB, each followed by
// a 4 KiB read, a fresh stream each time: every seek back starting the
// decoder again (0) against the checkpoints the stream keeps (1).
void BM_SeekDeflated(benchmark::State& state) {
  static const ZipLayout layout = [] {
    std::string data;
    for (int i = 0; data.size() < 100'000'000; ++i) data += testsupport::Text(90'000, i) + testsupport::Noise(2000, i);
    data.resize(100'000'000);
    ZipArchivePlan plan;
    plan.entries = {testsupport::DeflatedEntry("big.bin", data)};
    return LayOutZip(plan);
  }();
  const testsupport::MemoryRandomAccessFile file(layout.bytes);
  std::mt19937 rng(100);
  std::vector<uint64_t> places(100);
  for (uint64_t& place : places) place = rng() % (100'000'000 - 4096);
  std::vector<unsigned char> piece(4096);
  for (auto _ : state) {
    ItemCentralHeader header;
    ReadItemCentralHeader(file, layout.centralHeaderOffsets[0], header);
    ItemDataReader data(file, header);
    data.CheckLocalHeader(header.values.localHeaderOffset);
    data.SetCheckpointSpacing(state.range(0) != 0 ? InflateCheckpoints::kLeastSpacing : 0);
    for (const uint64_t place : places) {
      data.Seek(place);
      size_t delivered = 0;
      if (data.Read(piece.data(), piece.size(), delivered) != ReadResult::Ok) state.SkipWithError("read failed");
    }
  }
}
BENCHMARK(BM_SeekDeflated)->ArgName("checkpoints")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace morvanelib

BENCHMARK_MAIN();
