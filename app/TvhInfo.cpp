// tvhinfo: shows what an index file holds, what the archive API sees in a
// package, and whether a package's index is still right. Never writes a file.
//   tvhinfo index FILE.tvh | items PACKAGE | verify PACKAGE   [--json]
//   tvhinfo cat PACKAGE NAME
#include <CLI/CLI.hpp>
#include <sstream>

#include "app/TvhInfoCat.h"
#include "app/TvhInfoCommands.h"
#include "app/TvhInfoOutput.h"
#include "app/TvhInfoText.h"
#include "platform/Console.h"
#include "platform/Main.h"

#ifndef TVH_VERSION
#define TVH_VERSION "unknown"
#endif

namespace {

// Usage errors share the code of "cannot read": anything but a real answer.
constexpr int kUsageError = 2;
constexpr int kCannotRead = 2;

int Run(const std::vector<std::u16string>& arguments, tvhinfo::Output& out, tvhinfo::Output& err) {
  CLI::App app{"Shows the index file and the items of a theme package; never writes anything."};
  app.name("tvhinfo");
  app.set_version_flag("--version", std::string("tvhinfo ") + TVH_VERSION);
  app.require_subcommand(1);
  // "/themes/blue.zip" is a path, not an option, on every platform.
  app.allow_windows_style_options(false);
  bool json = false;
  app.add_flag("--json", json, "Write one JSON document to standard output");
  app.fallthrough();

  std::string file;
  CLI::App* index = app.add_subcommand("index", "List the records of an index file in file order");
  index->add_option("FILE", file, "Index file (.tvh)")->required();
  CLI::App* items = app.add_subcommand("items", "List every item of a package as the archive API delivers it");
  items->add_option("PACKAGE", file, "Theme package")->required();
  CLI::App* verify = app.add_subcommand("verify", "Compare a package's index file with the package");
  verify->add_option("PACKAGE", file, "Theme package")->required();
  std::string itemName;
  CLI::App* cat = app.add_subcommand("cat", "Write one item's bytes to standard output");
  cat->add_option("PACKAGE", file, "Theme package")->required();
  cat->add_option("NAME", itemName, "Item name, as the archive stores it or in lower case")->required();
  for (CLI::App* command : {index, items, verify, cat}) command->fallthrough();

  // The parser takes narrow strings: arguments go in as generalised UTF-8,
  // which FromWtf8 turns back into exactly the original UTF-16, lone
  // surrogates (POSIX bytes that are not UTF-8) included.
  std::vector<std::string> narrow;
  for (size_t i = arguments.size(); i-- > 1;) narrow.push_back(tvhinfo::ToWtf8(arguments[i]));
  try {
    app.parse(narrow);
  } catch (const CLI::ParseError& error) {
    std::ostringstream usage;
    std::ostringstream complaint;
    const int code = app.exit(error, usage, complaint);
    out.Write(usage.str());
    err.Write(complaint.str());
    return code == 0 ? 0 : kUsageError;
  }

  const std::u16string path = tvhinfo::FromWtf8(file);
  if (cat->parsed()) {
    if (json) {
      err.Write("tvhinfo: cat writes the item's bytes; --json does not apply to it\n");
      return kUsageError;
    }
    // The item's bytes go straight to standard output, unbuffered by `out`.
    morvanelib::platform::SetStdoutBinary();
    std::string message;
    int code = tvhinfo::RunCatCommand(path, tvhinfo::FromWtf8(itemName), morvanelib::platform::WriteToStdout, message);
    if (!morvanelib::platform::FlushStdout() && code == 0) {
      message = "tvhinfo: cannot write to standard output\n";
      code = kCannotRead;
    }
    err.Write(message);
    return code;
  }
  if (index->parsed()) return tvhinfo::RunIndexCommand(path, json, out, err);
  if (items->parsed()) return tvhinfo::RunItemsCommand(path, json, out, err);
  return tvhinfo::RunVerifyCommand(path, json, out, err);
}

}  // namespace

int ToolMain(const std::vector<std::u16string>& arguments) {
  // Both buffers are allocated here, before any work: reporting a failure
  // to allocate then needs no memory.
  tvhinfo::Output out(morvanelib::platform::PrintToStdout);
  tvhinfo::Output err(morvanelib::platform::PrintToStderr, 4096);
  int code = kCannotRead;
  try {
    code = Run(arguments, out, err);
  } catch (const std::bad_alloc&) {
    out.Flush();
    err.Flush();
    morvanelib::platform::PrintToStderr("tvhinfo: out of memory\n");
    return kCannotRead;
  }
  out.Flush();
  err.Flush();
  return code;
}
