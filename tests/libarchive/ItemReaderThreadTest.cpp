// Reads of different items from several threads at once on one reader (and
// one open package): each thread gets exactly its items' bytes. Run under
// ThreadSanitizer by .ci/tsan.sh (preset tsan), where any shared state
// between the reads would be reported.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "libarchive/ItemReader.h"
#include "tests/support/Deflate.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ZipWriter.h"

namespace morvanelib {
namespace {

using testsupport::DeflatedEntry;
using testsupport::StoredEntry;
using testsupport::TempFiles;
using testsupport::U16Path;
using testsupport::ZipArchivePlan;

std::string ItemData(int i) {
  std::string data;
  // Sizes from a few bytes to beyond the pieces the reader reads in.
  const size_t size = (i % 5 == 0) ? 300'000 + 1000 * i : 10 + 97 * i;
  for (size_t k = 0; data.size() < size; ++k) data += std::to_string(i * 1'000'003 + k) + ",";
  data.resize(size);
  return data;
}

TEST(ItemReaderThreadTest, ThreadsReadingDifferentItemsGetTheirOwnBytes) {
  constexpr int kItems = 40;
  constexpr int kThreads = 4;
  ZipArchivePlan plan;
  for (int i = 0; i < kItems; ++i) {
    const std::string name = "Items/Item" + std::to_string(i) + ".dat";
    plan.entries.push_back(i % 2 ? DeflatedEntry(name, ItemData(i)) : StoredEntry(name, ItemData(i)));
  }
  TempFiles files;
  LibArchive archive(U16Path(files.Write("theme.zip", testsupport::BuildZip(plan))).c_str());
  ASSERT_EQ(archive.OpenToRead(), kResultOk);
  const ItemReader reader(archive);
  ASSERT_EQ(reader.Status(), kItemOk);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < kItems; ++k) {
          // Each thread in its own order, so that different items are read
          // at the same moment; every other pass through a stream.
          const int i = (k * (2 * t + 1) + round) % kItems;
          const std::string number = std::to_string(i);
          const std::u16string name = u"items/item" + std::u16string(number.begin(), number.end()) + u".dat";
          std::string got;
          if ((k + t) % 2 == 0) {
            std::vector<unsigned char> bytes;
            if (reader.Read(name, bytes) != kItemOk) ++wrong;
            got.assign(bytes.begin(), bytes.end());
          } else {
            ItemStream stream;
            if (reader.OpenStream(name, stream) != kItemOk) ++wrong;
            char piece[4096];
            while (stream.Remaining() > 0) {
              size_t delivered = 0;
              if (stream.Read(piece, sizeof piece, delivered) != kItemOk) {
                ++wrong;
                break;
              }
              got.append(piece, delivered);
            }
          }
          if (got != ItemData(i)) ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace morvanelib
