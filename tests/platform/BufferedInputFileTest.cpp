#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/common/BufferedInputFile.h"
#include "tests/platform/TempDir.h"

namespace morvanelib::platform::detail {
namespace {

using testing::PatternBytes;

// A file in memory that records every request made of it.
struct RawLog {
  std::vector<size_t> readAtSizes;
  size_t readNextCalls = 0;
};

class FakeRawFile final : public RawFile {
 public:
  FakeRawFile(std::string content, RawLog& log, bool seekable = true)
      : content_(std::move(content)), log_(log), seekable_(seekable) {}

  bool Seekable() const override { return seekable_; }

  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& delivered) override {
    log_.readAtSizes.push_back(size);
    delivered = 0;
    if (failFrom_ && offset + size > *failFrom_) return false;
    if (offset < content_.size()) {
      delivered = std::min<size_t>(size, content_.size() - static_cast<size_t>(offset));
      std::memcpy(buffer, content_.data() + offset, delivered);
    }
    return true;
  }

  // Like a pipe: at most 1000 bytes per request.
  bool ReadNext(void* buffer, size_t size, size_t& delivered) override {
    ++log_.readNextCalls;
    delivered = std::min({size, content_.size() - streamPosition_, size_t{1000}});
    std::memcpy(buffer, content_.data() + streamPosition_, delivered);
    streamPosition_ += delivered;
    return true;
  }

  bool Length(uint64_t& length) override {
    length = content_.size();
    return true;
  }

  // Requests that reach `offset` or beyond fail from now on.
  void FailFrom(uint64_t offset) { failFrom_ = offset; }

 private:
  std::string content_;
  RawLog& log_;
  bool seekable_;
  size_t streamPosition_ = 0;
  std::optional<uint64_t> failFrom_;
};

struct Fixture {
  explicit Fixture(std::string content, bool seekable = true) : bytes(content) {
    auto fake = std::make_unique<FakeRawFile>(std::move(content), log, seekable);
    raw = fake.get();
    file = std::make_unique<BufferedInputFile>(std::move(fake));
  }
  std::string Read(uint32_t size, bool expectOk = true) {
    std::string out(size, '\0');
    uint32_t delivered = 0;
    EXPECT_EQ(file->Read(out.data(), size, delivered), expectOk);
    out.resize(delivered);
    return out;
  }

  std::string bytes;
  RawLog log;
  FakeRawFile* raw = nullptr;
  std::unique_ptr<BufferedInputFile> file;
};

TEST(BufferedInputFileTest, FieldByFieldStreamingCostsFewRawReads) {
  Fixture f(PatternBytes(1 << 20));
  // Central-directory-like walk: 46-byte header read as fields, then a name.
  const uint32_t fields[] = {4, 2, 2, 2, 2, 2, 2, 4, 4, 4, 2, 2, 2, 2, 2, 4, 4, 37};
  std::string got;
  while (got.size() < f.bytes.size()) {
    for (uint32_t size : fields) got += f.Read(size);
  }
  EXPECT_EQ(got, f.bytes);
  // 1 MiB through windows that double from 256 bytes up to the largest
  // window: a few dozen reads, not one per field
  // (which would be 80,000).
  EXPECT_LE(f.log.readAtSizes.size(), 2 * ((1u << 20) / BufferedInputFile::kLargeWindow) + 10);
}

TEST(BufferedInputFileTest, HeadersFarApartAreReadOneByOne) {
  Fixture f(PatternBytes(1 << 20));
  // Local headers 13 KiB apart, each about 100 bytes: a small read each,
  // never the item data between them.
  for (uint32_t at = 0; at + 100 < f.bytes.size(); at += 13 * 1024) {
    ASSERT_TRUE(f.file->SeekTo(at));
    f.file->ExpectRead(100);
    EXPECT_EQ(f.Read(30), f.bytes.substr(at, 30));
    EXPECT_EQ(f.Read(70), f.bytes.substr(at + 30, 70));
  }
  for (const size_t size : f.log.readAtSizes) EXPECT_LE(size, 100u);
  // Headers close together share a stream that grows.
  f.log.readAtSizes.clear();
  for (uint32_t at = 600'000; at < 700'000; at += 2 * 1024) {
    ASSERT_TRUE(f.file->SeekTo(at));
    EXPECT_EQ(f.Read(30), f.bytes.substr(at, 30));
  }
  EXPECT_LT(f.log.readAtSizes.size(), 15u);
}

TEST(BufferedInputFileTest, ExpectedReadSizesTheNextFarReadOnly) {
  Fixture f(PatternBytes(1 << 20));
  // A header of 30 bytes, then its 70-byte tail: one read of the 100 expected.
  ASSERT_TRUE(f.file->SeekTo(100'000));
  f.file->ExpectRead(100);
  EXPECT_EQ(f.Read(30), f.bytes.substr(100'000, 30));
  EXPECT_EQ(f.Read(70), f.bytes.substr(100'030, 70));
  EXPECT_EQ(f.log.readAtSizes, (std::vector<size_t>{100}));
  // The hint is spent: the next far read takes the usual small window, and a
  // request larger than the hint is still read whole.
  ASSERT_TRUE(f.file->SeekTo(300'000));
  EXPECT_EQ(f.Read(30), f.bytes.substr(300'000, 30));
  ASSERT_TRUE(f.file->SeekTo(500'000));
  f.file->ExpectRead(10);
  EXPECT_EQ(f.Read(40), f.bytes.substr(500'000, 40));
  EXPECT_EQ(f.log.readAtSizes, (std::vector<size_t>{100, BufferedInputFile::kSmallWindow, 40}));
}

TEST(BufferedInputFileTest, ScatteredReadsCostOneSmallReadEach) {
  Fixture f(PatternBytes(4 << 20));
  constexpr uint32_t kStride = 50 * 1024;
  constexpr uint32_t kRequest = 30;
  size_t reads = 0;
  for (uint32_t position = 1000; position + kRequest <= f.bytes.size(); position += kStride) {
    ASSERT_TRUE(f.file->SeekTo(position));
    ASSERT_EQ(f.Read(kRequest), f.bytes.substr(position, kRequest)) << position;
    ++reads;
  }
  EXPECT_EQ(f.log.readAtSizes.size(), reads);
  for (size_t size : f.log.readAtSizes) EXPECT_LE(size, BufferedInputFile::kSmallWindow + kRequest);
}

TEST(BufferedInputFileTest, NearbyReadsShareOneRawRead) {
  Fixture f(PatternBytes(100'000));
  const auto nearEnd = static_cast<uint32_t>(20'000u + BufferedInputFile::kSmallWindow - 100);
  for (uint32_t position : {20'000u, 20'100u, 20'050u, nearEnd, 20'000u}) {
    ASSERT_TRUE(f.file->SeekTo(position));
    EXPECT_EQ(f.Read(46), f.bytes.substr(position, 46));
  }
  EXPECT_EQ(f.log.readAtSizes.size(), 1u);
}

TEST(BufferedInputFileTest, RandomReadsMatchPlainCopies) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 random(seed);
    const size_t size = std::uniform_int_distribution<size_t>(0, 1'500'000)(random);
    Fixture f(PatternBytes(size));
    uint64_t position = 0;
    for (int step = 0; step < 400; ++step) {
      const int kind = std::uniform_int_distribution<int>(0, 9)(random);
      if (kind < 3) {
        // Jump: anywhere in the file, near the end, or past it.
        position = std::uniform_int_distribution<uint64_t>(0, size + 5000)(random);
        if (kind == 2 && size > 100) position = size - std::uniform_int_distribution<uint64_t>(0, 100)(random);
        ASSERT_TRUE(f.file->SeekTo(static_cast<uint32_t>(position)));
      }
      const uint32_t request = kind == 9 ? std::uniform_int_distribution<uint32_t>(0, 600'000)(random)
                                         : std::uniform_int_distribution<uint32_t>(0, 5000)(random);
      const std::string expected = position < size ? f.bytes.substr(position, request) : std::string();
      ASSERT_EQ(f.Read(request), expected) << "seed " << seed << " step " << step << " at " << position;
      position += expected.size();
      ASSERT_EQ(f.file->Position(), position);
    }
  }
}

TEST(BufferedInputFileTest, FailedRawReadReportsFailureAndDoesNotMove) {
  Fixture f(PatternBytes(100'000));
  f.raw->FailFrom(60'000);
  EXPECT_EQ(f.Read(10), f.bytes.substr(0, 10));
  ASSERT_TRUE(f.file->SeekTo(70'000));
  EXPECT_EQ(f.Read(10, false), "");
  EXPECT_EQ(f.file->Position(), 70'000u);
  // What was buffered before the failure still reads.
  ASSERT_TRUE(f.file->SeekTo(20));
  EXPECT_EQ(f.Read(10), f.bytes.substr(20, 10));
}

TEST(BufferedInputFileTest, UnseekableFilePassesReadsThrough) {
  Fixture f(PatternBytes(5000), /*seekable=*/false);
  EXPECT_FALSE(f.file->Seekable());
  EXPECT_FALSE(f.file->SeekTo(0));
  uint64_t length = 0;
  EXPECT_FALSE(f.file->Length(length));
  // Each request is one plain read: a pipe delivers what it has.
  EXPECT_EQ(f.Read(3000), f.bytes.substr(0, 1000));
  EXPECT_EQ(f.Read(10), f.bytes.substr(1000, 10));
  EXPECT_EQ(f.log.readNextCalls, 2u);
  EXPECT_TRUE(f.log.readAtSizes.empty());
}

TEST(BufferedInputFileTest, LengthComesFromTheFile) {
  Fixture f(PatternBytes(12345));
  uint64_t length = 0;
  ASSERT_TRUE(f.file->Length(length));
  EXPECT_EQ(length, 12345u);
}

}  // namespace
}  // namespace morvanelib::platform::detail
