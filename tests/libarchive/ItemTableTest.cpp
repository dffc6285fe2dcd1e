// Item-table packages: the trailer, the table split and the record parser.
#include <gtest/gtest.h>

#include <climits>

#include "libarchive/LibArchive.h"
#include "tests/support/TempFiles.h"

namespace morvanelib {
namespace {

using testsupport::TempFiles;
using testsupport::U16Path;

// The defaulted == lets whole vectors of items be compared at once.
struct Item {
  std::u16string name;
  int32_t number1;
  int32_t number2;
  bool operator==(const Item&) const = default;
};

TEST(ParseLibItemTest, Records) {
  struct Case {
    std::string record;
    Item item;
  };
  // Empty fields are skipped and the name is kept verbatim. Numbers allow leading whitespace and a
  // sign, stop at the first non-digit and saturate at the int32 limits; a field with no digits
  // gives 0 and ends parsing.
  const std::vector<Case> cases = {
      {"a;1;2", {u"a", 1, 2}},         {"a", {u"a", 0, 0}},           {"a;x;2", {u"a", 0, 0}},
      {"a;1;x", {u"a", 1, 0}},         {"a;;1;2", {u"a", 1, 2}},      {"a;1;2;3", {u"a", 1, 2}},
      {"a; 7", {u"a", 7, 0}},          {"a;7b", {u"a", 7, 0}},        {"a;-3;+4", {u"a", -3, 4}},
      {" a ;1;2", {u" a ", 1, 2}},     {";;a;1", {u"a", 1, 0}},       {"\r\nb;3;4", {u"\r\nb", 3, 4}},
      {"a;+;2", {u"a", 0, 0}},         {"a;\t\n-0012;0x5", {u"a", -12, 0}},
      {"a;99999999999;-99999999999", {u"a", INT32_MAX, INT32_MIN}},
      {"a;2147483648;-2147483648", {u"a", INT32_MAX, INT32_MIN}},
  };
  for (const Case& c : cases) {
    const LibItem item = ParseLibItem(c.record);
    EXPECT_EQ((Item{std::u16string(item.name.View()), item.number1, item.number2}), c.item) << c.record;
  }
  // Records with no name give a null name.
  for (const char* nameless : {"", ";", ";;;"}) EXPECT_TRUE(ParseLibItem(nameless).name.IsNull()) << nameless;
}

class LoadItemTableTest : public ::testing::Test {
 protected:
  // Loads `bytes` as a package; returns the result and fills `items`.
  int32_t Load(const std::string& bytes) {
    const auto path = files.Write("lib.pkg", bytes);
    LibArchive archive(U16Path(path).c_str());
    const int32_t result = archive.LoadItemTable();
    // Cleared so a failed load leaves nothing from an earlier call.
    items.clear();
    for (const auto& e : archive.tableItems) {
      // Each key equals its item's own name.
      EXPECT_EQ(e.key, e.value.name.View());
      items.push_back({std::u16string(e.key), e.value.number1, e.value.number2});
    }
    return result;
  }

  // Data, then the table at T, then a trailer "tbl;T" padded to 30 bytes.
  static std::string Package(const std::string& table, char pad = '\0', const std::string& data = "0123456789") {
    // T is the data size: "tbl;10" for the default data.
    std::string trailer = "tbl;" + std::to_string(data.size());
    trailer.resize(30, pad);
    return data + table + trailer;
  }

  TempFiles files;
  std::vector<Item> items;
};

TEST_F(LoadItemTableTest, ReadsTheTableUpToItsNul) {
  EXPECT_EQ(Load(Package(std::string("a;1;2|b;3;4|a;5;6") + '\0')), 0);
  // The later "a" record replaces the earlier one.
  EXPECT_EQ(items, (std::vector<Item>{{u"a", 5, 6}, {u"b", 3, 4}}));
}

TEST_F(LoadItemTableTest, CaseMattersAndSeparatorRunsAreOne) {
  EXPECT_EQ(Load(Package(std::string("||A;1;2|||a;3;4|;;|") + '\0')), 0);
  // "A" and "a" stay separate keys; runs of '|' and the ";;" record add nothing.
  EXPECT_EQ(items, (std::vector<Item>{{u"A", 1, 2}, {u"a", 3, 4}}));
}

TEST_F(LoadItemTableTest, WithoutNulTheTrailerIsARecordToo) {
  // Padding with spaces keeps the text running into the trailer.
  EXPECT_EQ(Load(Package("a;1;2|", ' ')), 0);
  // The trailer "tbl;10" followed by spaces parses as a record named "tbl" with number 10.
  EXPECT_EQ(items, (std::vector<Item>{{u"a", 1, 2}, {u"tbl", 10, 0}}));
}

TEST_F(LoadItemTableTest, NulBytesBeforeTheOffsetReadAsSpaces) {
  std::string bytes = "0123456789" + std::string("x;1;2") + '\0';
  // Three NULs between the tag and the digits read as spaces, giving offset 10.
  std::string trailer = std::string("tbl;\0\0\0", 7) + "10";
  trailer.resize(30, '\0');
  EXPECT_EQ(Load(bytes + trailer), 0);
  EXPECT_EQ(items, (std::vector<Item>{{u"x", 1, 2}}));
}

TEST_F(LoadItemTableTest, EmptyTables) {
  EXPECT_EQ(Load(Package(std::string("|||") + '\0')), 0);
  EXPECT_TRUE(items.empty());
  // A NUL at the start of the table ends it, so the record after it is ignored.
  EXPECT_EQ(Load(Package(std::string(1, '\0') + "a;1;2")), 0);
  EXPECT_TRUE(items.empty());
}

TEST_F(LoadItemTableTest, Failures) {
  // 70 filler bytes plus the 30-byte trailer make 100 bytes, so "tbl;100" points exactly at the
  // end and "tbl;101" past it.
  const std::string filler(70, 'x');
  const auto withTrailer = [&](const std::string& text) {
    std::string trailer = text;
    trailer.resize(30, ' ');
    return filler + trailer;
  };
  struct Case {
    const char* what;
    std::string bytes;
    int32_t result;
  };
  const std::vector<Case> cases = {
      {"30 bytes", std::string("tbl;0") + std::string(25, ' '), kResultFail},
      {"empty", "", kResultFail},
      {"no tag", std::string(100, 'x'), kResultFail},
      {"tag not wholly in the window", filler.substr(0, 68) + "tb" + "l;5" + std::string(27, ' '), kResultFail},
      {"only the first tag is tried", withTrailer("tbl;x tbl;10"), kResultFail},
      {"no digits", withTrailer("tbl;-"), kResultFail},
      {"offset at the end", withTrailer("tbl;100"), kResultFail},
      {"negative offset", withTrailer("tbl;-5"), kResultFail},
      {"offset beyond the end", withTrailer("tbl;101"), kResultOutOfMemory},
      {"offset saturates beyond the end", withTrailer("tbl;99999999999999"), kResultOutOfMemory},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Load(c.bytes), c.result) << c.what;
    EXPECT_TRUE(items.empty()) << c.what;
  }
}

TEST(LoadItemTableMissingTest, MissingFileAndDirectory) {
  TempFiles files;
  LibArchive missing(U16Path(files.Root() / "absent.pkg").c_str());
  EXPECT_EQ(missing.LoadItemTable(), kResultFail);
  // A directory path fails like a missing file.
  LibArchive directory(U16Path(files.Root()).c_str());
  EXPECT_EQ(directory.LoadItemTable(), kResultFail);
}

}  // namespace
}  // namespace morvanelib
