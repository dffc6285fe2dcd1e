// Packages read through a caller's source (Package::OpenSource): reads as
// from memory, whatever pieces the source answers in; a source that fails
// at any one of its reads, lies about its size or breaks its contract never
// gives bytes that are not the item's; a package inside another package;
// threads that read at once while the source is called one at a time; and
// the source kept alive by the package's streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tvhmaker/Package.h"
#include "tests/package/StreamReads.h"
#include "tests/support/Deflate.h"
#include "tests/support/TestBytes.h"
#include "tests/support/ZipWriter.h"

namespace morvanelib {
namespace {

using testsupport::AsString;
using testsupport::DeflatedEntry;
using testsupport::StoredEntry;
using testsupport::Text;
using testsupport::ZipArchivePlan;

struct Item {
  std::string name;
  std::string bytes;
};

const std::vector<Item>& Items() {
  static const std::vector<Item> items = {{"Theme.ini", "[theme]\nname=blue\n"},
                                          {"Images/Background.png", Text(300'000, 1)},
                                          {"Sounds/Click.wav", Text(5'000, 2)},
                                          {"Empty.txt", ""}};
  return items;
}

std::string Theme() {
  ZipArchivePlan plan;
  for (size_t i = 0; i < Items().size(); ++i) {
    const Item& item = Items()[i];
    plan.entries.push_back(i % 2 ? DeflatedEntry(item.name, item.bytes) : StoredEntry(item.name, item.bytes));
  }
  return testsupport::BuildZip(plan);
}

// Bytes in memory read as a caller's reader would read them: in pieces of
// at most `piece` bytes, failing at call `failAt` (counting from 1; 0
// never), and checking that no two calls overlap.
class FakeSource final : public PackageSource {
 public:
  enum class Breaks { Nothing, Fails, Throws, DeliversTooMuch };

  explicit FakeSource(std::string bytes, size_t piece = SIZE_MAX, Breaks breaks = Breaks::Nothing,
                      uint64_t failAt = 0)
      : bytes_(std::move(bytes)), piece_(piece), breaks_(breaks), failAt_(failAt) {}

  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& delivered) override {
    if (inside_.exchange(true)) overlapped_ = true;
    const uint64_t call = ++calls_;
    if (offset + size > askedUpTo_) askedUpTo_ = offset + size;
    struct Leave {
      std::atomic<bool>& inside;
      ~Leave() { inside = false; }
    } leave{inside_};
    if (call == failAt_) {
      if (breaks_ == Breaks::Throws) throw std::runtime_error("broken source");
      if (breaks_ == Breaks::DeliversTooMuch) {
        delivered = size + 1;
        return true;
      }
      return false;
    }
    delivered = 0;
    if (offset >= bytes_.size()) return true;  // reads short: nothing there
    delivered = static_cast<size_t>(std::min<uint64_t>({size, piece_, bytes_.size() - offset}));
    std::memcpy(buffer, bytes_.data() + offset, delivered);
    return true;
  }

  uint64_t Calls() const { return calls_; }
  bool Overlapped() const { return overlapped_; }
  uint64_t AskedUpTo() const { return askedUpTo_; }
  uint64_t Size() const { return bytes_.size(); }

 private:
  const std::string bytes_;
  const size_t piece_;
  const Breaks breaks_;
  const uint64_t failAt_;
  std::atomic<uint64_t> calls_{0};
  std::atomic<bool> inside_{false};
  std::atomic<bool> overlapped_{false};
  std::atomic<uint64_t> askedUpTo_{0};
};

// Reads every item whole and through a stream in pieces; the first
// result that was not Ok, after checking that every byte given was right.
PackageResult ReadEverything(const Package& package) {
  for (const Item& item : Items()) {
    std::vector<unsigned char> whole;
    const PackageResult read = package.Read(item.name, whole);
    if (read != PackageResult::Ok) return read;
    EXPECT_EQ(AsString(whole), item.bytes) << item.name;
    ItemStream stream;
    const PackageResult opened = package.OpenStream(item.name, stream);
    if (opened != PackageResult::Ok) return opened;
    std::string pieces;
    const PackageResult streamed = testsupport::ReadAll(stream, pieces);
    if (streamed != PackageResult::Ok) return streamed;
    EXPECT_EQ(pieces, item.bytes) << item.name;
  }
  return PackageResult::Ok;
}

TEST(PackageSourceTest, ReadsAsFromMemoryWhateverPiecesTheSourceAnswersIn) {
  const std::string zip = Theme();
  for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}, SIZE_MAX}) {
    SCOPED_TRACE(piece);
    auto source = std::make_shared<FakeSource>(zip, piece);
    Package package;
    ASSERT_EQ(Package::OpenSource(source, zip.size(), IndexPolicy::Use, package), PackageResult::Ok);
    EXPECT_FALSE(package.FromIndex());
    EXPECT_EQ(package.Count(), Items().size());
    EXPECT_EQ(ReadEverything(package), PackageResult::Ok);
    StoredInfo info;
    ASSERT_EQ(package.StoredInfoOf("images/background.png", info), PackageResult::Ok);
    EXPECT_EQ(info.name, "Images/Background.png");
    EXPECT_LE(source->AskedUpTo(), zip.size());
  }
}

// Whichever read fails, the package either opens and reads right, or says
// ReadFailed: never other bytes, never another result.
TEST(PackageSourceTest, ASourceFailingAtAnyReadGivesReadFailed) {
  const std::string zip = Theme();
  uint64_t calls = 0;
  {
    auto counting = std::make_shared<FakeSource>(zip, 4096);
    Package package;
    ASSERT_EQ(Package::OpenSource(counting, zip.size(), IndexPolicy::Use, package), PackageResult::Ok);
    ASSERT_EQ(ReadEverything(package), PackageResult::Ok);
    calls = counting->Calls();
  }
  ASSERT_GT(calls, 10u);
  for (const FakeSource::Breaks breaks :
       {FakeSource::Breaks::Fails, FakeSource::Breaks::Throws, FakeSource::Breaks::DeliversTooMuch}) {
    for (uint64_t failAt = 1; failAt <= calls; ++failAt) {
      SCOPED_TRACE(testing::Message() << "breaks " << static_cast<int>(breaks) << " at read " << failAt);
      auto source = std::make_shared<FakeSource>(zip, 4096, breaks, failAt);
      Package package;
      const PackageResult opened = Package::OpenSource(source, zip.size(), IndexPolicy::Use, package);
      const PackageResult result = opened == PackageResult::Ok ? ReadEverything(package) : opened;
      EXPECT_EQ(result, PackageResult::ReadFailed);
    }
  }
}

// A source whose bytes end before the size it was opened with reads short
// at the end: a failed read. One whose bytes go on past its size is an
// archive cut short.
TEST(PackageSourceTest, ASourceThatLiesAboutItsSize) {
  const std::string zip = Theme();
  struct Case {
    const char* what;
    int64_t sizeChange;  // the size opened with, against the bytes there are
    PackageResult open;
  };
  const Case cases[] = {
      {"one byte more", 1, PackageResult::ReadFailed},
      {"a megabyte more", 1 << 20, PackageResult::ReadFailed},
      {"one byte less: the end record cut", -1, PackageResult::Damaged},
      {"half", -static_cast<int64_t>(zip.size() / 2), PackageResult::Damaged},
      {"nothing", -static_cast<int64_t>(zip.size()), PackageResult::NotAPackage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto source = std::make_shared<FakeSource>(zip);
    Package package;
    EXPECT_EQ(Package::OpenSource(source, static_cast<uint64_t>(static_cast<int64_t>(zip.size()) + c.sizeChange),
                                  IndexPolicy::Use, package),
              c.open);
    EXPECT_FALSE(package.IsOpen());
  }

  // Bytes past the end record (the size takes in more than the archive):
  // the end record is still found, and items read.
  auto longer = std::make_shared<FakeSource>(zip + std::string(100, 'x'));
  Package package;
  ASSERT_EQ(Package::OpenSource(longer, longer->Size(), IndexPolicy::Use, package), PackageResult::Ok);
  EXPECT_EQ(ReadEverything(package), PackageResult::Ok);
}

TEST(PackageSourceTest, BadArguments) {
  const std::string zip = Theme();
  Package package;
  OpenProblem problem;
  EXPECT_EQ(Package::OpenSource(nullptr, zip.size(), IndexPolicy::Use, package, &problem),
            PackageResult::InvalidArgument);
  EXPECT_EQ(problem.detail, "no source");
  auto source = std::make_shared<FakeSource>(zip);
  EXPECT_EQ(Package::OpenSource(source, zip.size(), IndexPolicy::Rebuild, package), PackageResult::InvalidArgument);
  EXPECT_EQ(Package::OpenSource(source, zip.size(), static_cast<IndexPolicy>(7), package),
            PackageResult::InvalidArgument);
  EXPECT_FALSE(package.IsOpen());
  EXPECT_EQ(Package::OpenSource(source, zip.size(), IndexPolicy::Ignore, package), PackageResult::Ok);
}

// A source over an item of another package, read through a stream that
// seeks to each place asked for.
class ItemSource final : public PackageSource {
 public:
  explicit ItemSource(ItemStream stream) : stream_(std::move(stream)) {}
  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& delivered) override {
    uint64_t position = 0;
    return stream_.Seek(static_cast<int64_t>(offset), SeekOrigin::Start, position) == PackageResult::Ok &&
           stream_.Read(buffer, size, delivered) == PackageResult::Ok;
  }

 private:
  ItemStream stream_;
};

TEST(PackageSourceTest, APackageInsideAnotherPackage) {
  const std::string inner = Theme();
  for (const bool deflated : {false, true}) {
    SCOPED_TRACE(deflated ? "deflated" : "stored");
    ZipArchivePlan plan;
    plan.entries = {StoredEntry("Readme.txt", "outer"),
                    deflated ? DeflatedEntry("Themes/Blue.zip", inner) : StoredEntry("Themes/Blue.zip", inner)};
    const std::string outerZip = testsupport::BuildZip(plan);
    Package outer;
    ASSERT_EQ(Package::OpenMemory(outerZip.data(), outerZip.size(), IndexPolicy::Use, outer), PackageResult::Ok);
    ItemStream stream;
    ASSERT_EQ(outer.OpenStream("themes/blue.zip", stream), PackageResult::Ok);
    const uint64_t size = stream.Size();
    Package package;
    ASSERT_EQ(Package::OpenSource(std::make_shared<ItemSource>(std::move(stream)), size, IndexPolicy::Use, package),
              PackageResult::Ok);
    outer.Close();  // the inner package's stream keeps the outer one open
    EXPECT_EQ(ReadEverything(package), PackageResult::Ok);
  }
}

// Threads read at once; the source is called by one at a time.
TEST(PackageSourceTest, ThreadsReadAtOnceAndTheSourceIsCalledInTurn) {
  const std::string zip = Theme();
  auto source = std::make_shared<FakeSource>(zip, 1000);
  Package package;
  ASSERT_EQ(Package::OpenSource(source, zip.size(), IndexPolicy::Use, package), PackageResult::Ok);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        for (const Item& item : Items()) {
          std::vector<unsigned char> bytes;
          if (package.Read(item.name, bytes) != PackageResult::Ok || AsString(bytes) != item.bytes) ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(source->Overlapped());
}

// The package, its copies and its streams keep the source; the last of
// them lets it go.
TEST(PackageSourceTest, StreamsKeepTheSourceAlive) {
  const std::string zip = Theme();
  auto source = std::make_shared<FakeSource>(zip);
  const std::weak_ptr<FakeSource> watch = source;
  Package package;
  ASSERT_EQ(Package::OpenSource(std::move(source), zip.size(), IndexPolicy::Use, package), PackageResult::Ok);
  ItemStream stream;
  ASSERT_EQ(package.OpenStream("sounds/click.wav", stream), PackageResult::Ok);
  package.Close();
  EXPECT_FALSE(watch.expired());
  std::string got(Items()[2].bytes.size(), '\0');
  size_t delivered = 0;
  ASSERT_EQ(stream.Read(got.data(), got.size(), delivered), PackageResult::Ok);
  EXPECT_EQ(got, Items()[2].bytes);
  stream.Close();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace morvanelib
