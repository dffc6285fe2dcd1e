// tvhinfo cat as a function: what goes to the writer and to standard error,
// and the exit code, for an item held whole, one streamed in pieces, and
// output that cannot be written.
#include <gtest/gtest.h>

#include <string>

#include "app/TvhInfoCat.h"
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

CatRun Cat(const std::u16string& path, const std::u16string& name, bool writable = true) {
  CatRun run{0, "", "", 0};
  run.code = RunCatCommand(
      path, name,
      [&](const void* data, size_t size) {
        ++run.writes;
        run.out.append(static_cast<const char*>(data), size);
        return writable;
      },
      run.err);
  return run;
}

class CatTest : public ::testing::Test {
 protected:
  std::u16string Package(const std::string& bigData) {
    ZipArchivePlan plan;
    plan.entries = {StoredEntry("Theme.ini", "a\r\nb\n"), StoredEntry("Big.bin", bigData), StoredEntry("Broken", "xyz")};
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
  EXPECT_EQ(broken.code, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err.find("tvhinfo: cannot read Broken from "), 0u) << broken.err;
  EXPECT_NE(broken.err.find("damaged"), std::string::npos);
  const CatRun missing = Cat(path, u"nothing");
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("no such item"), std::string::npos);
  const CatRun notZip = Cat(U16Path(files.Write("x.zip", "no archive")), u"a");
  EXPECT_EQ(notZip.code, 2);
  EXPECT_NE(notZip.err.find("not a ZIP archive"), std::string::npos);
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

  const CatRun unwritable = Cat(path, u"big.bin", false);
  EXPECT_EQ(unwritable.code, 2);
  EXPECT_EQ(unwritable.writes, 1);
  EXPECT_EQ(unwritable.err, "tvhinfo: cannot write to standard output\n");
}

}  // namespace
}  // namespace tvhinfo
