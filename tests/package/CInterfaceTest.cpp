// The C interface (tvhmaker.h) through the shared library as a program
// links it: every function given null pointers, unknown flags and closed
// streams, the buffer that is too small, the end of a stream, a stream that
// outlives its package, a path that is not UTF-8, and every item read whole
// and streamed from C code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tvhmaker/tvhmaker.h"
#include "tests/package/CInterfaceReads.h"
#include "tests/support/Deflate.h"
#include "tests/support/TempFiles.h"
#include "tests/support/TestBytes.h"
#include "tests/support/ZipWriter.h"

namespace morvanelib {
namespace {

using testsupport::DeflatedEntry;
using testsupport::LayOutZip;
using testsupport::StoredEntry;
using testsupport::TempFiles;
using testsupport::Text;
using testsupport::ZipArchivePlan;

// 18 bytes, small enough for the 64-byte buffers that read it in one call.
const std::string kIni = "[theme]\nname=blue\n";

// Five items in archive order: a stored file, a deflated 20,000-byte file, a directory, a deflated
// empty file, and a deflated 3,000-byte file whose CRC-32 does not match its data. Names are found
// regardless of case, and tvh_name lists them lower-cased.
ZipArchivePlan Theme() {
  ZipArchivePlan plan;
  plan.entries = {StoredEntry("Theme.ini", kIni), DeflatedEntry("Images/Background.png", Text(20'000)),
                  StoredEntry("Images/", ""), DeflatedEntry("Empty.txt", ""),
                  DeflatedEntry("Broken.txt", Text(3000))};
  plan.entries[4].crc32 ^= 1;  // in both headers: the walk keeps it, the data fails
  return plan;
}

// The path as the C interface takes it: the bytes of the file name.
std::string Native(const std::filesystem::path& path) { return path.string(); }

class CInterfaceTest : public ::testing::Test {
 protected:
  // Every test starts with theme.zip written and opened with the default flags. No index exists
  // yet, so this open walks the archive and writes none.
  void SetUp() override {
    path = Native(files.Write("theme.zip", LayOutZip(Theme()).bytes));
    ASSERT_EQ(tvh_open(path.c_str(), TVH_OPEN_DEFAULT, &package), TVH_OK);
  }
  // Closing NULL does nothing, so a test that closes package itself sets it to nullptr first.
  void TearDown() override { tvh_close(package); }

  TempFiles files;
  std::string path;
  tvh_package* package = nullptr;
};

// A tvh_read_at over a std::string: reads at most 100 bytes a call.
int TVH_CALL ReadString(void* context, uint64_t offset, void* buffer, size_t capacity, size_t* delivered) {
  // The context is the std::string that the caller passed in.
  const std::string& bytes = *static_cast<const std::string*>(context);
  *delivered = 0;
  // Past the end it delivers nothing and still returns 0.
  if (offset >= bytes.size()) return 0;
  *delivered = std::min<size_t>({capacity, 100, bytes.size() - static_cast<size_t>(offset)});
  std::memcpy(buffer, bytes.data() + offset, *delivered);
  return 0;
}

// A tvh_read_at that fails every call.
int TVH_CALL FailToRead(void*, uint64_t, void*, size_t, size_t*) { return 5; }

// A pointer that no call may leave in an output it fails.
template <typename T>
T* Junk() {
  // Not NULL and not a real object. A failing call must either set an output to NULL or leave this
  // value, and the checks tell the two apart.
  return reinterpret_cast<T*>(static_cast<uintptr_t>(0x5a5a5a5a));
}

TEST_F(CInterfaceTest, EveryBadArgumentIsInvalidArgumentAndClearsTheOutputs) {
  tvh_stream* stream = nullptr;
  // An open stream, handed to the bad stream calls and read at the end to show that none of them
  // moved it.
  ASSERT_EQ(tvh_stream_open(package, "Theme.ini", &stream), TVH_OK);
  std::string zip = LayOutZip(Theme()).bytes;
  void* context = &zip;
  char buffer[64];
  tvh_item_info info{};
  // Every output starts at 77, a value no call here would write, so any write shows.
  info.size = 77;
  size_t size = 77;
  size_t delivered = 77;
  tvh_package* opened = Junk<tvh_package>();
  tvh_stream* streamOut = Junk<tvh_stream>();
  tvh_stored_info stored{};
  stored.size = 77;
  uint64_t position = 77;
  // Which output a failed call clears: a package handle (NULL), a stream
  // handle (NULL), a count of bytes delivered (0). A size and an item's
  // information are never written.
  enum class Clears { Nothing, Package, Stream, Delivered };
  // Each row names the call for SCOPED_TRACE, says which output it must clear, and runs the call.
  struct Case {
    const char* call;
    Clears clears;
    std::function<int()> run;
  };
  const char* p = path.c_str();
  // Flags 3, 7, 8, 0x100 and ~0u are all refused, as is TVH_OPEN_REBUILD_INDEX for a package in
  // memory or from a reader. The two range seeks land before the start: -1 from the start, and
  // -1000 from the end of an 18-byte item.
  const Case cases[] = {
      {"open: null path", Clears::Package, [&] { return tvh_open(nullptr, TVH_OPEN_DEFAULT, &opened); }},
      {"open: null output", Clears::Nothing, [&] { return tvh_open(p, TVH_OPEN_DEFAULT, nullptr); }},
      {"open: flags 3", Clears::Package, [&] { return tvh_open(p, 3, &opened); }},
      {"open: flags 7", Clears::Package, [&] { return tvh_open(p, 7, &opened); }},
      {"open: flags 8", Clears::Package, [&] { return tvh_open(p, 8, &opened); }},
      {"open: flags 0x100", Clears::Package, [&] { return tvh_open(p, 0x100, &opened); }},
      {"open: all flags", Clears::Package, [&] { return tvh_open(p, ~0u, &opened); }},
      {"open_detailed: null path", Clears::Package,
       [&] { return tvh_open_detailed(nullptr, TVH_OPEN_DEFAULT, &opened, nullptr, nullptr, 0); }},
      {"open_detailed: null output", Clears::Nothing,
       [&] { return tvh_open_detailed(p, TVH_OPEN_DEFAULT, nullptr, nullptr, nullptr, 0); }},
      {"open_detailed: unknown flags", Clears::Package,
       [&] { return tvh_open_detailed(p, 7, &opened, nullptr, nullptr, 0); }},
      {"open_memory: null data, a size", Clears::Package,
       [&] { return tvh_open_memory(nullptr, zip.size(), TVH_OPEN_DEFAULT, &opened); }},
      {"open_memory: null output", Clears::Nothing,
       [&] { return tvh_open_memory(zip.data(), zip.size(), TVH_OPEN_DEFAULT, nullptr); }},
      {"open_memory: unknown flags", Clears::Package,
       [&] { return tvh_open_memory(zip.data(), zip.size(), 3, &opened); }},
      {"open_memory: rebuild", Clears::Package,
       [&] { return tvh_open_memory(zip.data(), zip.size(), TVH_OPEN_REBUILD_INDEX, &opened); }},
      {"open_source: null reader", Clears::Package,
       [&] { return tvh_open_source(nullptr, context, zip.size(), TVH_OPEN_DEFAULT, &opened); }},
      {"open_source: null output", Clears::Nothing,
       [&] { return tvh_open_source(ReadString, context, zip.size(), TVH_OPEN_DEFAULT, nullptr); }},
      {"open_source: unknown flags", Clears::Package,
       [&] { return tvh_open_source(ReadString, context, zip.size(), 3, &opened); }},
      {"open_source: rebuild", Clears::Package,
       [&] { return tvh_open_source(ReadString, context, zip.size(), TVH_OPEN_REBUILD_INDEX, &opened); }},
      {"stored_info_at: null package", Clears::Nothing, [&] { return tvh_stored_info_at(nullptr, 0, &stored); }},
      {"stored_info_at: null info", Clears::Nothing, [&] { return tvh_stored_info_at(package, 0, nullptr); }},
      {"stored_info_of: null package", Clears::Nothing,
       [&] { return tvh_stored_info_of(nullptr, "Theme.ini", &stored); }},
      {"stored_info_of: null name", Clears::Nothing, [&] { return tvh_stored_info_of(package, nullptr, &stored); }},
      {"stored_info_of: null info", Clears::Nothing,
       [&] { return tvh_stored_info_of(package, "Theme.ini", nullptr); }},
      {"stream_seek: null (closed) stream", Clears::Nothing,
       [&] { return tvh_stream_seek(nullptr, 0, TVH_SEEK_SET, &position); }},
      {"stream_seek: unknown whence", Clears::Nothing, [&] { return tvh_stream_seek(stream, 0, 3, &position); }},
      {"stream_seek: before the start", Clears::Nothing,
       [&] { return tvh_stream_seek(stream, -1, TVH_SEEK_SET, &position); }},
      {"stream_seek: before the end's start", Clears::Nothing,
       [&] { return tvh_stream_seek(stream, -1000, TVH_SEEK_END, &position); }},
      {"stat: null package", Clears::Nothing, [&] { return tvh_stat(nullptr, "Theme.ini", &info); }},
      {"stat: null name", Clears::Nothing, [&] { return tvh_stat(package, nullptr, &info); }},
      {"stat: null info", Clears::Nothing, [&] { return tvh_stat(package, "Theme.ini", nullptr); }},
      {"read: null package", Clears::Nothing,
       [&] { return tvh_read(nullptr, "Theme.ini", buffer, sizeof buffer, &size); }},
      {"read: null name", Clears::Nothing, [&] { return tvh_read(package, nullptr, buffer, sizeof buffer, &size); }},
      {"read: null size", Clears::Nothing,
       [&] { return tvh_read(package, "Theme.ini", buffer, sizeof buffer, nullptr); }},
      {"read: null buffer, a capacity", Clears::Nothing,
       [&] { return tvh_read(package, "Theme.ini", nullptr, 5, &size); }},
      {"stream_open: null package", Clears::Stream,
       [&] { return tvh_stream_open(nullptr, "Theme.ini", &streamOut); }},
      {"stream_open: null name", Clears::Stream, [&] { return tvh_stream_open(package, nullptr, &streamOut); }},
      {"stream_open: null output", Clears::Nothing, [&] { return tvh_stream_open(package, "Theme.ini", nullptr); }},
      {"stream_read: null (closed) stream", Clears::Delivered,
       [&] { return tvh_stream_read(nullptr, buffer, sizeof buffer, &delivered); }},
      {"stream_read: null buffer, a capacity", Clears::Delivered,
       [&] { return tvh_stream_read(stream, nullptr, 5, &delivered); }},
      {"stream_read: null count", Clears::Nothing,
       [&] { return tvh_stream_read(stream, buffer, sizeof buffer, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // Reset before every case, since a case that clears would leave NULL or 0 behind and hide
    // whether the next one cleared.
    opened = Junk<tvh_package>();
    streamOut = Junk<tvh_stream>();
    delivered = 77;
    EXPECT_EQ(c.run(), TVH_INVALID_ARGUMENT);
    // Each output is checked both ways: cleared when the case says so, and left as Junk or 77
    // otherwise.
    EXPECT_EQ(opened == nullptr, c.clears == Clears::Package);
    EXPECT_EQ(streamOut == nullptr, c.clears == Clears::Stream);
    EXPECT_EQ(delivered == 0, c.clears == Clears::Delivered);
    // Never reset, so one write by any case fails here and in every later case.
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(info.size, 77u);
    EXPECT_EQ(stored.size, 77u);
    EXPECT_EQ(position, 77u);
  }
  // The stream the bad calls were given is untouched by them.
  ASSERT_EQ(tvh_stream_read(stream, buffer, sizeof buffer, &delivered), TVH_OK);
  EXPECT_EQ(std::string(buffer, delivered), kIni);
  tvh_stream_close(stream);

  // What returns no result answers NULL or 0, and closing NULL does nothing.
  EXPECT_EQ(tvh_count(nullptr), 0u);
  EXPECT_EQ(tvh_name(nullptr, 0), nullptr);
  EXPECT_EQ(tvh_from_index(nullptr), 0);
  EXPECT_EQ(tvh_stream_size(nullptr), 0u);
  EXPECT_EQ(tvh_stream_remaining(nullptr), 0u);
  EXPECT_EQ(tvh_stream_tell(nullptr), 0u);
  tvh_close(nullptr);
  tvh_stream_close(nullptr);
}

// Forced Zip64 (Info-ZIP's zip -fz): every size and offset in Zip64
// blocks, the end record's values in a Zip64 end record before it.
TEST_F(CInterfaceTest, AZip64ArchiveOpensAndIsIndexed) {
  ZipArchivePlan plan = Theme();
  // Every item keeps its sizes and offset in a Zip64 block, and the plain end record holds only
  // the markers 0xFFFF and 0xFFFFFFFF. The counts and the directory's offset can then come only
  // from the Zip64 end record.
  for (testsupport::ZipEntryPlan& entry : plan.entries) entry.zip64 = true;
  plan.zip64EndRecords = true;
  plan.end.entriesOnDisk = plan.end.entriesInAll = 0xFFFF;
  plan.end.directoryOffset = 0xFFFFFFFF;
  const std::string zip64 = Native(files.Write("zip64.zip", testsupport::BuildZip(plan)));
  // "junk" shows that a successful open still writes the detail, here as an empty string.
  char detail[200] = "junk";
  tvh_package* opened = Junk<tvh_package>();
  ASSERT_EQ(tvh_open_detailed(zip64.c_str(), TVH_OPEN_REBUILD_INDEX, &opened, nullptr, detail, sizeof detail), TVH_OK);
  EXPECT_STREQ(detail, "");
  tvh_close(opened);
  // The rebuild wrote zip64.tvh, so the default open below loads it.
  ASSERT_TRUE(std::filesystem::exists(files.Root() / "zip64.tvh"));
  ASSERT_EQ(tvh_open(zip64.c_str(), TVH_OPEN_DEFAULT, &opened), TVH_OK);
  EXPECT_EQ(tvh_from_index(opened), 1);
  EXPECT_EQ(tvh_count(opened), 5u);
  char buffer[64];
  size_t size = 0;
  // Lower-case names find the items stored as "Theme.ini" and "Images/Background.png".
  ASSERT_EQ(tvh_read(opened, "theme.ini", buffer, sizeof buffer, &size), TVH_OK);
  EXPECT_EQ(std::string(buffer, size), kIni);
  tvh_item_info info;
  ASSERT_EQ(tvh_stat(opened, "images/background.png", &info), TVH_OK);
  EXPECT_EQ(info.size, 20'000u);
  tvh_close(opened);
}

// An item the index cannot hold: the rebuild opens by walking, writes
// nothing and says why.
TEST_F(CInterfaceTest, ARebuildOfAPackageTheIndexCannotHoldWalksAndSaysWhy) {
  ZipArchivePlan plan = Theme();
  plan.entries[0].zip64 = true;
  // 1 << 31 is 2,147,483,648, one more than the 2,147,483,647 an index size holds. The package
  // still opens, by walking, but no index is written.
  plan.entries[0].wideUncompressedSize = plan.entries[0].wideCompressedSize = uint64_t{1} << 31;
  const std::string big = Native(files.Write("big.zip", testsupport::BuildZip(plan)));
  char detail[200];
  int systemError = -1;
  tvh_package* opened = Junk<tvh_package>();
  ASSERT_EQ(tvh_open_detailed(big.c_str(), TVH_OPEN_REBUILD_INDEX, &opened, &systemError, detail, sizeof detail),
            TVH_OK);
  // No system error occurred, so systemError is set to 0.
  EXPECT_EQ(systemError, 0);
  EXPECT_STREQ(detail,
               "an index cannot hold this package: its item theme.ini is larger than 2 GiB - 1 bytes; the package is "
               "read without one, and no index was written");
  EXPECT_EQ(tvh_from_index(opened), 0);
  EXPECT_EQ(tvh_count(opened), 5u);
  tvh_close(opened);
  EXPECT_FALSE(std::filesystem::exists(files.Root() / "big.tvh"));
}

// A package with an item of 5 GiB (holes in a sparse file) and a small one
// after it, whose local header lies past 4 GiB: both need Zip64.
class BigItemTest : public ::testing::Test {
 protected:
  // 5 GiB, 5,368,709,120 bytes, beyond what 32 bits hold.
  static constexpr uint64_t kBig = uint64_t{5} << 30;
  // Stands in the 32-bit size and offset fields when the real value is in the Zip64 block.
  static constexpr uint32_t kZip64Marker = 0xFFFFFFFF;

  // A stored local header with version 45 and a fixed DOS date.
  static std::string LocalHeader(const std::string& name, uint32_t crc, uint32_t size, const std::string& extra) {
    return testsupport::StoredLocalHeader(name, crc, size, extra, 45, testsupport::DosTimeDate(2021, 6, 1));
  }
  // Central header fields in ZIP order: signature; made-by and needed versions 45; flags 0; method
  // 0, stored; DOS time and date; CRC-32; compressed and uncompressed size; name, extra and
  // comment lengths; disk 0; internal attributes 0; external attributes 0; local header offset.
  static std::string CentralHeader(const std::string& name, uint32_t crc, uint32_t size, uint32_t offset,
                                   const std::string& extra) {
    std::string out;
    testsupport::PutU32(out, 0x02014B50);
    for (const uint32_t field : {45u, 45u, 0u, 0u}) testsupport::PutU16(out, field);
    testsupport::PutU32(out, testsupport::DosTimeDate(2021, 6, 1));
    for (const uint32_t field : {crc, size, size}) testsupport::PutU32(out, field);
    for (const uint32_t field : {static_cast<uint32_t>(name.size()), static_cast<uint32_t>(extra.size()), 0u, 0u,
                                 0u}) {
      testsupport::PutU16(out, field);
    }
    testsupport::PutU32(out, 0);
    testsupport::PutU32(out, offset);
    return out + name + extra;
  }

  void SetUp() override {
    // Both of big.bin's sizes are 5 GiB, so its Zip64 block holds the two. Its local header offset
    // 0 fits 32 bits and is stored plainly.
    const std::string sizes = testsupport::Zip64Block({kBig, kBig});
    const std::string bigLocal = LocalHeader("big.bin", 0x12345678, kZip64Marker, sizes);
    // small.txt's local header starts after big.bin's header and 5 GiB of data, past 4 GiB. Its
    // central header therefore stores the marker, with the real offset in a Zip64 block.
    const uint64_t smallAt = bigLocal.size() + kBig;
    const std::string smallLocal = LocalHeader("small.txt", testsupport::Crc32(kSmall),
                                               static_cast<uint32_t>(kSmall.size()), "") + kSmall;
    const uint64_t directoryAt = smallAt + smallLocal.size();
    const std::string directory =
        CentralHeader("big.bin", 0x12345678, kZip64Marker, 0, sizes) +
        CentralHeader("small.txt", testsupport::Crc32(kSmall), static_cast<uint32_t>(kSmall.size()), kZip64Marker,
                      testsupport::Zip64Block({smallAt}));
    // The Zip64 end records come first, then the plain end record. Its counts of 0xFFFF and its
    // directory size and offset of 0xFFFFFFFF send a reader to those records.
    std::string end = testsupport::Zip64EndRecords(2, directory.size(), directoryAt, directoryAt + directory.size());
    testsupport::PutU32(end, 0x06054B50);
    for (const uint32_t field : {0u, 0u, 0xFFFFu, 0xFFFFu}) testsupport::PutU16(end, field);
    testsupport::PutU32(end, kZip64Marker);
    testsupport::PutU32(end, kZip64Marker);
    testsupport::PutU16(end, 0);

    // Growing an empty file to the full length leaves holes, which read as zero bytes, so only the
    // headers take disk space. A file system that refuses skips the test.
    const std::filesystem::path file = files.Write("big.zip", "");
    std::error_code error;
    std::filesystem::resize_file(file, directoryAt + directory.size() + end.size(), error);
    if (error) GTEST_SKIP() << "cannot make a sparse file here: " << error.message();
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    // Writes bytes at an absolute offset in the sparse file.
    const auto put = [&](uint64_t at, const std::string& bytes) {
      out.seekp(static_cast<std::streamoff>(at));
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    put(0, bigLocal);
    put(smallAt, smallLocal);
    put(directoryAt, directory + end);
    ASSERT_TRUE(out.good());
    out.close();
    path = Native(file);
  }

  // Member initializers run before SetUp, so kSmall is already set when SetUp uses it.
  const std::string kSmall = "past four gibibytes";
  TempFiles files;
  std::string path;
};

TEST_F(BigItemTest, ItemsPastFourGibibytesReadAndTheIndexCannotHoldThem) {
  tvh_package* package = nullptr;
  char detail[300];
  ASSERT_EQ(tvh_open_detailed(path.c_str(), TVH_OPEN_REBUILD_INDEX, &package, nullptr, detail, sizeof detail),
            TVH_OK);
  EXPECT_STREQ(detail,
               "an index cannot hold this package: its item big.bin is larger than 2 GiB - 1 bytes; the package is "
               "read without one, and no index was written");
  EXPECT_EQ(tvh_from_index(package), 0);
  EXPECT_FALSE(std::filesystem::exists(files.Root() / "big.tvh"));

  tvh_item_info info{};
  ASSERT_EQ(tvh_stat(package, "big.bin", &info), TVH_OK);
  EXPECT_EQ(info.size, kBig);
  // A whole read: more than a 32-bit program's size_t counts says so.
  size_t size = 0;
  EXPECT_EQ(tvh_read(package, "big.bin", nullptr, 0, &size), TVH_BUFFER_TOO_SMALL);
  // A 32-bit size_t cannot count 5 GiB, so there the size comes back as SIZE_MAX.
  EXPECT_EQ(size, sizeof(size_t) < 8 ? SIZE_MAX : static_cast<size_t>(kBig));
  // A stream reads it.
  tvh_stream* stream = nullptr;
  ASSERT_EQ(tvh_stream_open(package, "big.bin", &stream), TVH_OK);
  EXPECT_EQ(tvh_stream_size(stream), kBig);
  // Filled with 'x' so that the zeros checked below must come from the read, that is, from the
  // file's holes.
  std::vector<char> buffer(1 << 16, 'x');
  size_t delivered = 0;
  ASSERT_EQ(tvh_stream_read(stream, buffer.data(), buffer.size(), &delivered), TVH_OK);
  EXPECT_EQ(delivered, buffer.size());
  EXPECT_EQ(buffer, std::vector<char>(buffer.size(), '\0'));
  // After 65,536 bytes, 5,368,643,584 remain.
  EXPECT_EQ(tvh_stream_remaining(stream), kBig - buffer.size());
  tvh_stream_close(stream);

  char small[64];
  // The small item is found through its 64-bit offset past 4 GiB.
  ASSERT_EQ(tvh_read(package, "small.txt", small, sizeof small, &size), TVH_OK);
  EXPECT_EQ(std::string(small, size), kSmall);
  tvh_close(package);
}

TEST_F(CInterfaceTest, AnOpenFailureSaysWhyWithinTheCapacity) {
  const std::string missing = Native(files.Root() / "missing.zip");
  struct Case {
    size_t capacity;
    bool wholeText;
  };
  // A capacity of 200 holds the whole text; capacities of 8 and 1 cut it.
  for (const Case c : {Case{200, true}, Case{8, false}, Case{1, false}}) {
    SCOPED_TRACE(c.capacity);
    // Four '#' bytes past the capacity catch any write beyond it.
    std::string detail(c.capacity + 4, '#');
    int systemError = -1;
    tvh_package* opened = Junk<tvh_package>();
    EXPECT_EQ(tvh_open_detailed(missing.c_str(), TVH_OPEN_DEFAULT, &opened, &systemError, detail.data(), c.capacity),
              TVH_READ_FAILED);
    EXPECT_EQ(opened, nullptr);
    // The missing file's ENOENT comes back through systemError.
    EXPECT_EQ(systemError, ENOENT);
    const size_t length = std::strlen(detail.c_str());
    // A capacity of 8 keeps 7 characters and a NUL. A capacity of 1 keeps only the NUL, giving
    // length 0.
    if (c.wholeText) {
      EXPECT_GT(length, 0u);
      EXPECT_LT(length, c.capacity);
    } else {
      EXPECT_EQ(length, c.capacity - 1);  // cut, and terminated
    }
    EXPECT_EQ(detail.substr(c.capacity), "####");  // nothing beyond the capacity
  }
  // Bad arguments say so too; a zero capacity writes nothing.
  char detail[64];
  int systemError = -1;
  tvh_package* opened = nullptr;
  // Flags 9 are unknown, and systemError is 0 because no system error occurred.
  EXPECT_EQ(tvh_open_detailed(path.c_str(), 9, &opened, &systemError, detail, sizeof detail), TVH_INVALID_ARGUMENT);
  EXPECT_STREQ(detail, "unknown flags");
  EXPECT_EQ(systemError, 0);
  EXPECT_EQ(tvh_open_detailed(nullptr, TVH_OPEN_DEFAULT, &opened, &systemError, detail, sizeof detail),
            TVH_INVALID_ARGUMENT);
  EXPECT_STREQ(detail, "a null pointer argument");
  // Preset text, which a zero capacity must leave as it is.
  std::memcpy(detail, "kept", 5);
  EXPECT_EQ(tvh_open_detailed(missing.c_str(), TVH_OPEN_DEFAULT, &opened, nullptr, detail, 0), TVH_READ_FAILED);
  EXPECT_STREQ(detail, "kept");
}

TEST_F(CInterfaceTest, ABufferTooSmallGetsTheSizeAndNoByte) {
  size_t size = 0;
  // A NULL buffer with zero capacity asks only for the size, 18.
  EXPECT_EQ(tvh_read(package, "Theme.ini", nullptr, 0, &size), TVH_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, kIni.size());
  // 17 bytes, one short of the item.
  std::string buffer(kIni.size() - 1, '#');
  size = 0;
  EXPECT_EQ(tvh_read(package, "theme.ini", buffer.data(), buffer.size(), &size), TVH_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, kIni.size());
  // The buffer keeps its '#' bytes: a buffer that is too small gets no partial item.
  EXPECT_EQ(buffer, std::string(kIni.size() - 1, '#'));

  buffer.assign(kIni.size() + 5, '#');
  ASSERT_EQ(tvh_read(package, "THEME.INI", buffer.data(), buffer.size(), &size), TVH_OK);
  EXPECT_EQ(buffer, kIni + "#####");  // the item, and nothing after it
  EXPECT_EQ(size, kIni.size());

  // An empty item fits any buffer; a size is not written on other results.
  size = 5;
  EXPECT_EQ(tvh_read(package, "Empty.txt", nullptr, 0, &size), TVH_OK);
  EXPECT_EQ(size, 0u);
  size = 5;
  EXPECT_EQ(tvh_read(package, "missing.txt", buffer.data(), buffer.size(), &size), TVH_NOT_FOUND);
  EXPECT_EQ(size, 5u);
}

TEST_F(CInterfaceTest, EveryNameReadsTheSameWholeAndStreamedFromC) {
  ASSERT_EQ(tvh_count(package), 5u);
  const std::vector<std::string> expected = {kIni, Text(20'000), "", ""};
  // Indices 0 to 3 read fully; index 4 is the damaged item, checked after the loop.
  for (size_t i = 0; i < 4; ++i) {
    const char* name = tvh_name(package, i);
    ASSERT_NE(name, nullptr);
    // Pieces of 1 and 7 bytes split every item, while 1 MiB takes even the 20,000-byte item in one
    // read.
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 20}) {
      SCOPED_TRACE(std::string(name) + " in pieces of " + std::to_string(piece));
      unsigned char* bytes = nullptr;
      size_t size = 0;
      ASSERT_EQ(tvhtest_read_both_ways(package, name, piece, &bytes, &size), TVH_OK);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size), expected[i]);
      tvhtest_free(bytes);
    }
  }
  // Listed lower-cased although it is stored as "Broken.txt".
  EXPECT_STREQ(tvh_name(package, 4), "broken.txt");
  // One past the last index gives NULL.
  EXPECT_EQ(tvh_name(package, 5), nullptr);
  unsigned char* bytes = nullptr;
  size_t size = 0;
  // The stored CRC-32 does not match Broken.txt's data, so the first failing read's TVH_DAMAGED
  // comes back.
  EXPECT_EQ(tvhtest_read_both_ways(package, "Broken.txt", 7, &bytes, &size), TVH_DAMAGED);
  EXPECT_EQ(tvhtest_read_both_ways(package, "Nothing.txt", 7, &bytes, &size), TVH_NOT_FOUND);
}

// A package from a caller's reader reads as the file does, in C too; a
// reader that fails makes a failed read.
TEST_F(CInterfaceTest, APackageFromACallersReader) {
  const std::string zip = LayOutZip(Theme()).bytes;
  tvh_package* source = Junk<tvh_package>();
  // The context is a void*, so the const string is cast; ReadString only reads through it.
  ASSERT_EQ(tvh_open_source(ReadString, const_cast<std::string*>(&zip), zip.size(), TVH_OPEN_DEFAULT, &source), TVH_OK);
  // A package opened from a reader is walked, not loaded from an index.
  EXPECT_EQ(tvh_from_index(source), 0);
  ASSERT_EQ(tvh_count(source), tvh_count(package));
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(tvh_name(package, i));
    unsigned char* fromFile = nullptr;
    unsigned char* fromSource = nullptr;
    size_t fileSize = 0;
    size_t sourceSize = 0;
    ASSERT_EQ(tvhtest_read_both_ways(package, tvh_name(package, i), 4096, &fromFile, &fileSize), TVH_OK);
    // The reader's 100-byte cap and pieces of 333 split the items differently from the file's
    // pieces of 4096, yet the bytes must agree.
    ASSERT_EQ(tvhtest_read_both_ways(source, tvh_name(source, i), 333, &fromSource, &sourceSize), TVH_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fromSource), sourceSize),
              std::string(reinterpret_cast<char*>(fromFile), fileSize));
    tvhtest_free(fromFile);
    tvhtest_free(fromSource);
  }
  tvh_close(source);

  source = Junk<tvh_package>();
  // FailToRead's non-zero result on every call makes the open fail with TVH_READ_FAILED and sets
  // the output to NULL.
  EXPECT_EQ(tvh_open_source(FailToRead, nullptr, zip.size(), TVH_OPEN_DEFAULT, &source), TVH_READ_FAILED);
  EXPECT_EQ(source, nullptr);
}

// What each item's central header stores, from the index and from a walk:
// the name's bytes as stored (not UTF-8 where they are not), comment, DOS
// time, attributes, host, flags and sizes.
TEST_F(CInterfaceTest, StoredInfosAreTheCentralHeaders) {
  ZipArchivePlan plan;
  // The second name is UTF-8, marked by flag 0x800 below. The third holds a byte that is not UTF-8
  // and must come back exactly as stored.
  plan.entries = {StoredEntry("Theme.ini", kIni), DeflatedEntry("Images/B\xC3\xA4" "ck.png", Text(5000)),
                  StoredEntry("Caf\x82.txt", "cp437"), StoredEntry("Dir/", "")};
  // The comment, time, version, attributes and flags set here differ from the defaults, and each
  // must come back as stored.
  plan.entries[0].comment = "the theme's settings";
  plan.entries[0].dosTimeDate = testsupport::DosTimeDate(2021, 6, 1, 8, 30, 42);
  plan.entries[0].versionMadeBy = 0x031E;
  plan.entries[0].externalAttributes = 0100640u << 16;
  plan.entries[1].flags = 0x800;
  plan.entries[3].externalAttributes = 0x10;
  const testsupport::ZipLayout layout = LayOutZip(plan);
  const std::string stored = Native(files.Write("stored.zip", layout.bytes));
  // The rebuild runs first and writes stored.tvh, so the default open that follows loads it. No
  // index then walks again, and all three routes must give the same fields.
  for (const unsigned flags : {unsigned{TVH_OPEN_REBUILD_INDEX}, unsigned{TVH_OPEN_DEFAULT}, unsigned{TVH_OPEN_NO_INDEX}}) {
    SCOPED_TRACE(flags);
    tvh_package* opened = nullptr;
    ASSERT_EQ(tvh_open(stored.c_str(), flags, &opened), TVH_OK);
    EXPECT_EQ(tvh_from_index(opened), flags == TVH_OPEN_DEFAULT ? 1 : 0);
    ASSERT_EQ(tvh_count(opened), plan.entries.size());
    for (size_t i = 0; i < plan.entries.size(); ++i) {
      const testsupport::ZipEntryPlan& entry = plan.entries[i];
      SCOPED_TRACE(entry.name);
      tvh_stored_info info{};
      ASSERT_EQ(tvh_stored_info_at(opened, i, &info), TVH_OK);
      EXPECT_EQ(std::string(info.name, info.name_length), entry.name);
      // Name and comment each end in a NUL, so they also work as C strings.
      EXPECT_EQ(info.name[info.name_length], '\0');
      EXPECT_EQ(std::string(info.comment, info.comment_length), entry.comment);
      EXPECT_EQ(info.comment[info.comment_length], '\0');
      EXPECT_EQ(info.size, entry.uncompressedSize);
      EXPECT_EQ(info.compressed_size, entry.compressedSize);
      EXPECT_EQ(info.local_header_offset, layout.localHeaderOffsets[i]);
      EXPECT_EQ(info.crc32, entry.crc32);
      EXPECT_EQ(info.external_attributes, entry.externalAttributes);
      EXPECT_EQ(info.method, entry.method);
      EXPECT_EQ(info.flags, entry.flags);
      EXPECT_EQ(info.version_made_by, entry.versionMadeBy);
      // The DOS time is the low 16 bits of dosTimeDate, and the date is the high 16.
      EXPECT_EQ(info.dos_time, entry.dosTimeDate & 0xFFFF);
      EXPECT_EQ(info.dos_date, entry.dosTimeDate >> 16);
      tvh_stored_info byName{};
      ASSERT_EQ(tvh_stored_info_of(opened, tvh_name(opened, i), &byName), TVH_OK);
      // The same item looked up by name gives the very same name pointer, so both calls point into
      // one copy held by the package.
      EXPECT_EQ(byName.name, info.name);
    }
    tvh_stored_info info{};
    // One past the last index and an unknown name both give TVH_NOT_FOUND.
    EXPECT_EQ(tvh_stored_info_at(opened, plan.entries.size(), &info), TVH_NOT_FOUND);
    EXPECT_EQ(tvh_stored_info_of(opened, "missing", &info), TVH_NOT_FOUND);
    tvh_close(opened);
  }
}

// Seeks to random places, from each origin, in a stored and a deflated
// item: every read after them gives the item's bytes there.
TEST_F(CInterfaceTest, SeeksGiveTheItemsBytes) {
  // 300,000 bytes, so both the stored and the deflated copy span many reads.
  const std::string data = Text(300'000, 7);
  ZipArchivePlan plan;
  plan.entries = {StoredEntry("Stored.bin", data), DeflatedEntry("Deflated.bin", data)};
  tvh_package* opened = nullptr;
  const std::string zip = LayOutZip(plan).bytes;
  ASSERT_EQ(tvh_open_memory(zip.data(), zip.size(), TVH_OPEN_DEFAULT, &opened), TVH_OK);
  // A linear congruential generator with a fixed seed, so every run seeks to the same places.
  // Dropping the low 8 bits before the modulo discards its least varied bits.
  uint32_t random = 29;
  const auto next = [&random](uint32_t below) {
    random = random * 1'103'515'245u + 12'345u;
    return (random >> 8) % below;
  };
  for (const char* name : {"Stored.bin", "Deflated.bin"}) {
    SCOPED_TRACE(name);
    tvh_stream* stream = nullptr;
    ASSERT_EQ(tvh_stream_open(opened, name, &stream), TVH_OK);
    for (int seek = 0; seek < 60; ++seek) {
      // Ranges up to 10 bytes past the end, so some seeks ask for positions beyond it.
      const uint64_t at = next(static_cast<uint32_t>(data.size()) + 10);
      // Cycles through origins 0, 1 and 2, which are compared below as TVH_SEEK_SET, TVH_SEEK_CUR
      // and TVH_SEEK_END.
      const int whence = seek % 3;
      // The offset is chosen to reach at from each origin. From the current position 1,000 with at
      // 400, it is -600. From the end of 300,000 bytes with at 299,995, it is -5.
      const int64_t offset = whence == TVH_SEEK_SET   ? static_cast<int64_t>(at)
                             : whence == TVH_SEEK_CUR ? static_cast<int64_t>(at) -
                                                           static_cast<int64_t>(tvh_stream_tell(stream))
                                                      : static_cast<int64_t>(at) - static_cast<int64_t>(data.size());
      uint64_t position = 0;
      ASSERT_EQ(tvh_stream_seek(stream, offset, whence, &position), TVH_OK);
      // A seek past the end stops at the end: at 300,005 gives 300,000, and the read after it
      // delivers nothing.
      const uint64_t expected = std::min<uint64_t>(at, data.size());
      ASSERT_EQ(position, expected);
      ASSERT_EQ(tvh_stream_tell(stream), expected);
      ASSERT_EQ(tvh_stream_remaining(stream), data.size() - expected);
      char piece[3000];
      size_t delivered = 0;
      // Asks for 1 to 3,000 bytes, never zero.
      ASSERT_EQ(tvh_stream_read(stream, piece, 1 + next(sizeof piece), &delivered), TVH_OK);
      ASSERT_EQ(std::string(piece, delivered), data.substr(static_cast<size_t>(expected), delivered));
    }
    tvh_stream_close(stream);
  }
  tvh_close(opened);
}

TEST_F(CInterfaceTest, AStreamEndsWithNoByteAndOkAndADamagedOneKeepsSayingSo) {
  tvh_stream* stream = nullptr;
  ASSERT_EQ(tvh_stream_open(package, "Theme.ini", &stream), TVH_OK);
  char buffer[64];
  size_t delivered = 77;
  EXPECT_EQ(tvh_stream_read(stream, nullptr, 0, &delivered), TVH_OK);  // asks for nothing
  EXPECT_EQ(delivered, 0u);
  // Asking for nothing leaves the position unchanged.
  EXPECT_EQ(tvh_stream_remaining(stream), kIni.size());
  ASSERT_EQ(tvh_stream_read(stream, buffer, sizeof buffer, &delivered), TVH_OK);
  EXPECT_EQ(std::string(buffer, delivered), kIni);
  EXPECT_EQ(tvh_stream_remaining(stream), 0u);
  // Once past the end, every read gives TVH_OK and 0 bytes.
  for (int round = 0; round < 3; ++round) {
    delivered = 77;
    EXPECT_EQ(tvh_stream_read(stream, buffer, sizeof buffer, &delivered), TVH_OK);
    EXPECT_EQ(delivered, 0u);
  }
  EXPECT_EQ(tvh_stream_size(stream), kIni.size());
  tvh_stream_close(stream);

  ASSERT_EQ(tvh_stream_open(package, "Broken.txt", &stream), TVH_OK);
  int result = TVH_OK;
  size_t total = 0;
  // Reads until a result other than TVH_OK. Each TVH_OK read must deliver bytes, so the loop
  // cannot end by reaching the end cleanly.
  while (result == TVH_OK) {
    result = tvh_stream_read(stream, buffer, sizeof buffer, &delivered);
    total += delivered;
    if (result == TVH_OK) {
      ASSERT_GT(delivered, 0u) << "the end came without the CRC-32 failing";
    }
  }
  EXPECT_EQ(result, TVH_DAMAGED);
  EXPECT_EQ(delivered, 0u);
  EXPECT_LT(total, 3000u);  // the last piece is held back
  // Once damaged, the stream keeps reporting it.
  for (int round = 0; round < 2; ++round) {
    delivered = 77;
    EXPECT_EQ(tvh_stream_read(stream, buffer, sizeof buffer, &delivered), TVH_DAMAGED);
    EXPECT_EQ(delivered, 0u);
  }
  tvh_stream_close(stream);
}

TEST_F(CInterfaceTest, AStreamOutlivesItsPackage) {
  tvh_stream* stream = nullptr;
  ASSERT_EQ(tvh_stream_open(package, "images/background.png", &stream), TVH_OK);
  // Set to nullptr so that TearDown's tvh_close gets NULL and does nothing.
  tvh_close(package);
  package = nullptr;
  std::string got;
  char buffer[1000];
  size_t delivered = 0;
  // Reads until a read delivers 0 bytes, the end of the stream.
  do {
    ASSERT_EQ(tvh_stream_read(stream, buffer, sizeof buffer, &delivered), TVH_OK);
    got.append(buffer, delivered);
  } while (delivered > 0);
  EXPECT_EQ(got, Text(20'000));
  tvh_stream_close(stream);
}

TEST_F(CInterfaceTest, StatAndThePackageInMemory) {
  tvh_item_info info{};
  ASSERT_EQ(tvh_stat(package, "images/background.png", &info), TVH_OK);
  EXPECT_EQ(info.size, 20'000u);
  // Method 8 is deflate.
  EXPECT_EQ(info.method, 8);
  EXPECT_EQ(info.crc32, testsupport::Crc32(Text(20'000)));
  EXPECT_EQ(info.is_directory, 0);
  ASSERT_EQ(tvh_stat(package, "Images/", &info), TVH_OK);
  EXPECT_EQ(info.is_directory, 1);
  // Set to 77 to show that a failed stat leaves info as it was.
  info.size = 77;
  EXPECT_EQ(tvh_stat(package, "missing", &info), TVH_NOT_FOUND);
  EXPECT_EQ(info.size, 77u);

  const std::string zip = LayOutZip(Theme()).bytes;
  tvh_package* memory = nullptr;
  // TVH_OPEN_NO_INDEX is accepted for a package in memory, unlike TVH_OPEN_REBUILD_INDEX.
  ASSERT_EQ(tvh_open_memory(zip.data(), zip.size(), TVH_OPEN_NO_INDEX, &memory), TVH_OK);
  EXPECT_EQ(tvh_from_index(memory), 0);
  EXPECT_EQ(tvh_count(memory), 5u);
  char buffer[64];
  size_t size = 0;
  ASSERT_EQ(tvh_read(memory, "Theme.ini", buffer, sizeof buffer, &size), TVH_OK);
  EXPECT_EQ(std::string(buffer, size), kIni);
  tvh_close(memory);
  memory = Junk<tvh_package>();
  // Null data with size 0 gives TVH_NOT_A_PACKAGE, not the TVH_INVALID_ARGUMENT that null data
  // with a size gives.
  EXPECT_EQ(tvh_open_memory(nullptr, 0, TVH_OPEN_DEFAULT, &memory), TVH_NOT_A_PACKAGE);
  EXPECT_EQ(memory, nullptr);
}

// Two items whose names share their first 260 bytes share a key, which the
// later keeps: the earlier one's name, given whole, finds nothing rather than
// the later item; the later's, and the key itself, find the later item.
TEST_F(CInterfaceTest, ALongNameNeverReadsAnotherItem) {
  // The shared prefix is 6 + 270 = 276 bytes, longer than the 260 bytes that the two names share
  // as a key.
  const std::string shared = "theme/" + std::string(270, 'x');
  ZipArchivePlan plan;
  plan.entries = {StoredEntry(shared + "_first.png", "FIRST ITEM\n"),
                  DeflatedEntry(shared + "_second.png", "SECOND ITEM\n")};
  const std::string longPath = Native(files.Write("long.zip", LayOutZip(plan).bytes));
  struct Case {
    std::string name;
    int result;
    std::string bytes;
  };
  // The third name is the first 259 bytes of the shared prefix, and it reads the later item.
  const Case cases[] = {
      {shared + "_first.png", TVH_NOT_FOUND, ""},
      {shared + "_second.png", TVH_OK, "SECOND ITEM\n"},
      {shared.substr(0, 259), TVH_OK, "SECOND ITEM\n"},
  };
  // Opened in this order, the rebuild writes long.tvh before the default open, which then loads
  // it.
  for (const unsigned flags : {unsigned{TVH_OPEN_REBUILD_INDEX}, unsigned{TVH_OPEN_DEFAULT}, unsigned{TVH_OPEN_NO_INDEX}}) {
    tvh_package* opened = nullptr;
    ASSERT_EQ(tvh_open(longPath.c_str(), flags, &opened), TVH_OK);
    EXPECT_EQ(tvh_from_index(opened), flags == TVH_OPEN_DEFAULT ? 1 : 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "flags " << flags << ", case " << (&c - cases));
      unsigned char* bytes = nullptr;
      size_t size = 0;
      // Pieces of 5 bytes. On failure bytes stays NULL, and freeing NULL does nothing.
      EXPECT_EQ(tvhtest_read_both_ways(opened, c.name.c_str(), 5, &bytes, &size), c.result);
      if (c.result == TVH_OK) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size), c.bytes);
      }
      tvhtest_free(bytes);
      tvh_item_info info{};
      // Stat must find or miss each name just as the read does.
      EXPECT_EQ(tvh_stat(opened, c.name.c_str(), &info), c.result);
      if (c.result == TVH_OK) {
        EXPECT_EQ(info.size, c.bytes.size());
      }
    }
    tvh_close(opened);
  }
}

TEST_F(CInterfaceTest, TheIndexIsWrittenOnlyWhenAskedAndThenUsed) {
  // SetUp's default open found no index and wrote none.
  EXPECT_EQ(tvh_from_index(package), 0);
  EXPECT_FALSE(std::filesystem::exists(files.Root() / "theme.tvh"));
  tvh_package* rebuilt = nullptr;
  ASSERT_EQ(tvh_open(path.c_str(), TVH_OPEN_REBUILD_INDEX, &rebuilt), TVH_OK);
  tvh_close(rebuilt);
  ASSERT_TRUE(std::filesystem::exists(files.Root() / "theme.tvh"));
  tvh_package* indexed = nullptr;
  ASSERT_EQ(tvh_open(path.c_str(), TVH_OPEN_DEFAULT, &indexed), TVH_OK);
  EXPECT_EQ(tvh_from_index(indexed), 1);
  tvh_package* walked = nullptr;
  ASSERT_EQ(tvh_open(path.c_str(), TVH_OPEN_NO_INDEX, &walked), TVH_OK);
  EXPECT_EQ(tvh_from_index(walked), 0);
  // The loaded index lists the same names, in the same order, as a walk.
  for (size_t i = 0; i < tvh_count(indexed); ++i) EXPECT_STREQ(tvh_name(indexed, i), tvh_name(walked, i));
  tvh_close(indexed);
  tvh_close(walked);
}

// POSIX file names are bytes: a Latin-1 name (not UTF-8) opens, and its
// index is written beside it under the same bytes.
TEST_F(CInterfaceTest, APathThatIsNotUtf8Opens) {
  // Skipped where the path separator is not '/', such as on Windows.
  if (std::filesystem::path::preferred_separator != '/') GTEST_SKIP() << "file names are UTF-16 here";
  const std::string latin1 = Native(files.Write("th\xe9me.zip", LayOutZip(Theme()).bytes));
  tvh_package* opened = nullptr;
  ASSERT_EQ(tvh_open(latin1.c_str(), TVH_OPEN_REBUILD_INDEX, &opened), TVH_OK);
  char buffer[64];
  size_t size = 0;
  ASSERT_EQ(tvh_read(opened, "Theme.ini", buffer, sizeof buffer, &size), TVH_OK);
  EXPECT_EQ(std::string(buffer, size), kIni);
  tvh_close(opened);
  // The index's name comes from the package's own bytes, with the Latin-1 byte kept.
  EXPECT_TRUE(std::filesystem::exists(files.Root() / "th\xe9me.tvh"));
  ASSERT_EQ(tvh_open(latin1.c_str(), TVH_OPEN_DEFAULT, &opened), TVH_OK);
  EXPECT_EQ(tvh_from_index(opened), 1);
  tvh_close(opened);
}

TEST(CInterfaceTexts, EveryResultHasItsOwnTextAndOthersOneForAll) {
  std::set<std::string> texts;
  // Results run from TVH_OK to TVH_INTERNAL_ERROR without gaps.
  for (int result = TVH_OK; result <= TVH_INTERNAL_ERROR; ++result) {
    const char* text = tvh_result_text(result);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text), "unknown result") << result;
    EXPECT_NE(std::string(text).back(), '.') << result;
    texts.insert(text);
  }
  // One distinct text per result. TVH_INTERNAL_ERROR + 1 texts also requires TVH_OK to be 0.
  EXPECT_EQ(texts.size(), static_cast<size_t>(TVH_INTERNAL_ERROR + 1));
  // Every value outside that range, negative or past the last, shares the one text "unknown
  // result".
  for (const int result : {-1, TVH_INTERNAL_ERROR + 1, INT_MIN, INT_MAX}) {
    EXPECT_STREQ(tvh_result_text(result), "unknown result") << result;
  }
  // The library's version string must equal the TVH_EXPECTED_VERSION the test is built with.
  EXPECT_STREQ(tvh_version(), TVH_EXPECTED_VERSION);
}

}  // namespace
}  // namespace morvanelib
