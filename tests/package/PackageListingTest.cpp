// Package::ListArchive against the archive API and the walk that makes the
// index, on archives whose entries go wrong in each way an entry can: with
// the local headers it gives each item exactly as the archive API's record
// does and leaves out exactly what the index leaves out; without them it
// reads nothing but the directory; a failed read is ReadFailed, never an
// item left out. Package::OpenToList reads the end record alone and walks
// on first need; OpenStream(item) reads every listed entry with a named
// read's checks.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tvhmaker/Package.h"
#include "package/PackageState.h"
#include "index/ZipWalk.h"
#include "platform/Text.h"
#include "tests/package/StreamReads.h"
#include "tests/support/Deflate.h"
#include "tests/support/MemoryInputFile.h"
#include "tests/support/MemoryRandomAccessFile.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ZipWriter.h"
#include "zip/ItemConversion.h"

namespace morvanelib {
namespace {

using testsupport::DeflatedEntry;
using testsupport::DosTimeDate;
using testsupport::LayOutZip;
using testsupport::MemoryRandomAccessFile;
using testsupport::RandomAccessLog;
using testsupport::StoredEntry;
using testsupport::UtBlock;
using testsupport::ZipArchivePlan;
using testsupport::ZipLayout;
using Problem = ArchiveItemProblem;

constexpr uint32_t kUnixTime = 1589718604;  // 2020-05-17T12:30:04Z
constexpr int64_t kTicksAt1970 = 116444736000000000;
// Converts Unix seconds to the ticks that FileTime::Ticks reports: ten million to a second, offset
// by kTicksAt1970. So Ticks(0) is kTicksAt1970 and Ticks(1) is 10000000 more. The value is widened
// to int64 before the multiply, so the product cannot overflow 32 bits.
constexpr int64_t Ticks(uint32_t unixTime) { return (int64_t{unixTime} * 10000000) + kTicksAt1970; }

// One entry of each kind, what the walk makes of it, and what opening it
// by its listing gives.
struct Case {
  // Label passed to SCOPED_TRACE, so a failing check names its case.
  const char* what;
  testsupport::ZipEntryPlan entry;
  // The problem the walk gives this entry when local headers are read.
  Problem problem;
  // What OpenStream returns for this entry when it is opened by its listing.
  PackageResult opened = PackageResult::Ok;
};

// Builds the cases in a fixed order. Several tests address cases by position (0, 1, 2, 8, 9, 10,
// 12), so inserting or reordering cases moves those checks onto other entries. Each call builds
// the plans anew, so CaseArchive and a test's own copy agree entry for entry.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  const auto add = [&](const char* what, testsupport::ZipEntryPlan entry, Problem problem = Problem::None,
                       PackageResult opened = PackageResult::Ok) {
    // Every case gets the same DOS time, so expectations built with DosTicks from the plan match
    // the archive. The undated case bypasses add to escape this.
    entry.dosTimeDate = DosTimeDate(2019, 3, 4, 5, 6, 8);
    cases.push_back({what, std::move(entry), problem, opened});
  };
  auto timed = StoredEntry("Theme.ini", "[theme]\n");
  // Flag 7 with three times. The first test checks them as modification, then access at +1, then
  // creation at +2.
  timed.localExtra = UtBlock(7, {kUnixTime, kUnixTime + 1, kUnixTime + 2});
  add("local UT block with all three times", timed);
  auto unix = DeflatedEntry("Images/Back.png", std::string(3000, 'b'));
  // Host byte 3 in version made by puts a Unix mode in the upper 16 bits of the external
  // attributes. The first test pins the attributes this gives.
  unix.versionMadeBy = 3 << 8;
  unix.externalAttributes = 0100444u << 16;  // read-only file
  unix.localExtra = UtBlock(1, {kUnixTime});
  unix.centralExtra = UtBlock(1, {1});  // the archive API reads the local block only
  add("Unix host, modification time only", unix);
  // The stored name keeps the drive and the parent step. Only the converted name loses them,
  // leaving Drive.txt.
  add("drive and parent steps", StoredEntry("C:\\dir\\..\\Drive.txt", "d"));
  auto crc = StoredEntry("BadCrc.txt", "c");
  // Only the local CRC is wrong, so a listing from the directory alone finds nothing amiss and
  // indexes this entry.
  crc.local.crc32 = 1;
  add("local CRC differs", crc, Problem::LocalHeaderDisagrees, PackageResult::Damaged);
  auto signature = StoredEntry("BadSignature.txt", "s");
  signature.local.signature = 0x08074B50;
  add("no local header signature", signature, Problem::LocalHeaderDisagrees, PackageResult::Damaged);
  auto nameLength = StoredEntry("NameLength.txt", "n");
  nameLength.local.name = "NameLength.tx";
  add("local name length differs", nameLength, Problem::LocalHeaderDisagrees, PackageResult::Damaged);
  auto method = StoredEntry("Bzip2.bin", "z");
  // A method other than stored or deflated. The walk refuses it at the local header check, and
  // opening reports UnsupportedMethod rather than Damaged.
  method.method = 12;
  add("neither stored nor deflated", method, Problem::LocalHeaderDisagrees, PackageResult::UnsupportedMethod);
  auto descriptor = StoredEntry("Streamed.txt", "streamed");
  // Bit 3 of the flags with zero CRC and sizes in the local header. The real values are in the
  // central header, and the walk must not count the zeros as disagreement, since the expected
  // problem is None.
  descriptor.flags = 8;
  descriptor.local.crc32 = descriptor.local.compressedSize = descriptor.local.uncompressedSize = 0;
  add("sizes in a data descriptor", descriptor);
  // Five plus 300 name bytes. The converted name is cut to 259 units.
  add("a name past 260 bytes", StoredEntry("Long/" + std::string(300, 'x'), "l"));
  auto latin1 = StoredEntry("caf\xE9.txt", "e");
  latin1.localExtra = UtBlock(3, {kUnixTime}, 13);  // states more than it holds
  add("not UTF-8, a UT block cut short", latin1);
  // The explicit length 7 keeps the embedded NUL. The converted name stops at it, giving a.
  add("a NUL in the name", StoredEntry(std::string("a\0b.txt", 7), "0"));
  auto directory = StoredEntry("Images/");
  directory.externalAttributes = 0x10;
  add("a directory", directory);
  auto undated = StoredEntry("Undated.txt", "u");
  // Pushed without add so the shared DOS time is not applied, then zeroed. A zero DOS time/date
  // gives a modified time of 0.
  cases.push_back({"no calendar time", undated, Problem::None});
  cases.back().entry.dosTimeDate = 0;
  auto encrypted = StoredEntry("Secret.txt", "x");
  // Bit 0 of the flags marks the entry encrypted. It is listed and indexed like any other; only
  // opening it reports Encrypted.
  encrypted.flags = 1;
  add("encrypted", encrypted, Problem::None, PackageResult::Encrypted);
  auto zip64 = DeflatedEntry("Zip64.txt", std::string(500, 'z'));
  zip64.zip64 = true;
  add("sizes and offset in Zip64 blocks", zip64);
  auto streamed64 = StoredEntry("Streamed64.txt", "streamed");
  streamed64.zip64 = true;
  streamed64.flags = 8;
  // Only the local CRC is zeroed. With zip64 set, the sizes travel in Zip64 blocks, and the item
  // still lists with no problem.
  streamed64.local.crc32 = 0;
  add("Zip64 sizes of a streamed item", streamed64);
  // The central block holds the sizes but not the offset its header marks.
  auto cutBlock = StoredEntry("CutZip64.txt", "c");
  // 0xFFFFFFFF in the central sizes and offset says each is in the Zip64 block. The block holds
  // only two values, so the offset it promises is missing. The wide sizes of 1 are what the item
  // must report as its compressed size.
  cutBlock.uncompressedSize = cutBlock.compressedSize = 0xFFFFFFFF;
  cutBlock.local.uncompressedSize = cutBlock.local.compressedSize = 1;
  cutBlock.localHeaderOffset = 0xFFFFFFFF;
  cutBlock.centralExtra = testsupport::Zip64Block({1, 1});
  cutBlock.wideCompressedSize = cutBlock.wideUncompressedSize = 1;
  add("a Zip64 block without the offset it marks", cutBlock, Problem::Zip64FieldMissing, PackageResult::Damaged);
  // Last: its extra field runs past the end of the file.
  auto cut = StoredEntry("CutExtra.txt", "x");
  // From the last local header, an extra length of 0xFFFF reaches past the end of the file, so
  // reading it fails. For this case alone the archive API answers ZIPRC_READFILE instead of
  // ZIPRC_BADARCHIVE.
  cut.local.extraLength = 0xFFFF;
  add("local extra field past the end of the file", cut, Problem::LocalExtraCutShort, PackageResult::Damaged);
  return cases;
}

ZipLayout CaseArchive() {
  ZipArchivePlan plan;
  // The stub shifts every entry by its length. Central header offsets are therefore checked
  // against the positions the layout records, never assumed to start at zero.
  plan.stub = "MZ a program stub before the archive";
  for (const Case& c : Cases()) plan.entries.push_back(c.entry);
  return LayOutZip(plan);
}

// An item as one comparable line.
std::string Line(const ArchiveItem& item) {
  // Joins every field into one string, so two items compare with a single EXPECT_EQ whose failure
  // shows all fields. The problem prints as its number. The name is converted to WTF-8, so
  // unpaired UTF-16 units still print.
  return std::to_string(item.position) + (item.indexed ? " indexed " : " left out ") +
         std::to_string(static_cast<int>(item.problem)) + " [" + item.storedName + "] [" +
         platform::Utf16ToWtf8(item.name) + "] " + std::to_string(item.size) + "/" +
         std::to_string(item.compressedSize) + " crc " + std::to_string(item.crc32) + " method " +
         std::to_string(item.method) + " flags " + std::to_string(item.flags) + " attributes " +
         std::to_string(item.attributes) + " times " + std::to_string(item.modified) + " " +
         std::to_string(item.accessed) + " " + std::to_string(item.created) + " central " +
         std::to_string(item.centralHeaderOffset);
}

// Collects every item delivered; the visitor always returns true, so the listing never stops
// early. The result is checked with EXPECT, because ASSERT cannot return from a function that
// returns a value. The caller gets whatever items arrived either way.
std::vector<ArchiveItem> List(const Package& package, bool localHeaders, PackageResult expected = PackageResult::Ok) {
  std::vector<ArchiveItem> items;
  EXPECT_EQ(package.ListArchive(
                [&](const ArchiveItem& item) {
                  items.push_back(item);
                  return true;
                },
                localHeaders),
            expected);
  return items;
}

int64_t DosTicks(uint32_t dosTimeDate) {
  platform::FileTime accessed;
  platform::FileTime created;
  platform::FileTime modified;
  // No extra field is passed, so only the DOS time/date feeds the conversion. With no UT block,
  // the listing tests expect all three times to equal this modified value.
  ConvertItemTimes(dosTimeDate, nullptr, 0, accessed, created, modified);
  return static_cast<int64_t>(modified.Ticks());
}

TEST(PackageListingTest, WithLocalHeadersEachItemIsTheArchiveApisRecord) {
  const ZipLayout layout = CaseArchive();
  const std::vector<Case> cases = Cases();
  Package package;
  // IndexPolicy::Ignore makes the package walk the archive instead of loading a saved index.
  ASSERT_EQ(Package::OpenMemory(layout.bytes.data(), layout.bytes.size(), IndexPolicy::Ignore, package),
            PackageResult::Ok);
  ASSERT_EQ(package.ArchiveEntryCount(), cases.size());
  const std::vector<ArchiveItem> items = List(package, true);
  ASSERT_EQ(items.size(), cases.size());

  // The archive API is opened on the same bytes, so each listed item can be compared by position
  // with that API's record.
  ZipHandle* handle = OpenZipArchiveOnFile(testsupport::MemoryFile(layout.bytes));
  ASSERT_NE(handle, nullptr);
  for (size_t i = 0; i < cases.size(); ++i) {
    const ArchiveItem& item = items[i];
    const testsupport::ZipEntryPlan& plan = cases[i].entry;
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(item.position, i);
    EXPECT_EQ(item.problem, cases[i].problem);
    EXPECT_EQ(item.storedName, plan.name);
    EXPECT_EQ(item.centralHeaderOffset, layout.centralHeaderOffsets[i]);
    EXPECT_EQ(item.crc32, plan.crc32);
    EXPECT_EQ(item.method, plan.method);
    EXPECT_EQ(item.flags, plan.flags);
    // When the plan sets a Zip64 wide size, it takes precedence over the 32-bit field.
    EXPECT_EQ(item.compressedSize, plan.wideCompressedSize.value_or(plan.compressedSize));

    ZIPITEMINFO record{};
    const uint32_t result = GetZipArchiveItem(handle, static_cast<int32_t>(i), &record);
    // An item is indexed exactly when the archive API accepts its entry.
    EXPECT_EQ(item.indexed, result == ZIPRC_OK);
    if (result != ZIPRC_OK) {
      // Only the cut-short local extra fails as a read; every other refused entry is a bad
      // archive.
      EXPECT_EQ(result, item.problem == Problem::LocalExtraCutShort ? ZIPRC_READFILE : ZIPRC_BADARCHIVE);
      continue;
    }
    EXPECT_EQ(record.index, static_cast<int32_t>(item.position));
    // record.name is a fixed-size buffer; only the units before its first NUL form the name.
    EXPECT_EQ(item.name, std::u16string(record.name, platform::UnitsBeforeNul(record.name, kItemNameSize)));
    EXPECT_EQ(item.attributes, record.attributes);
    EXPECT_EQ(item.modified, static_cast<int64_t>(record.modificationTime.Ticks()));
    EXPECT_EQ(item.accessed, static_cast<int64_t>(record.accessTime.Ticks()));
    EXPECT_EQ(item.created, static_cast<int64_t>(record.creationTime.Ticks()));
    // The record holds 32-bit signed sizes, so the item's sizes are narrowed the same way before
    // comparing.
    EXPECT_EQ(static_cast<int32_t>(item.size), record.uncompressedSize);
    EXPECT_EQ(static_cast<int32_t>(item.compressedSize), record.compressedSize);
    // After GetZipArchiveItem, the handle's current entry is the one just read, so its header
    // offset must be the item's.
    EXPECT_EQ(item.centralHeaderOffset, handle->CurrentEntryHeaderOffset());
  }
  CloseZipArchive(handle);

  // The cases say what they are about.
  EXPECT_EQ(items[0].accessed, Ticks(kUnixTime + 1));
  EXPECT_EQ(items[0].created, Ticks(kUnixTime + 2));
  // Case 1 takes its modification time from the local block, not from the central block's value 1.
  // Its access time falls back to the DOS time, because the block held only one time.
  EXPECT_EQ(items[1].modified, Ticks(kUnixTime));
  EXPECT_EQ(items[1].accessed, DosTicks(cases[1].entry.dosTimeDate));
  EXPECT_EQ(items[1].attributes, 0x21u);
  EXPECT_EQ(items[2].name, u"Drive.txt");
  // The five-plus-300-byte name ends as 259 units.
  EXPECT_EQ(items[8].name.size(), 259u);
  // The lone 0xE9 byte is not UTF-8 and becomes a single U+FFFD.
  EXPECT_EQ(items[9].name, u"caf\uFFFD.txt");
  // A UT block that states more than it holds still yields the modification time it does hold.
  EXPECT_EQ(items[9].modified, Ticks(kUnixTime));
  EXPECT_EQ(items[9].accessed, DosTicks(cases[9].entry.dosTimeDate));
  EXPECT_EQ(items[10].name, u"a");
  EXPECT_EQ(items[12].modified, 0);
}

TEST(PackageListingTest, TheIndexedItemsAreTheWalksEntries) {
  const ZipLayout layout = CaseArchive();
  Package package;
  ASSERT_EQ(Package::OpenMemory(layout.bytes.data(), layout.bytes.size(), IndexPolicy::Ignore, package),
            PackageResult::Ok);
  // Keys are ASCII-lowercased like the walk's. Names that differ only in case share a key, and the
  // later item overwrites the earlier one.
  platform::NameMap<ZIPENTRYSMALL> listed;
  for (const ArchiveItem& item : List(package, true)) {
    if (!item.indexed) continue;
    std::u16string key = item.name;
    platform::AsciiLowerCase(key);
    listed[key] =
        ZIPENTRYSMALL{static_cast<int32_t>(item.position), static_cast<int32_t>(item.size), static_cast<uint32_t>(item.centralHeaderOffset)};
  }
  ZipHandle* handle = OpenZipArchiveOnFile(testsupport::MemoryFile(layout.bytes));
  ASSERT_NE(handle, nullptr);
  platform::NameMap<ZIPENTRYSMALL> walked;
  // The walk gets the entry count the package found and fills its own map from the same bytes.
  ASSERT_TRUE(WalkZipEntries(*handle, static_cast<int32_t>(package.ArchiveEntryCount()), walked));
  CloseZipArchive(handle);
  ASSERT_EQ(listed.Count(), walked.Count());
  ASSERT_EQ(package.Count(), walked.Count());
  // Both maps are stepped through by position, so this relies on them ordering the same keys the
  // same way.
  for (size_t i = 0; i < walked.Count(); ++i) {
    const auto& a = *(listed.begin() + static_cast<std::ptrdiff_t>(i));
    const auto& b = *(walked.begin() + static_cast<std::ptrdiff_t>(i));
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(a.value.index, b.value.index);
    EXPECT_EQ(a.value.uncompressedSize, b.value.uncompressedSize);
    EXPECT_EQ(a.value.centralHeaderOffset, b.value.centralHeaderOffset);
  }
}

TEST(PackageListingTest, WithoutLocalHeadersOnlyTheDirectoryIsRead) {
  const ZipLayout layout = CaseArchive();
  const std::vector<Case> cases = Cases();
  // The directory ends where the end record begins, so the directory size taken from the end
  // record's position gives the directory's start.
  const uint64_t directoryStart = layout.endRecordPosition - layout.directorySize;
  // Below, the failing range stops at the directory's start. Everything the end-record search
  // reads back from the end of the file must therefore lie at or past that point. This checks that
  // the case archive's directory is large enough for that.
  ASSERT_GT(layout.directorySize + 22u, 1028u) << "the end record search must stay inside the directory";
  auto log = std::make_shared<RandomAccessLog>();
  std::shared_ptr<const detail::PackageState> state;
  OpenProblem problem;
  ASSERT_EQ(detail::PackageState::Open(std::make_shared<MemoryRandomAccessFile>(layout.bytes, log), nullptr,
                                       IndexPolicy::Ignore, state, problem),
            PackageResult::Ok);
  // Lists through PackageState directly so that ListingReads can choose local headers and
  // comments. The vector is cleared on each call, so results from two runs never mix.
  const auto list = [&](bool localHeaders, std::vector<ArchiveItem>& items) {
    items.clear();
    return state->List(
        [&](const ArchiveItem& item) {
          items.push_back(item);
          return true;
        },
        morvanelib::detail::ListingReads{localHeaders, /*comments=*/true});
  };
  std::vector<ArchiveItem> withLocal;
  // The baseline with local headers is taken while every read still succeeds.
  ASSERT_EQ(list(true, withLocal), PackageResult::Ok);

  // Every read before the directory fails from now on.
  log->failFrom = 0;
  log->failTo = directoryStart;
  std::vector<ArchiveItem> items;
  // With local headers, the listing must read bytes before the directory. It fails as a whole
  // rather than leaving items out.
  ASSERT_EQ(list(true, items), PackageResult::ReadFailed);
  ASSERT_EQ(list(false, items), PackageResult::Ok);
  ASSERT_EQ(items.size(), cases.size());
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ArchiveItem expected = withLocal[i];
    // What the central header says of itself still counts.
    const bool centralProblem = expected.problem == Problem::Zip64FieldMissing;
    expected.indexed = !centralProblem;
    expected.problem = centralProblem ? expected.problem : Problem::None;
    expected.modified = expected.accessed = expected.created = DosTicks(cases[i].entry.dosTimeDate);
    EXPECT_EQ(Line(items[i]), Line(expected));
  }
}

TEST(PackageListingTest, EntriesTheDirectoryReaderCannotReach) {
  ZipArchivePlan plan;
  for (int i = 0; i < 4; ++i) plan.entries.push_back(StoredEntry("Item" + std::to_string(i), "x"));
  // Its name runs past the end of the file, and the next header is looked
  // for past it: the walk can go no further.
  plan.entries[1].centralNameLength = 0xFFFF;
  const std::string bytes = testsupport::BuildZip(plan);
  Package package;
  ASSERT_EQ(Package::OpenMemory(bytes.data(), bytes.size(), IndexPolicy::Ignore, package), PackageResult::Ok);
  // The listing ends with the first entry it cannot reach.
  const std::vector<ArchiveItem> items = List(package, true);
  // Entries 0 and 1 and the unreachable entry 2 are delivered; entry 3 never is.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0].indexed);
  EXPECT_EQ(items[1].problem, Problem::NameCutShort);
  // Only the first five bytes are checked; the stored name keeps what could be read of the cut
  // name.
  EXPECT_EQ(items[1].storedName.substr(0, 5), "Item1");
  EXPECT_EQ(items[2].problem, Problem::CentralHeaderUnreadable);
  // The entry whose header could not be read carries no name and offset 0.
  EXPECT_EQ(items[2].storedName, "");
  EXPECT_EQ(items[2].centralHeaderOffset, 0u);
  ZipHandle* handle = OpenZipArchiveOnFile(testsupport::MemoryFile(bytes));
  ASSERT_NE(handle, nullptr);
  for (int32_t i = 0; i < 4; ++i) {
    ZIPITEMINFO record{};
    // The archive API agrees on the first three entries. It also refuses the fourth, which the
    // listing never delivered.
    EXPECT_EQ(GetZipArchiveItem(handle, i, &record) == ZIPRC_OK, i < 3 && items[static_cast<size_t>(i)].indexed) << i;
  }
  CloseZipArchive(handle);
  // A cut-short name is a central-header problem, so it shows even when local headers are not
  // read.
  EXPECT_EQ(List(package, false).at(1).problem, Problem::NameCutShort);
}

TEST(PackageListingTest, AFailedReadAnywhereFailsTheListing) {
  ZipArchivePlan plan;
  for (int i = 0; i < 40; ++i) {
    plan.entries.push_back(StoredEntry("dir/item" + std::to_string(i) + ".txt", std::string(i * 37, 'x')));
    // Each entry gets its own local UT time, so the Line strings differ in their times as well as
    // in names and sizes.
    plan.entries.back().localExtra = UtBlock(1, {kUnixTime + static_cast<uint32_t>(i)});
  }
  plan.entries[7].local.crc32 = 1;  // left out, as always
  const std::string bytes = testsupport::BuildZip(plan);
  for (const bool localHeaders : {true, false}) {
    auto log = std::make_shared<RandomAccessLog>();
    std::shared_ptr<const detail::PackageState> state;
    OpenProblem problem;
    ASSERT_EQ(detail::PackageState::Open(std::make_shared<MemoryRandomAccessFile>(bytes, log), nullptr,
                                         IndexPolicy::Ignore, state, problem),
              PackageResult::Ok);
    std::vector<std::string> clean;
    ASSERT_EQ(state->List(
                  [&](const ArchiveItem& item) {
                    clean.push_back(Line(item));
                    return true;
                  },
                  morvanelib::detail::ListingReads{localHeaders, /*comments=*/true}),
              PackageResult::Ok);
    ASSERT_EQ(clean.size(), 40u);

    int failed = 0;
    // Reads touching one byte at a time fail, every 31st byte in turn. Each run must either fail
    // with ReadFailed or succeed with the full list.
    for (uint64_t at = 0; at < bytes.size(); at += 31) {
      SCOPED_TRACE("local headers " + std::to_string(localHeaders) + ", reads touching byte " + std::to_string(at));
      log->failFrom = at;
      log->failTo = at + 1;
      std::vector<std::string> lines;
      const PackageResult result = state->List(
          [&](const ArchiveItem& item) {
            lines.push_back(Line(item));
            return true;
          },
          morvanelib::detail::ListingReads{localHeaders, /*comments=*/true});
      // UINT64_MAX at both ends leaves no byte failing.
      log->failFrom = log->failTo = UINT64_MAX;
      ASSERT_LE(lines.size(), clean.size());
      // What was delivered before the failure is the archive's.
      EXPECT_EQ(lines,
                std::vector<std::string>(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(lines.size())));
      if (result == PackageResult::ReadFailed) {
        ++failed;
      } else {
        EXPECT_EQ(result, PackageResult::Ok);
        EXPECT_EQ(lines.size(), clean.size());
      }
    }
    // At least one sampled byte must fall where the listing reads, or the loop proved nothing in
    // this mode.
    EXPECT_GT(failed, 0);
  }
}

TEST(PackageListingTest, VisitsEndEarlyAndFailuresPassThrough) {
  const ZipLayout layout = CaseArchive();
  Package package;
  int visits = 0;
  // An unopened package refuses before calling the visitor. The later count of exactly two visits
  // relies on that.
  EXPECT_EQ(package.ListArchive([&](const ArchiveItem&) {
    ++visits;
    return true;
  }),
            PackageResult::InvalidArgument);
  EXPECT_EQ(package.ArchiveEntryCount(), 0u);
  ASSERT_EQ(Package::OpenMemory(layout.bytes.data(), layout.bytes.size(), IndexPolicy::Ignore, package),
            PackageResult::Ok);
  // An empty std::function is refused too, even on an open package.
  EXPECT_EQ(package.ListArchive({}), PackageResult::InvalidArgument);
  // Returning false on the second visit stops the listing, and stopping early still counts as Ok.
  EXPECT_EQ(package.ListArchive([&](const ArchiveItem&) { return ++visits < 2; }), PackageResult::Ok);
  EXPECT_EQ(visits, 2);
  // The listing does not catch exceptions thrown by the visitor; they reach the caller.
  EXPECT_THROW(package.ListArchive([](const ArchiveItem&) -> bool { throw std::bad_alloc(); }), std::bad_alloc);
}

using testsupport::ReadAll;

TEST(PackageListingTest, EveryListedEntryOpensByItsListingWithANamedReadsChecks) {
  const ZipLayout layout = CaseArchive();
  const std::vector<Case> cases = Cases();
  Package package;
  ASSERT_EQ(Package::OpenMemory(layout.bytes.data(), layout.bytes.size(), IndexPolicy::Ignore, package),
            PackageResult::Ok);
  // One set of read windows serves every item opened in the pass with local headers.
  ReadWindows windows;
  for (const bool localHeaders : {true, false}) {
    const std::vector<ArchiveItem> items = List(package, localHeaders);
    ASSERT_EQ(items.size(), cases.size());
    for (size_t i = 0; i < items.size(); ++i) {
      SCOPED_TRACE(cases[i].what);
      ItemStream stream;
      // Through read windows on one pass, straight on the other.
      ASSERT_EQ(package.OpenStream(items[i], stream, localHeaders ? &windows : nullptr), cases[i].opened);
      if (cases[i].opened != PackageResult::Ok) {
        EXPECT_FALSE(stream.IsOpen());
        continue;
      }
      std::string bytes;
      ASSERT_EQ(ReadAll(stream, bytes), PackageResult::Ok);
      // A full read must give exactly the listed size and CRC.
      EXPECT_EQ(bytes.size(), items[i].size);
      EXPECT_EQ(testsupport::Crc32(bytes), items[i].crc32);
    }
  }
}

TEST(PackageListingTest, ReadWindowsServeEntriesThatFollowOneAnother) {
  ZipArchivePlan plan;
  for (int i = 0; i < 200; ++i) {
    // Odd positions are deflated: 300 + i copies of a letter cycling from 'a'. Even positions are
    // stored: i copies of 'z'. So position 3 holds 303 copies of 'd'.
    plan.entries.push_back(i % 2 ? DeflatedEntry("d/item" + std::to_string(i), std::string(300 + i, 'a' + i % 26))
                                 : StoredEntry("d/item" + std::to_string(i), std::string(i, 'z')));
  }
  const std::string bytes = testsupport::BuildZip(plan);
  // Opens for listing and lists from the directory alone. Then it opens and reads every item in
  // order and returns how many reads reached the file.
  const auto readAll = [&](bool withWindows, std::vector<std::string>& got) {
    auto log = std::make_shared<RandomAccessLog>();
    std::shared_ptr<const detail::PackageState> state;
    OpenProblem problem;
    EXPECT_EQ(detail::PackageState::OpenToList(std::make_shared<MemoryRandomAccessFile>(bytes, log), state, problem),
              PackageResult::Ok);
    // Wrapping the state in a Package lets the public OpenStream be used.
    Package package = detail::PackageInternals::Wrap(state);
    ReadWindows windows;
    for (const ArchiveItem& item : List(package, false)) {
      ItemStream stream;
      std::string data;
      EXPECT_EQ(package.OpenStream(item, stream, withWindows ? &windows : nullptr), PackageResult::Ok);
      EXPECT_EQ(ReadAll(stream, data), PackageResult::Ok);
      got.push_back(data);
    }
    return log->reads.load();
  };
  std::vector<std::string> straight;
  std::vector<std::string> windowed;
  const int readsStraight = readAll(false, straight);
  const int readsWindowed = readAll(true, windowed);
  EXPECT_EQ(windowed, straight);
  ASSERT_EQ(straight.size(), 200u);
  EXPECT_EQ(straight[3], std::string(303, 'd'));
  EXPECT_GE(readsStraight, 400);  // two reads an entry: its central and its local header
  // With windows, entries that follow one another share reads: at most 30 reads for all 200.
  EXPECT_LE(readsWindowed, 30);
}

TEST(PackageListingTest, EntriesNoNameReachesAndDamageFoundByTheirListing) {
  ZipArchivePlan plan;
  plan.entries = {StoredEntry("Dir/Readme.TXT", "first"), StoredEntry("dir/readme.txt", "second"),
                  DeflatedEntry("Broken.txt", std::string(5000, 'b')), StoredEntry("Cut", "x"),
                  StoredEntry("After", "y")};
  plan.entries[2].crc32 ^= 1;  // in both headers: the data fails
  plan.entries[3].centralNameLength = 0xFFFF;  // runs past the end: nothing after it is reached
  const std::string bytes = testsupport::BuildZip(plan);
  Package package;
  ASSERT_EQ(Package::OpenMemory(bytes.data(), bytes.size(), IndexPolicy::Ignore, package), PackageResult::Ok);
  const std::vector<ArchiveItem> items = List(package, false);
  ASSERT_EQ(items.size(), 5u);

  std::vector<unsigned char> byName;
  // Both names lowercase to one key, so a read by name reaches only one of them.
  ASSERT_EQ(package.Read("Dir/Readme.TXT", byName), PackageResult::Ok);
  EXPECT_EQ(std::string(byName.begin(), byName.end()), "second");  // the key's last item
  ItemStream stream;
  std::string bytesRead;
  // Opening by the listed item reaches the first entry, which no name can.
  ASSERT_EQ(package.OpenStream(items[0], stream), PackageResult::Ok);
  ASSERT_EQ(ReadAll(stream, bytesRead), PackageResult::Ok);
  EXPECT_EQ(bytesRead, "first");

  // The CRC is wrong in both headers, so opening passes its checks. The failure shows only once
  // the data has been read.
  ASSERT_EQ(package.OpenStream(items[2], stream), PackageResult::Ok);
  EXPECT_EQ(ReadAll(stream, bytesRead), PackageResult::Damaged);
  // The cut entry and the one after it are listed, but neither can be opened.
  EXPECT_EQ(package.OpenStream(items[3], stream), PackageResult::Damaged);
  EXPECT_EQ(package.OpenStream(items[4], stream), PackageResult::Damaged);

  // Listed from one archive, opened in another whose directory differs there.
  plan.entries[0].name = "Dir/Other.TXT";
  const std::string changed = testsupport::BuildZip(plan);
  Package other;
  ASSERT_EQ(Package::OpenMemory(changed.data(), changed.size(), IndexPolicy::Ignore, other), PackageResult::Ok);
  // The listed item no longer matches that directory, so opening reports StaleIndex instead of
  // reading some other entry.
  EXPECT_EQ(other.OpenStream(items[0], stream), PackageResult::StaleIndex);
  // A default package has nothing open.
  EXPECT_EQ(Package().OpenStream(items[0], stream), PackageResult::InvalidArgument);
}

TEST(PackageListingTest, OpenToListReadsTheEndRecordAloneAndWalksOnFirstNeed) {
  const ZipLayout layout = CaseArchive();
  auto log = std::make_shared<RandomAccessLog>();
  // Every read before the last kilobyte or so fails: the end record is there.
  log->failFrom = 0;
  // For example, with a 3000-byte archive, every read touching a byte below 1954 fails.
  log->failTo = layout.bytes.size() - 1024 - 22;
  ASSERT_GT(layout.bytes.size(), 2000u);
  std::shared_ptr<const detail::PackageState> state;
  OpenProblem problem;
  ASSERT_EQ(detail::PackageState::OpenToList(std::make_shared<MemoryRandomAccessFile>(layout.bytes, log), state,
                                             problem),
            PackageResult::Ok);
  // Opening to list makes a single read near the end, outside the failing range.
  EXPECT_EQ(log->reads.load(), 1);
  EXPECT_FALSE(state->FromIndex());

  // The walk it makes on first need fails, and says so on every look-up.
  EXPECT_EQ(state->Count(), 0u);
  ItemLocation entry;
  size_t which = 0;
  // Find reports the failed walk as ReadFailed, not as a name that is absent.
  EXPECT_EQ(state->Find({u"theme.ini"}, entry, which), PackageResult::ReadFailed);

  // Once the file reads, a package opened to be listed has the entries of
  // one walked at open.
  log->failFrom = log->failTo = UINT64_MAX;
  // Reopens with reads allowed. It is then compared name by name and offset by offset with Open,
  // which walks at open.
  ASSERT_EQ(detail::PackageState::OpenToList(std::make_shared<MemoryRandomAccessFile>(layout.bytes, log), state,
                                             problem),
            PackageResult::Ok);
  std::shared_ptr<const detail::PackageState> walked;
  ASSERT_EQ(detail::PackageState::Open(std::make_shared<MemoryRandomAccessFile>(layout.bytes), nullptr,
                                       IndexPolicy::Ignore, walked, problem),
            PackageResult::Ok);
  ASSERT_EQ(state->Count(), walked->Count());
  for (size_t i = 0; i < walked->Count(); ++i) {
    EXPECT_EQ(state->Name(i), walked->Name(i));
    EXPECT_EQ(state->EntryOf(state->Key(i))->centralHeaderOffset, walked->EntryOf(walked->Key(i))->centralHeaderOffset);
  }
}

TEST(PackageListingTest, OpenToListByPathLeavesTheIndexAlone) {
  testsupport::TempFiles files;
  const ZipLayout layout = CaseArchive();
  const auto path = files.Write("theme.zip", layout.bytes);
  // An index that fits no archive: Open with the index used says stale.
  files.Write("theme.tvh", std::string("\x02\0\0\0a\0", 6) + std::string(12, '\x7f'));
  Package package;
  // With IndexPolicy::Use, Open reports the index stale. OpenToList below does not consult it and
  // succeeds.
  EXPECT_EQ(Package::Open(path, IndexPolicy::Use, package), PackageResult::StaleIndex);
  OpenProblem problem;
  ASSERT_EQ(Package::OpenToList(path, package, &problem), PackageResult::Ok);
  // problem is filled even on success, with result Ok.
  EXPECT_EQ(problem.result, PackageResult::Ok);
  EXPECT_FALSE(package.FromIndex());
  EXPECT_EQ(package.ArchiveEntryCount(), Cases().size());
  std::vector<unsigned char> bytes;
  ASSERT_EQ(package.Read("Theme.ini", bytes), PackageResult::Ok);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[theme]\n");

  // A missing file fails as a read and leaves the package closed, and the detail says why.
  EXPECT_EQ(Package::OpenToList(files.Root() / "missing.zip", package, &problem), PackageResult::ReadFailed);
  EXPECT_FALSE(package.IsOpen());
  EXPECT_EQ(problem.detail, "cannot open: no such file");
  // 3000 bytes with no end record are not a package.
  const auto text = files.Write("text.zip", std::string(3000, 't'));
  EXPECT_EQ(Package::OpenToList(text.string(), package, &problem), PackageResult::NotAPackage);
  // An empty path and a null C string are both refused as arguments.
  EXPECT_EQ(Package::OpenToList("", package, &problem), PackageResult::InvalidArgument);
  EXPECT_EQ(Package::OpenToList(static_cast<const char*>(nullptr), package, &problem), PackageResult::InvalidArgument);
}

}  // namespace
}  // namespace morvanelib
