// tvhinfo cat as a function: what goes to the writer and to standard error,
// and the exit code, for an item held whole, one streamed in pieces, names
// and patterns one after another, and output that cannot be written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/TvhInfoCat.h"
#include "app/TvhInfoExit.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ZipWriter.h"

namespace tvhinfo {
namespace {

using morvanelib::testsupport::StoredEntry;
using morvanelib::testsupport::TempFiles;
using morvanelib::testsupport::U16Path;
using morvanelib::testsupport::ZipArchivePlan;

struct CatRun {
  int code;
  std::string out;
  std::string err;
  int writes;
};

CatRun Cat(const std::u16string& path, const SelectionOptions& selection, bool writable = true) {
  CatRun run{0, "", "", 0};
  Output out([](std::string_view) {}, 64);
  Output err([&](std::string_view block) { run.err += block; }, 64);
  Report report{out, err, nullptr, {}};
  run.code = RunCatCommand(
      path, selection,
      [&](const void* data, size_t size) {
        ++run.writes;
        run.out.append(static_cast<const char*>(data), size);
        return writable;
      },
      report);
  err.Flush();
  return run;
}

CatRun Cat(const std::u16string& path, const std::u16string& name, bool writable = true) {
  return Cat(path, SelectionOptions{{name}, {}, false}, writable);
}

class CatTest : public ::testing::Test {
 protected:
  std::u16string Package(const std::string& bigData) {
    ZipArchivePlan plan;
    plan.entries = {StoredEntry("Theme.ini", "a\r\nb\n"), StoredEntry("Big.bin", bigData), StoredEntry("Broken", "xyz"),
                    StoredEntry("Images/One.png", "one"), StoredEntry("Images/Two.PNG", "two")};
    plan.entries[2].crc32 ^= 1;
    return U16Path(files.Write("theme.zip", morvanelib::testsupport::BuildZip(plan)));
  }

  TempFiles files;
};

TEST_F(CatTest, AnItemHeldWholeGoesOutInOneWrite) {
  const std::u16string path = Package("");
  const CatRun run = Cat(path, u"THEME.INI");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "a\r\nb\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.writes, 1);
}

TEST_F(CatTest, FailuresWriteNothingAndOneLine) {
  const std::u16string path = Package("");
  const CatRun broken = Cat(path, u"Broken");
  EXPECT_EQ(broken.code, kExitDamaged);
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err.find("tvhinfo: cannot read Broken from "), 0u) << broken.err;
  EXPECT_NE(broken.err.find("damaged"), std::string::npos);
  const CatRun missing = Cat(path, u"nothing");
  EXPECT_EQ(missing.code, kExitNoMatch);
  EXPECT_NE(missing.err.find("no such item"), std::string::npos);
  const CatRun notZip = Cat(U16Path(files.Write("x.zip", "no archive")), u"a");
  EXPECT_EQ(notZip.code, kExitCannotRead);
  EXPECT_NE(notZip.err.find("not a ZIP archive"), std::string::npos);
}

// Each NAME in turn: a name reads as a program reads it, a pattern gives its
// entries in directory order; a failure is told and the next NAME goes on,
// and the exit code is the worst.
TEST_F(CatTest, NamesAndPatternsOneAfterAnother) {
  const std::u16string path = Package("big");
  const struct {
    SelectionOptions selection;
    std::string out;
    int code;
    std::vector<std::string> told;  // the start of each line on standard error
  } cases[] = {
      {{{u"images/two.png", u"Theme.ini"}, {}, false}, "twoa\r\nb\n", 0, {}},
      {{{u"Images/*"}, {}, false}, "onetwo", 0, {}},
      {{{u"*.png"}, {}, false}, "one", 0, {}},
      {{{u"*.png"}, {}, true}, "onetwo", 0, {}},
      {{{u"Images/*", u"Theme.ini"}, {u"*One*"}, false}, "twoa\r\nb\n", 0, {}},
      {{{u"Theme.ini"}, {u"theme.ini"}, true}, "", 0, {}},
      {{{}, {u"Broken", u"Theme.ini"}, false}, "bigonetwo", 0, {}},
      {{{}, {}, false}, "a\r\nb\nbigonetwo", kExitDamaged, {"tvhinfo: cannot read Broken from "}},
      {{{u"Broken", u"big.bin"}, {}, false}, "big", kExitDamaged, {"tvhinfo: cannot read Broken from "}},
      {{{u"none", u"*.txt", u"Theme.ini"}, {}, false},
       "a\r\nb\n",
       kExitNoMatch,
       {"tvhinfo: cannot read none from ", "tvhinfo: " + std::string(path.begin(), path.end()) + ": *.txt: no item"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const CatRun run = Cat(path, c.selection);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.code, c.code);
    std::vector<std::string> lines;
    for (size_t start = 0; start < run.err.size();) {
      const size_t end = run.err.find('\n', start);
      lines.push_back(run.err.substr(start, end - start));
      start = end + 1;
    }
    ASSERT_EQ(lines.size(), c.told.size()) << run.err;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.told[i], 0), 0u) << lines[i];
  }
}

// Past 16 MiB the item goes out in pieces as it is read.
TEST_F(CatTest, ALargeItemIsStreamed) {
  std::string big(17u << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + (i >> 12));
  const std::u16string path = Package(big);
  const CatRun run = Cat(path, u"big.bin");
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(run.out == big);
  EXPECT_GT(run.writes, 1);

  // Output that cannot be written ends the run at once, with one line.
  const CatRun unwritable = Cat(path, SelectionOptions{{u"big.bin", u"Theme.ini"}, {}, false}, false);
  EXPECT_EQ(unwritable.code, kExitWriteFailed);
  EXPECT_EQ(unwritable.writes, 1);
  EXPECT_EQ(unwritable.err, "tvhinfo: cannot write to standard output\n");
}

}  // namespace
}  // namespace tvhinfo
