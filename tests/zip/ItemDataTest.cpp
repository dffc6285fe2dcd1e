// An item's data reached from its central header: the central header read
// at a position, the local header checked as the walk checks it, and the
// data decoded and checked against its size and CRC-32, whole or in pieces.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "tests/support/Deflate.h"
#include "tests/support/MemoryRandomAccessFile.h"
#include "tests/support/TestBytes.h"
#include "tests/support/ZipWriter.h"
#include "zip/Inflate.h"
#include "zip/ItemData.h"

namespace morvanelib {
namespace {

using testsupport::Crc32;
using testsupport::DeflatedEntry;
using testsupport::Deflate;
using testsupport::LayOutZip;
using testsupport::MemoryRandomAccessFile;
using testsupport::RandomAccessLog;
using testsupport::StoredEntry;
using testsupport::ZipArchivePlan;
using testsupport::ZipEntryPlan;
using testsupport::Noise;
using testsupport::Text;
using testsupport::ZipLayout;

// Every stage starts at a result it cannot report without being run. ReadFirstItem stops at the
// first stage that is not Ok, so later stages keep these defaults: a refused Check leaves `read`
// at ReadFailed.
struct Outcome {
  ReadResult central = ReadResult::NotFound;
  ReadResult local = ReadResult::NotFound;
  ReadResult check = ReadResult::ReadFailed;
  ReadResult read = ReadResult::ReadFailed;
  std::string bytes;  // what the reads delivered, failed ones aside
};

// Reads the first entry of `plan` as the item reader does: its central
// header, its local header, then its data in pieces of `piece` bytes (0:
// whole, in one call).
Outcome ReadFirstItem(const ZipArchivePlan& plan, size_t piece = 0,
                      std::shared_ptr<RandomAccessLog> log = nullptr) {
  const ZipLayout layout = LayOutZip(plan);
  // Layout offsets count from the archive's start. Every file position adds the stub's length, and
  // so do offsets read from the central header.
  const uint64_t stub = plan.stub.size();
  MemoryRandomAccessFile file(layout.bytes, std::move(log));
  Outcome outcome;
  ItemCentralHeader header;
  outcome.central = ReadItemCentralHeader(file, stub + layout.centralHeaderOffsets[0], header);
  if (outcome.central != ReadResult::Ok) return outcome;
  ItemDataReader data(file, header);
  outcome.local = data.CheckLocalHeader(stub + header.values.localHeaderOffset);
  if (outcome.local != ReadResult::Ok) return outcome;
  outcome.check = data.Check();
  if (outcome.check != ReadResult::Ok) return outcome;
  // With piece 0 the buffer is the item's whole size, so one Read should finish it. The do-while
  // still calls Read once for an empty item, and that call must report Ok.
  std::string buffer(piece == 0 ? data.Size() : piece, '\0');
  do {
    // Preset to nonzero, so a failing Read that leaves it untouched shows up in the check below.
    size_t delivered = 99;
    outcome.read = data.Read(reinterpret_cast<unsigned char*>(buffer.data()), buffer.size(), delivered);
    if (outcome.read != ReadResult::Ok) {
      EXPECT_EQ(delivered, 0u);
      break;
    }
    // Only the delivered prefix counts, because the last piece can be shorter than the buffer. For
    // example, 10,000 bytes in 777-byte pieces end with a piece of 676.
    outcome.bytes.append(buffer, 0, delivered);
  } while (data.Remaining() > 0);
  return outcome;
}

// A second stored item follows the tested one, so the tested item is never the archive's last.
ZipArchivePlan OneEntry(ZipEntryPlan entry) {
  ZipArchivePlan plan;
  plan.entries = {std::move(entry), StoredEntry("after.txt", "the next item")};
  return plan;
}

struct DataCase {
  const char* what;
  ZipEntryPlan entry;
  ReadResult check;
  ReadResult read;
  std::string bytes;
};

// Each case gives the Check result, then the Read result and bytes, which matter only when Check
// is Ok. The headers agree in every case, so the central and local reads succeed.
std::vector<DataCase> DataCases() {
  const std::string text = Text(10'000);
  std::vector<DataCase> cases;
  cases.push_back({"stored", StoredEntry("a.txt", "hello"), ReadResult::Ok, ReadResult::Ok, "hello"});
  cases.push_back({"deflated", DeflatedEntry("a.txt", text), ReadResult::Ok, ReadResult::Ok, text});
  cases.push_back({"empty stored", StoredEntry("a.txt"), ReadResult::Ok, ReadResult::Ok, ""});
  cases.push_back({"empty deflated", DeflatedEntry("a.txt", ""), ReadResult::Ok, ReadResult::Ok, ""});
  {
    ZipEntryPlan e = StoredEntry("a.txt", "hello");
    // Check passes, since the CRC can only be compared once all the data is decoded; the final
    // Read reports Damaged.
    e.crc32 ^= 1;
    cases.push_back({"stored, CRC differs", e, ReadResult::Ok, ReadResult::Damaged, ""});
  }
  {
    ZipEntryPlan e = DeflatedEntry("a.txt", text);
    e.crc32 ^= 0x80000000u;
    cases.push_back({"deflated, CRC differs", e, ReadResult::Ok, ReadResult::Damaged, ""});
  }
  {
    ZipEntryPlan e = StoredEntry("a.txt", "hello");
    e.uncompressedSize = 4;
    // The CRC fits the four-byte size, so only the stored sizes' disagreement (5 compressed, 4
    // uncompressed) makes Check refuse.
    e.crc32 = Crc32("hell");
    cases.push_back({"stored, sizes differ", e, ReadResult::Damaged, ReadResult::ReadFailed, ""});
  }
  {
    ZipEntryPlan e = DeflatedEntry("a.txt", text);
    e.uncompressedSize -= 1;
    // The CRC is fitted to the shorter size, so only the one extra inflated byte reveals the
    // damage.
    e.crc32 = Crc32(text.substr(0, text.size() - 1));
    cases.push_back({"deflated, inflates beyond its size", e, ReadResult::Ok, ReadResult::Damaged, ""});
  }
  {
    ZipEntryPlan e = DeflatedEntry("a.txt", text);
    e.uncompressedSize += 1;
    cases.push_back({"deflated, ends short of its size", e, ReadResult::Ok, ReadResult::Damaged, ""});
  }
  {
    ZipEntryPlan e = DeflatedEntry("a.txt", text);
    e.data.resize(e.data.size() / 2);
    // The compressed size follows the cut, so the headers agree and the decoder runs out of input
    // mid-stream.
    e.compressedSize = static_cast<uint32_t>(e.data.size());
    cases.push_back({"deflated, stream cut short", e, ReadResult::Ok, ReadResult::Damaged, ""});
  }
  {
    ZipEntryPlan e = DeflatedEntry("a.txt", "abc");
    e.data = std::string(40, '\xff');
    // Forty 0xFF bytes stand in place of a deflate stream, with the compressed size matching them,
    // so only decoding fails.
    e.compressedSize = 40;
    cases.push_back({"deflated, no deflate stream", e, ReadResult::Ok, ReadResult::Damaged, ""});
  }
  {
    // Ten bytes cannot inflate to 2 GiB: refused before anything is read.
    ZipEntryPlan e = DeflatedEntry("a.txt", "abc");
    // MostDecodedBytes bounds deflated output at 1032 bytes per compressed byte. A stream of a few
    // bytes therefore cannot give 2 GiB, and Check refuses.
    e.uncompressedSize = 0x80000000u;
    cases.push_back({"deflated, size beyond what the bytes can give", e, ReadResult::Damaged,
                     ReadResult::ReadFailed, ""});
  }
  {
    ZipEntryPlan e = StoredEntry("a.txt", "hello");
    // 256 MiB of stored data cannot lie in this small file, so Check refuses it.
    e.compressedSize = e.uncompressedSize = 0x10000000u;
    cases.push_back({"stored, data beyond the end of the file", e, ReadResult::Damaged, ReadResult::ReadFailed,
                     ""});
  }
  {
    ZipEntryPlan e = DeflatedEntry("a.txt", text);
    // Bit 3 zeroes the CRC and sizes in the local header, so the reader has to go by the central
    // header's values.
    e.flags = 8;
    e.local.crc32 = 0;
    e.local.compressedSize = 0;
    e.local.uncompressedSize = 0;
    cases.push_back({"deflated, sizes after the data (bit 3)", e, ReadResult::Ok, ReadResult::Ok, text});
  }
  {
    // Longer than the read that takes the local header with the data.
    ZipEntryPlan e = DeflatedEntry("a.txt", text);
    // The block is 204 bytes: 4 of header and 200 of data. The data's start comes from the local
    // header's own lengths.
    e.localExtra = testsupport::ExtraBlock(0x6666, std::string(200, 'x'));
    cases.push_back({"local extra field much longer than the central one", e, ReadResult::Ok, ReadResult::Ok,
                     text});
  }
  {
    ZipEntryPlan e = DeflatedEntry("a.txt", text);
    e.data += "trailing bytes inside the compressed size";
    // Bytes after the stream's end but inside the compressed size are ignored, just as
    // InflateWhole ignores them below.
    e.compressedSize = static_cast<uint32_t>(e.data.size());
    cases.push_back({"deflated, bytes after the stream's end", e, ReadResult::Ok, ReadResult::Ok, text});
  }
  return cases;
}

TEST(ItemDataTest, DecodesAndChecksEachKindOfItem) {
  for (const DataCase& c : DataCases()) {
    // Reads happen whole, one byte per Read, and in 777-byte pieces whose last one comes out
    // short.
    for (const size_t piece : {size_t{0}, size_t{1}, size_t{777}}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      const Outcome outcome = ReadFirstItem(OneEntry(c.entry), piece);
      ASSERT_EQ(outcome.central, ReadResult::Ok);
      ASSERT_EQ(outcome.local, ReadResult::Ok);
      EXPECT_EQ(outcome.check, c.check);
      // Read is never attempted after a refused Check, so `read` still holds its default.
      if (c.check != ReadResult::Ok) continue;
      EXPECT_EQ(outcome.read, c.read);
      if (c.read == ReadResult::Ok) {
        EXPECT_EQ(outcome.bytes, c.bytes);
      }
    }
  }
}

TEST(ItemDataTest, AStubBeforeTheArchiveMovesEveryPosition) {
  ZipArchivePlan plan = OneEntry(DeflatedEntry("a.txt", Text(3000)));
  // A thousand noise bytes before the archive shift every file position, while offsets inside the
  // headers stay relative to the archive.
  plan.stub = Noise(1000);
  const Outcome outcome = ReadFirstItem(plan);
  EXPECT_EQ(outcome.read, ReadResult::Ok);
  EXPECT_EQ(outcome.bytes, Text(3000));
}

// Pieces that end just short of the item, then the last byte alone: the
// decoder has used every compressed byte and still holds output and the
// stream's end.
TEST(ItemDataTest, TheLastBytesComeFromWhatTheDecoderHolds) {
  const std::string data = Text(1024);
  const ZipLayout layout = LayOutZip(OneEntry(DeflatedEntry("a.txt", data)));
  MemoryRandomAccessFile file(layout.bytes);
  // The first Read asks for 1, 1000 or 1023 bytes and the second for the rest of the 1024. The two
  // together ask for exactly the item's size.
  for (const size_t first : {size_t{1}, size_t{1000}, size_t{1023}}) {
    SCOPED_TRACE(first);
    ItemCentralHeader header;
    ASSERT_EQ(ReadItemCentralHeader(file, layout.centralHeaderOffsets[0], header), ReadResult::Ok);
    ItemDataReader reader(file, header);
    ASSERT_EQ(reader.CheckLocalHeader(header.values.localHeaderOffset), ReadResult::Ok);
    std::string out(1024, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    size_t delivered = 0;
    ASSERT_EQ(reader.Read(bytes, first, delivered), ReadResult::Ok);
    ASSERT_EQ(reader.Read(bytes + first, 1024 - first, delivered), ReadResult::Ok);
    EXPECT_EQ(out, data);
  }
}

// A failure found at the end: the pieces before it were the item's, the
// last one is refused.
TEST(ItemDataTest, ACrcFailureRefusesTheLastPiece) {
  const std::string text = Text(5000);
  ZipEntryPlan e = DeflatedEntry("a.txt", text);
  e.crc32 ^= 1;
  // Five 1000-byte pieces: the first four deliver 4000 bytes. The fifth, where the CRC over all
  // 5000 bytes is compared, is refused.
  const Outcome outcome = ReadFirstItem(OneEntry(e), 1000);
  EXPECT_EQ(outcome.read, ReadResult::Damaged);
  EXPECT_EQ(outcome.bytes, text.substr(0, 4000));
}

// Items larger than every buffer inside: compressed bytes read in several
// pieces, output in pieces of every size, the whole at once.
TEST(ItemDataTest, LargeItemsComeOutTheSameInAnyPieces) {
  const std::string data = Noise(700'000) + Text(600'000);
  for (const int level : {0, 6}) {
    // Pieces are whole, 4093 bytes, or 300,000 bytes. At 300,000, the 1,300,000 bytes split into
    // four full pieces and a last piece of 100,000.
    for (const size_t piece : {size_t{0}, size_t{4093}, size_t{300'000}}) {
      SCOPED_TRACE("level " + std::to_string(level) + ", pieces of " + std::to_string(piece));
      const Outcome outcome = ReadFirstItem(OneEntry(DeflatedEntry("big.bin", data, level)), piece);
      EXPECT_EQ(outcome.read, ReadResult::Ok);
      // EXPECT_TRUE on == keeps a failure from printing both megabyte-sized strings, as EXPECT_EQ
      // would.
      EXPECT_TRUE(outcome.bytes == data);
    }
  }
  const Outcome stored = ReadFirstItem(OneEntry(StoredEntry("big.bin", data)), 65'536);
  EXPECT_EQ(stored.read, ReadResult::Ok);
  EXPECT_TRUE(stored.bytes == data);
}

// A claimed size far beyond the file: nothing of that size is asked for
// (each read fills a buffer allocated for it), whichever size claims it.
TEST(ItemDataTest, AClaimedSizeAllocatesAndReadsNothingOfIt) {
  const struct {
    const char* what;
    void (*claim)(ZipEntryPlan&);
  } cases[] = {
      {"uncompressed size", [](ZipEntryPlan& e) { e.uncompressedSize = 0xFFFFFFF0u; }},
      {"compressed size", [](ZipEntryPlan& e) { e.compressedSize = 0xFFFFFFF0u; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZipEntryPlan e = DeflatedEntry("a.txt", Text(100));
    c.claim(e);
    // The log keeps the largest single read, which for a 100-byte text item stays well under 1000
    // bytes.
    auto log = std::make_shared<RandomAccessLog>();
    const Outcome outcome = ReadFirstItem(OneEntry(e), 0, log);
    ASSERT_EQ(outcome.local, ReadResult::Ok);
    // Both claims fail Check. The uncompressed claim exceeds what the compressed bytes can inflate
    // to, and the compressed claim runs past the file's end.
    EXPECT_EQ(outcome.check, ReadResult::Damaged);
    EXPECT_LT(log->largestRead.load(), 1000u);
  }
}

struct LocalCase {
  const char* what;
  void (*change)(ZipEntryPlan&);
  ReadResult result;
};

// Each case changes a field of the local header only, leaving the central header as it was.
TEST(ItemDataTest, TheLocalHeaderMustAgreeAsTheWalkRequires) {
  const LocalCase cases[] = {
      {"agrees", [](ZipEntryPlan&) {}, ReadResult::Ok},
      {"signature", [](ZipEntryPlan& e) { e.local.signature = 0x04034B51; }, ReadResult::HeadersDisagree},
      {"method", [](ZipEntryPlan& e) { e.local.method = 0; }, ReadResult::HeadersDisagree},
      {"name length", [](ZipEntryPlan& e) { e.local.name = "b.txt!"; }, ReadResult::HeadersDisagree},
      {"CRC", [](ZipEntryPlan& e) { e.local.crc32 = 1; }, ReadResult::HeadersDisagree},
      {"compressed size", [](ZipEntryPlan& e) { e.local.compressedSize = 1; }, ReadResult::HeadersDisagree},
      {"uncompressed size", [](ZipEntryPlan& e) { e.local.uncompressedSize = 1; }, ReadResult::HeadersDisagree},
      {"sizes after the data, zero here",
       [](ZipEntryPlan& e) {
         e.local.flags = 8;
         e.local.crc32 = e.local.compressedSize = e.local.uncompressedSize = 0;
       },
       ReadResult::Ok},
      {"sizes after the data, name length differs",
       [](ZipEntryPlan& e) {
         e.local.flags = 8;
         // Bit 3 excuses only the CRC and sizes; the name length must still match.
         e.local.nameLength = 4;
       },
       ReadResult::HeadersDisagree},
      {"cut by the end of the file", [](ZipEntryPlan& e) { e.localHeaderOffset = 0x7FFFFFF0; }, ReadResult::HeadersDisagree},
  };
  for (const LocalCase& c : cases) {
    SCOPED_TRACE(c.what);
    ZipEntryPlan e = DeflatedEntry("a.txt", Text(500));
    c.change(e);
    const Outcome outcome = ReadFirstItem(OneEntry(e));
    ASSERT_EQ(outcome.central, ReadResult::Ok);
    EXPECT_EQ(outcome.local, c.result);
  }
}

TEST(ItemDataTest, CentralHeaderNamesAreReadAsTheWalkReadsThem) {
  ZipArchivePlan plan;
  plan.entries = {StoredEntry(std::string(300, 'n')), StoredEntry(std::string(259, 'm'))};
  const ZipLayout layout = LayOutZip(plan);
  MemoryRandomAccessFile file(layout.bytes);
  ItemCentralHeader header;
  ASSERT_EQ(ReadItemCentralHeader(file, layout.centralHeaderOffsets[0], header), ReadResult::Ok);
  // The stored length keeps all 300 bytes, while the name buffer holds only its first
  // kItemNameSize (260) with no terminator, hence the 260-byte comparison.
  EXPECT_EQ(header.info.nameLength, 300u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.name), kItemNameSize), std::string(260, 'n'));
  ASSERT_EQ(ReadItemCentralHeader(file, layout.centralHeaderOffsets[1], header), ReadResult::Ok);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.name)), std::string(259, 'm'));
  // There is no stub here, so the offset read from the header equals the layout's own.
  EXPECT_EQ(header.values.localHeaderOffset, layout.localHeaderOffsets[1]);

  // No central header there, or one cut by the end of the file.
  EXPECT_EQ(ReadItemCentralHeader(file, layout.centralHeaderOffsets[0] + 1, header), ReadResult::Stale);
  // Ten bytes before the end are too few for the 46-byte fixed part of a central header.
  EXPECT_EQ(ReadItemCentralHeader(file, layout.bytes.size() - 10, header), ReadResult::Stale);
  // The file is cut 100 bytes into the 259-byte name, so that header's name runs past the shorter
  // file.
  const std::string cut = layout.bytes.substr(0, layout.centralHeaderOffsets[1] + 46 + 100);
  EXPECT_EQ(ReadItemCentralHeader(MemoryRandomAccessFile(cut), layout.centralHeaderOffsets[1], header),
            ReadResult::Stale);
}

TEST(ItemDataTest, FailedReadsAreReadFailures) {
  const ZipArchivePlan plan = OneEntry(DeflatedEntry("a.bin", Noise(150'000), 1));
  const ZipLayout layout = LayOutZip(plan);
  // Data starts after the local header's 30 fixed bytes and the 5-byte name "a.bin"; no local
  // extra field is counted.
  const uint64_t dataStart = layout.localHeaderOffsets[0] + 30 + 5;
  struct Case {
    const char* what;
    uint64_t from;
    uint64_t to;
  };
  // The failing byte is one of three: in the central header, at the file's first byte where the
  // local header begins, or 70,000 bytes into the compressed data.
  for (const Case c : {Case{"central header", layout.centralHeaderOffsets[0], layout.centralHeaderOffsets[0] + 1},
                       Case{"local header", 0, 1}, Case{"data", dataStart + 70'000, dataStart + 70'001}}) {
    SCOPED_TRACE(c.what);
    auto log = std::make_shared<RandomAccessLog>();
    log->failFrom = c.from;
    log->failTo = c.to;
    for (const size_t piece : {size_t{0}, size_t{1000}}) {
      const Outcome outcome = ReadFirstItem(plan, piece, log);
      // The failure can surface at whichever stage first reads the failing byte, so a ReadFailed
      // from any stage passes.
      const bool failed = outcome.central == ReadResult::ReadFailed || outcome.local == ReadResult::ReadFailed ||
                          outcome.read == ReadResult::ReadFailed;
      EXPECT_TRUE(failed) << static_cast<int>(outcome.central) << " " << static_cast<int>(outcome.local);
    }
  }
}

TEST(ItemDataTest, MostDecodedBytesBoundsEachMethod) {
  // Stored data decodes to exactly its own size (1000 from 1000), and deflated data to at most
  // 1032 times it (1,032,000).
  EXPECT_EQ(MostDecodedBytes(0, 1000), 1000u);
  EXPECT_EQ(MostDecodedBytes(8, 1000), 1'032'000u);
  EXPECT_EQ(MostDecodedBytes(12, 1000), 0u);
  // 0xFFFFFFFF times 1032 needs more than 32 bits, so the bound is compared as a 64-bit value.
  EXPECT_EQ(MostDecodedBytes(8, 0xFFFFFFFFu), 0xFFFFFFFFull * 1032);
}

// A stream of 258-byte matches comes close to the bound.
TEST(ItemDataTest, TheDeflateBoundHoldsForTheDensestStream) {
  // Ten million zeros at level 9 make the stream; the two checks keep the bound true and within a
  // factor of two of the real size.
  const std::string zeros(10'000'000, '\0');
  const std::string stream = Deflate(zeros, 9);
  EXPECT_LE(zeros.size(), MostDecodedBytes(8, stream.size()));
  EXPECT_GT(zeros.size(), MostDecodedBytes(8, stream.size()) / 2);
}

TEST(InflateTest, WholeStreamsMustEndExactlyAtTheirSize) {
  const std::string text = Text(50'000);
  std::string stream = Deflate(text);
  // The buffer is one byte longer than the text, so the size+1 call has room to write.
  std::string out(text.size() + 1, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const auto* in = reinterpret_cast<const unsigned char*>(stream.data());
  // InflateWhole succeeds only when the stream ends exactly at the output size. One byte less or
  // more of output, or one byte less of input, fails.
  EXPECT_TRUE(InflateWhole(in, stream.size(), o, text.size()));
  EXPECT_EQ(out.substr(0, text.size()), text);
  EXPECT_FALSE(InflateWhole(in, stream.size(), o, text.size() - 1));
  EXPECT_FALSE(InflateWhole(in, stream.size(), o, text.size() + 1));
  EXPECT_FALSE(InflateWhole(in, stream.size() - 1, o, text.size()));
  stream += "after";
  EXPECT_TRUE(InflateWhole(reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), o, text.size()));
  const std::string empty = Deflate("");
  EXPECT_TRUE(InflateWhole(reinterpret_cast<const unsigned char*>(empty.data()), empty.size(), o, 0));
}

TEST(InflateTest, Crc32MatchesTheZipChecksumInAnyPieces) {
  const std::string data = Noise(100'000);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  EXPECT_EQ(UpdateCrc32(0, bytes, data.size()), Crc32(data));
  uint32_t crc = 0;
  // Chaining from 0 over 999-byte pieces, the last of 100 bytes (100,000 = 100 × 999 + 100), gives
  // the one-shot value.
  for (size_t at = 0; at < data.size(); at += 999) crc = UpdateCrc32(crc, bytes + at, std::min<size_t>(999, data.size() - at));
  EXPECT_EQ(crc, Crc32(data));
  EXPECT_EQ(UpdateCrc32(0x12345678, nullptr, 0), 0x12345678u);
  // 0xCBF43926 is the standard CRC-32 check value for "123456789".
  EXPECT_EQ(UpdateCrc32(0, reinterpret_cast<const unsigned char*>("123456789"), 9), 0xCBF43926u);
}

}  // namespace
}  // namespace morvanelib
