// Micro-benchmarks of the hot pieces of a theme index: the central-directory
// walk through the archive API, name conversion, map insertion, and the
// index file's save and load.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "libarchive/LibArchive.h"
#include "tests/support/MemoryInputFile.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ZipWriter.h"
#include "zip/ZipArchive.h"

namespace morvanelib {
namespace {

using testsupport::LayOutZip;
using testsupport::StoredEntry;
using testsupport::ZipArchivePlan;

std::string ItemName(int i) {
  char name[64];
  std::snprintf(name, sizeof name, "Images/Buttons/Picture_%05d.PNG", i);
  return name;
}

const std::string& ArchiveBytes(int items) {
  static std::string bytes;
  static int made = -1;
  if (made != items) {
    ZipArchivePlan plan;
    for (int i = 0; i < items; ++i) plan.entries.push_back(StoredEntry(ItemName(i), "data"));
    bytes = LayOutZip(plan).bytes;
    made = items;
  }
  return bytes;
}

void BM_CentralDirectoryWalk(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  const std::string& bytes = ArchiveBytes(items);
  for (auto _ : state) {
    ZipHandle* handle = OpenZipArchiveOnFile(testsupport::MemoryFile(bytes));
    ZIPITEMINFO record{};
    for (int i = 0; i < items; ++i) GetZipArchiveItem(handle, i, &record);
    benchmark::DoNotOptimize(record);
    CloseZipArchive(handle);
  }
  state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(BM_CentralDirectoryWalk)->Arg(65535)->Unit(benchmark::kMillisecond);

void BM_ConvertItemName(benchmark::State& state) {
  unsigned char utf8[kItemNameSize] = {};
  const std::string name = state.range(0) ? "Thèmes/Grüße/日本語の名前.png" : ItemName(12345);
  std::copy(name.begin(), name.end(), utf8);
  char16_t converted[kItemNameSize];
  for (auto _ : state) {
    ConvertItemName(utf8, converted);
    benchmark::DoNotOptimize(converted);
  }
}
BENCHMARK(BM_ConvertItemName)->Arg(0)->Arg(1);

void BM_NameMapInsert(benchmark::State& state) {
  std::vector<std::u16string> keys;
  for (int i = 0; i < 65535; ++i) {
    const std::string name = ItemName(i);
    keys.emplace_back(name.begin(), name.end());
  }
  for (auto _ : state) {
    platform::NameMap<ZIPENTRYSMALL> map;
    map.Reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) map[keys[i]] = {static_cast<int32_t>(i), 4, 0};
    benchmark::DoNotOptimize(map.Count());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_NameMapInsert)->Unit(benchmark::kMillisecond);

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

}  // namespace
}  // namespace morvanelib

BENCHMARK_MAIN();
