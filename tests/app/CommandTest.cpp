// The commands of tvhinfo run on real files: hostile names never reach the
// text output raw, every JSON document parses and holds each name and path
// as itself, verify fails on an index that is damaged though its entries
// agree, and lists the items that another item's name shadows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/TvhInfoCommands.h"
#include "app/TvhInfoExit.h"
#include "app/TvhInfoText.h"
#include "libarchive/LibArchive.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ZipWriter.h"

namespace tvhinfo {
namespace {

namespace fs = std::filesystem;
using morvanelib::testsupport::TempFiles;

struct Result {
  int code;
  std::string out;
  std::string err;
};

using Command = int (*)(const std::u16string&, bool, Output&, Output&);
using PackageCommand = int (*)(const std::u16string&, Report&);

Result RunCommand(Command command, const fs::path& path, bool json) {
  Result result{0, {}, {}};
  Output out([&](std::string_view block) { result.out += block; }, 64);
  Output err([&](std::string_view block) { result.err += block; }, 64);
  result.code = command(path.u16string(), json, out, err);
  out.Flush();
  err.Flush();
  return result;
}

// A command of those that take several packages, given one.
Result RunCommand(PackageCommand command, const fs::path& path, bool json) {
  Result result{0, {}, {}};
  Output out([&](std::string_view block) { result.out += block; }, 64);
  Output err([&](std::string_view block) { result.err += block; }, 64);
  result.code = ForEachPackage({path.u16string()}, json, Separation::Headers, out, err, command);
  out.Flush();
  err.Flush();
  return result;
}

// No control character, C1 control, bidi override or zero-width space in
// `text`, apart from the line feeds of the output itself.
void ExpectShowable(const std::string& text) {
  for (const char16_t c : FromWtf8(text)) {
    const bool bad = (c < 0x20 && c != u'\n') || (c >= 0x7F && c <= 0x9F) || c == 0x202E || c == 0x200B;
    EXPECT_FALSE(bad) << "raw U+" << std::hex << static_cast<unsigned>(c) << " in:\n" << text;
  }
}

// UTF-8 names, flagged as such.
std::string Zip(const std::vector<std::string>& names) {
  morvanelib::testsupport::ZipArchivePlan plan;
  for (const std::string& name : names) {
    plan.entries.push_back(morvanelib::testsupport::StoredEntry(name, "x"));
    plan.entries.back().flags = 0x800;
  }
  return morvanelib::testsupport::BuildZip(plan);
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the package's index as tvhmake does.
void MakeIndex(const fs::path& package) {
  morvanelib::LibArchive archive(package.u16string().c_str());
  ASSERT_EQ(archive.Open(), 0);
}

const std::string kHostile = "a\x1b[31mRED\x1b]0;title\x07\r\nfake line.txt";
const std::string kBidi = "evil\xE2\x80\xAEgnp.exe";          // U+202E
const std::string kC1 = "c1\xC2\x85\xC2\x9B[2J\xE2\x80\x8B";  // U+0085 U+009B ... U+200B

TEST(CommandTest, HostileNamesAreEscapedInEveryTextCommand) {
  TempFiles files;
  const fs::path package = files.Write("h.zip", Zip({kHostile, kBidi, kC1}));
  MakeIndex(package);

  const Result items = RunCommand(RunItemsCommand, package, false);
  EXPECT_EQ(items.code, 0);
  ExpectShowable(items.out);
  EXPECT_NE(items.out.find("\n#0 \"a\\e[31mRED\\e]0;title\\x07\\r\\nfake line.txt\"\n"), std::string::npos);
  EXPECT_NE(items.out.find("\n#1 \"evil\\u202egnp.exe\"\n"), std::string::npos);
  EXPECT_NE(items.out.find("\n#2 \"c1\\u0085\\u009b[2J\\u200b\"\n"), std::string::npos);

  const Result index = RunCommand(RunIndexCommand, files.Root() / "h.tvh", false);
  EXPECT_EQ(index.code, 0);
  ExpectShowable(index.out);
  EXPECT_NE(index.out.find("  \"a\\e[31mred\\e]0;title\\x07\\r\\nfake line.txt\"\n"), std::string::npos);
  EXPECT_NE(index.out.find("\n3 records\n"), std::string::npos);

  const Result fresh = RunCommand(RunVerifyCommand, package, false);
  EXPECT_EQ(fresh.code, 0);
  ExpectShowable(fresh.out);

  // One hostile name leaves, another comes: missing, extra and changed lines.
  WriteFile(package, Zip({kBidi, kC1, "new\x1b[K.txt"}));
  const Result stale = RunCommand(RunVerifyCommand, package, false);
  EXPECT_EQ(stale.code, 1);
  ExpectShowable(stale.out);
  EXPECT_NE(stale.out.find("\nmissing  \"new\\e[k.txt\"  index 2  size 1  central "), std::string::npos);
  EXPECT_NE(stale.out.find("\nextra    \"a\\e[31mred\\e]0;title\\x07\\r\\nfake line.txt\"  index 0"),
            std::string::npos);
  EXPECT_NE(stale.out.find("\nchanged  \"evil\\u202egnp.exe\"  index file: index 1"), std::string::npos);

  // Paths in messages, too.
  const Result missing = RunCommand(RunIndexCommand, files.Root() / "gone\x1b[2J.tvh", false);
  EXPECT_EQ(missing.code, kExitCannotRead);
  ExpectShowable(missing.err);
  EXPECT_NE(missing.err.find("gone\\e[2J.tvh\": no such file\n"), std::string::npos);
}

TEST(CommandTest, EveryJsonDocumentParsesWithNamesAndPathsAsThemselves) {
  TempFiles files;
  // U+FDD0 in the file names: once an internal marker of the JSON writer.
  const fs::path package = files.Root() / fs::path(u"fdd0_\uFDD0beef.zip");
  const fs::path indexPath = files.Root() / fs::path(u"fdd0_\uFDD0beef.tvh");
  WriteFile(package, Zip({kHostile, kBidi, kC1}));
  const std::vector<std::string> names = {kHostile, kBidi, kC1};

  const Result noIndex = RunCommand(RunVerifyCommand, package, true);
  EXPECT_EQ(noIndex.code, 1);
  const auto noIndexDoc = nlohmann::json::parse(noIndex.out);
  EXPECT_EQ(noIndexDoc["error"], "no index file " + ToWtf8(indexPath.u16string()));
  EXPECT_EQ(noIndexDoc["index"], ToWtf8(indexPath.u16string()));

  MakeIndex(package);
  const auto items = nlohmann::json::parse(RunCommand(RunItemsCommand, package, true).out);
  ASSERT_EQ(items["items"].size(), 3u);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(items["items"][i]["name"], names[i]);
  EXPECT_EQ(items["package"], ToWtf8(package.u16string()));

  const auto index = nlohmann::json::parse(RunCommand(RunIndexCommand, indexPath, true).out);
  ASSERT_EQ(index["records"].size(), 3u);
  EXPECT_EQ(index["records"][0]["name"], "a\x1b[31mred\x1b]0;title\x07\r\nfake line.txt");
  EXPECT_EQ(index["count"], 3);

  WriteFile(package, Zip({kBidi, "new\x1b[K.txt"}));
  const auto verify = nlohmann::json::parse(RunCommand(RunVerifyCommand, package, true).out);
  EXPECT_EQ(verify["missing"][0]["name"], "new\x1b[k.txt");
  EXPECT_EQ(verify["extra"].size(), 2u);
  EXPECT_EQ(verify["changed"][0]["name"], kBidi);

  const struct {
    std::function<Result(const fs::path&)> run;
    const char16_t* suffix;
  } failures[] = {{[](const fs::path& path) { return RunCommand(RunIndexCommand, path, true); }, u".none.tvh"},
                  {[](const fs::path& path) { return RunCommand(RunItemsCommand, path, true); }, u".none"},
                  {[](const fs::path& path) { return RunCommand(RunVerifyCommand, path, true); }, u".none"}};
  for (const auto& [run, suffix] : failures) {
    const fs::path gone = files.Root() / fs::path(u"\uFDD0\uFDD0" + std::u16string(suffix));
    const Result failed = run(gone);
    EXPECT_EQ(failed.code, kExitCannotRead);
    const auto doc = nlohmann::json::parse(failed.out);
    EXPECT_NE(doc["error"].get<std::string>().find(ToWtf8(gone.u16string())), std::string::npos) << failed.out;
  }
}

TEST(CommandTest, VerifyFailsOnAnIndexWithBytesAfterItsLastRecord) {
  TempFiles files;
  const fs::path package = files.Write("t.zip", Zip({"a.png", "b.png"}));
  MakeIndex(package);
  const std::string index = ReadFile(files.Root() / "t.tvh");
  files.Write("t.tvh", index + "abc");
  const std::string at = std::to_string(index.size());

  const Result text = RunCommand(RunVerifyCommand, package, false);
  EXPECT_EQ(text.code, 1);
  EXPECT_NE(text.out.find("\nthe index file is damaged at byte " + at + ": the file ends 3 byte(s) into a name length"),
            std::string::npos);
  EXPECT_TRUE(text.out.ends_with("\nthe entries agree, but the index file is damaged at byte " + at + "\n")) << text.out;

  const Result json = RunCommand(RunVerifyCommand, package, true);
  EXPECT_EQ(json.code, 1);
  const auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["agree"], false);
  EXPECT_EQ(doc["indexResult"], 0);
  EXPECT_EQ(doc["damage"]["offset"], index.size());
  EXPECT_EQ(doc["damage"]["reason"], "length-cut");
  EXPECT_TRUE(doc["missing"].empty() && doc["extra"].empty() && doc["changed"].empty());

  files.Write("t.tvh", index);
  EXPECT_EQ(RunCommand(RunVerifyCommand, package, false).code, 0);
  EXPECT_TRUE(nlohmann::json::parse(RunCommand(RunVerifyCommand, package, true).out)["damage"].is_null());
}

// Names that clean and lower-case to one key: the index keeps the last of
// them, at the first one's place; verify names the others, and the index
// still agrees.
TEST(CommandTest, VerifyListsTheItemsAnotherItemsNameShadows) {
  using morvanelib::testsupport::StoredEntry;
  morvanelib::testsupport::ZipArchivePlan plan;
  for (const char* name : {"Dir/Readme.TXT", "Theme.ini", "dir/readme.txt", "C:\\x\\a", "x\\a", "DIR/README.txt",
                           "dir/README.txt", "Other.txt"}) {
    plan.entries.push_back(StoredEntry(name, name));
  }
  plan.entries[6].local.crc32 = 1;  // the walk leaves it out, so it shadows nothing
  TempFiles files;
  const fs::path package = files.Write("s.zip", morvanelib::testsupport::BuildZip(plan));
  MakeIndex(package);

  const Result text = RunCommand(RunVerifyCommand, package, false);
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(text.err, "");
  const std::string indexLine =
      "index " + NameText((files.Root() / "s.tvh").u16string()) + ": 4 entries; zip package: 8 items, 4 entries\n";
  EXPECT_EQ(text.out, indexLine +
                          "shadowed dir/readme.txt  index 0  Dir/Readme.TXT  by index 5  DIR/README.txt\n"
                          "shadowed dir/readme.txt  index 2  dir/readme.txt  by index 5  DIR/README.txt\n"
                          "shadowed x\\a  index 3  C:\\x\\a  by index 4  x\\a\n"
                          "the index agrees with the package\n");

  const Result json = RunCommand(RunVerifyCommand, package, true);
  EXPECT_EQ(json.code, 0);
  const auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["agree"], true);
  const auto item = [](int index, const std::string& name, const std::string& stored) {
    return nlohmann::json{{"index", index}, {"name", name}, {"storedName", stored}};
  };
  nlohmann::json expected = nlohmann::json::array();
  const auto add = [&](const std::string& key, const nlohmann::json& shadowed, const nlohmann::json& kept) {
    nlohmann::json entry = shadowed;
    entry["key"] = key;
    entry["kept"] = kept;
    expected.push_back(entry);
  };
  add("dir/readme.txt", item(0, "Dir/Readme.TXT", "Dir/Readme.TXT"), item(5, "DIR/README.txt", "DIR/README.txt"));
  add("dir/readme.txt", item(2, "dir/readme.txt", "dir/readme.txt"), item(5, "DIR/README.txt", "DIR/README.txt"));
  add("x\\a", item(3, "x\\a", "C:\\x\\a"), item(4, "x\\a", "x\\a"));
  EXPECT_EQ(doc["shadowed"], expected);
  // Members in the documented order: "shadowed" last.
  EXPECT_LT(json.out.find("\"changed\""), json.out.find("\"shadowed\""));

  // An index that no longer agrees: the shadowed items are listed all the
  // same, and the exit code is the comparison's.
  plan.entries.pop_back();
  files.Write("s.zip", morvanelib::testsupport::BuildZip(plan));
  const Result stale = RunCommand(RunVerifyCommand, package, false);
  EXPECT_EQ(stale.code, 1);
  EXPECT_NE(stale.out.find("\nshadowed x\\a  index 3  "), std::string::npos) << stale.out;
  EXPECT_NE(stale.out.find("\nextra    other.txt  index 7"), std::string::npos) << stale.out;
}

// Names stored in a legacy code page read as UTF-8 with U+FFFD in place of
// each stray byte, so different names give one key; the stored bytes tell
// them apart (as lone surrogates, like path bytes that are not UTF-8).
TEST(CommandTest, VerifyShowsStoredNamesThatAreNoUtf8) {
  morvanelib::testsupport::ZipArchivePlan plan;
  plan.entries = {morvanelib::testsupport::StoredEntry("caf\xE9.txt", "e"),
                  morvanelib::testsupport::StoredEntry("caf\xE8.txt", "e")};
  TempFiles files;
  const fs::path package = files.Write("l.zip", morvanelib::testsupport::BuildZip(plan));
  MakeIndex(package);
  const Result text = RunCommand(RunVerifyCommand, package, false);
  EXPECT_EQ(text.code, 0);
  EXPECT_NE(text.out.find("\nshadowed caf\uFFFD.txt  index 0  \"caf\\udce9.txt\"  by index 1  \"caf\\udce8.txt\"\n"),
            std::string::npos)
      << text.out;
  const Result json = RunCommand(RunVerifyCommand, package, true);
  EXPECT_NE(json.out.find("\"storedName\": \"caf\\udce9.txt\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"name\": \"caf\uFFFD.txt\""), std::string::npos) << json.out;
}

}  // namespace
}  // namespace tvhinfo
