// Threads on the front door: several threads reading different items of one
// package at once, threads opening, reading and closing packages of their
// own in loops, threads listing packages of their own, and threads that
// meet a package opened to be listed, whose entries the first of them to
// need them walks. Run under ThreadSanitizer by .ci/tsan.sh (preset tsan),
// where any state the reads or packages share would be reported.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "libarchive/LibArchive.h"
#include "tvhmaker/Package.h"
#include "tests/support/Deflate.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ZipWriter.h"
#include "zip/ZipResult.h"

namespace morvanelib {
namespace {

using testsupport::DeflatedEntry;
using testsupport::StoredEntry;
using testsupport::TempFiles;
using testsupport::ZipArchivePlan;

std::string ItemData(int i) {
  std::string data;
  // Sizes from a few bytes to beyond the pieces the reader reads in.
  const size_t size = (i % 5 == 0) ? 300'000 + 1000 * i : 10 + 97 * i;
  for (size_t k = 0; data.size() < size; ++k) data += std::to_string(i * 1'000'003 + k) + ",";
  data.resize(size);
  return data;
}

std::string ItemName(int i) { return "Items/Item" + std::to_string(i) + ".dat"; }

std::string Theme(int items, int seed = 0) {
  ZipArchivePlan plan;
  for (int i = 0; i < items; ++i) {
    const std::string data = ItemData(i + seed);
    plan.entries.push_back(i % 2 ? DeflatedEntry(ItemName(i), data) : StoredEntry(ItemName(i), data));
  }
  return testsupport::BuildZip(plan);
}

// Reads item `i` whole or through a stream; false unless it is the item's.
bool ReadsRight(const Package& package, int i, bool whole, int seed = 0) {
  std::string got;
  if (whole) {
    std::vector<unsigned char> bytes;
    if (package.Read(ItemName(i), bytes) != PackageResult::Ok) return false;
    got.assign(bytes.begin(), bytes.end());
  } else {
    ItemStream stream;
    if (package.OpenStream(ItemName(i), stream) != PackageResult::Ok) return false;
    char piece[4096];
    size_t delivered = 0;
    do {
      if (stream.Read(piece, sizeof piece, delivered) != PackageResult::Ok) return false;
      got.append(piece, delivered);
    } while (delivered > 0);
  }
  return got == ItemData(i + seed);
}

TEST(PackageThreadTest, ThreadsReadingDifferentItemsOfOnePackageGetTheirOwnBytes) {
  constexpr int kItems = 40;
  constexpr int kThreads = 4;
  TempFiles files;
  const auto path = files.Write("theme.zip", Theme(kItems));
  {
    LibArchive maker(path.u16string().c_str());
    ASSERT_EQ(maker.Open(), kResultOk);  // the index: look-ups, then the map built while others read
  }
  Package package;
  ASSERT_EQ(Package::Open(path, IndexPolicy::Use, package), PackageResult::Ok);
  ASSERT_TRUE(package.FromIndex());

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < kItems; ++k) {
          // Each thread in its own order, so that different items are read
          // at the same moment; every other pass through a stream.
          const int i = (k * (2 * t + 1) + round) % kItems;
          if (!ReadsRight(package, i, (k + t) % 2 == 0)) ++wrong;
        }
        if (package.Count() != kItems) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(PackageThreadTest, ThreadsOpeningReadingAndClosingPackages) {
  constexpr int kPackages = 4;
  constexpr int kThreads = 8;
  constexpr int kItems = 12;
  TempFiles files;
  std::vector<std::filesystem::path> paths;
  for (int p = 0; p < kPackages; ++p) {
    paths.push_back(files.Write("theme" + std::to_string(p) + ".zip", Theme(kItems, p)));
    if (p % 2 == 0) {
      LibArchive maker(paths.back().u16string().c_str());
      ASSERT_EQ(maker.Open(), kResultOk);
    }
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        const int p = (t + round) % kPackages;
        Package package;
        if (Package::Open(paths[p], round % 3 == 2 ? IndexPolicy::Ignore : IndexPolicy::Use, package) !=
            PackageResult::Ok) {
          ++wrong;
          continue;
        }
        ItemStream kept;
        if (package.OpenStream(ItemName(t % kItems), kept) != PackageResult::Ok) ++wrong;
        for (int i = round % 2; i < kItems; i += 2) {
          if (!ReadsRight(package, i, (i + t) % 2 == 0, p)) ++wrong;
        }
        package.Close();  // the stream keeps the package open
        std::string rest;
        char piece[1000];
        size_t delivered = 0;
        do {
          if (kept.Read(piece, sizeof piece, delivered) != PackageResult::Ok) {
            ++wrong;
            break;
          }
          rest.append(piece, delivered);
        } while (delivered > 0);
        if (rest != ItemData(t % kItems + p)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The listing walks through a reader of its own: the archive API's
// process-wide last result is never written, and nothing else is shared.
TEST(PackageThreadTest, ThreadsListingPackagesOfTheirOwnShareNothing) {
  constexpr int kThreads = 2;
  TempFiles files;
  std::vector<Package> packages(kThreads);
  // Each package's items: "name size".
  std::vector<std::vector<std::string>> expected(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    const auto path = files.Write("theme" + std::to_string(t) + ".zip", Theme(30 + 10 * t, t));
    ASSERT_EQ(Package::Open(path, IndexPolicy::Ignore, packages[t]), PackageResult::Ok);
    for (int i = 0; i < 30 + 10 * t; ++i) {
      expected[t].push_back(ItemName(i) + " " + std::to_string(ItemData(i + t).size()));
    }
  }
  constexpr uint32_t kUntouched = 0xC0FFEE;
  lastZipResult = kUntouched;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        std::vector<std::string> items;
        const PackageResult listed = packages[t].ListArchive(
            [&](const ArchiveItem& item) {
              if (!item.indexed) ++wrong;
              items.push_back(item.storedName + " " + std::to_string(item.size));
              return true;
            },
            round % 2 == 0);
        if (listed != PackageResult::Ok || items != expected[t]) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(lastZipResult, kUntouched);
}

TEST(PackageThreadTest, ThreadsMeetingAPackageOpenedToListShareOneWalk) {
  constexpr int kItems = 30;
  constexpr int kThreads = 4;
  TempFiles files;
  const auto path = files.Write("theme.zip", Theme(kItems));
  for (int round = 0; round < 4; ++round) {
    Package package;
    ASSERT_EQ(Package::OpenToList(path, package), PackageResult::Ok);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread comes to the entries its own way first.
        switch ((t + round) % 4) {
          case 0:
            if (package.Count() != kItems || package.Name(kItems - 1) != "items/item29.dat") ++wrong;
            break;
          case 1:
            if (!package.Contains(ItemName(t))) ++wrong;
            break;
          case 2: {
            ItemInfo info;
            if (package.Stat(ItemName(t), info) != PackageResult::Ok || info.size != ItemData(t).size()) ++wrong;
            break;
          }
          default: {
            // By listing, which needs no entries, through read windows of
            // its own.
            ReadWindows windows;
            const PackageResult listed = package.ListArchive(
                [&](const ArchiveItem& item) {
                  ItemStream stream;
                  char piece[4096];
                  size_t delivered = 0;
                  size_t size = 0;
                  if (package.OpenStream(item, stream, &windows) != PackageResult::Ok) return ++wrong, false;
                  do {
                    if (stream.Read(piece, sizeof piece, delivered) != PackageResult::Ok) return ++wrong, false;
                    size += delivered;
                  } while (delivered > 0);
                  if (size != item.size) ++wrong;
                  return true;
                },
                false);
            if (listed != PackageResult::Ok) ++wrong;
          }
        }
        for (int i = t; i < kItems; i += kThreads) {
          if (!ReadsRight(package, i, i % 2 == 0)) ++wrong;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0) << "round " << round;
  }
}

}  // namespace
}  // namespace morvanelib
