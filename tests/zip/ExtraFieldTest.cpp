// The block structure of an extra field: where it breaks, as tvhinfo test
// reports it.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/ZipWriter.h"
#include "zip/ExtraField.h"

namespace morvanelib {
namespace {

using testsupport::ExtraBlock;

// Each case names the first block that does not fit, or none for the default {}. A block is a
// 4-byte header (id, data size) followed by its data, so `ut` takes 9 bytes and `zip64` takes 12.
TEST(ExtraFieldTest, TheFirstBlockThatDoesNotFitIsTheBreak) {
  const std::string ut = ExtraBlock(0x5455, std::string(5, 'u'));
  const std::string zip64 = ExtraBlock(0x0001, std::string(8, 'z'));
  struct Case {
    const char* what;
    std::string field;
    ExtraFieldBreak expected;  // found, at, cutHeader, id, stated, left
  };
  // In "three bytes after the blocks", the UT block ends at 9 and 3 bytes cannot hold a header, so
  // the break is at 9 with a cut header and 3 left. With a stated size of 9, the break reports
  // that size and the 4 bytes that actually follow.
  const Case cases[] = {
      {"empty", "", {}},
      {"blocks that fill it", ut + zip64, {}},
      {"a block of no data", ExtraBlock(0xCAFE, ""), {}},
      {"a block that states more than follows", ut + ExtraBlock(0x0001, "1234", 9),
       {true, 9, false, 0x0001, 9, 4}},
      {"the first block already", ExtraBlock(0x7875, "", 1), {true, 0, false, 0x7875, 1, 0}},
      {"three bytes after the blocks", ut + "abc", {true, 9, true, 0, 0, 3}},
      {"one byte alone", "x", {true, 0, true, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ExtraFieldBreak found =
        FindExtraFieldBreak(reinterpret_cast<const unsigned char*>(c.field.data()), c.field.size());
    EXPECT_EQ(found.found, c.expected.found);
    EXPECT_EQ(found.at, c.expected.at);
    EXPECT_EQ(found.cutHeader, c.expected.cutHeader);
    EXPECT_EQ(found.id, c.expected.id);
    EXPECT_EQ(found.stated, c.expected.stated);
    EXPECT_EQ(found.left, c.expected.left);
  }
}

}  // namespace
}  // namespace morvanelib
