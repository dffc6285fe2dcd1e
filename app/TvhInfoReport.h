// Where a command that reads packages reports, and the running of such a
// command over several packages: each reported with its name, the exit code
// the worst of theirs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/TvhInfoJson.h"
#include "app/TvhInfoOutput.h"

namespace tvhinfo {

// Text lines go to `out`, messages to `err`; with `json` set, the command
// writes one JSON object into it instead of its text (the caller begins and
// finishes the document).
struct Report {
  Output& out;
  Output& err;
  JsonWriter* json = nullptr;
  // Written to `out` before the package's first line of text (a command
  // calls StartText once it has text to write): a package that fails at
  // once gets its message only.
  std::string heading;

  void StartText() {
    if (heading.empty()) return;
    out.Write(heading);
    heading.clear();
  }
};

// The report of a package that the command cannot go on with: "tvhinfo:
// MESSAGE" on `err`, and with JSON the object {KEY: path, "error": MESSAGE}.
// `message` makes the text from the path as it is to be shown (see
// PathMessage).
void ReportFailure(Report& report, const char* key, std::u16string_view path,
                   const std::function<std::string(std::string_view shownPath)>& message);

// What separates the packages of one command.
enum class Separation {
  Headers,  // text: a "PATH:" line before each listing, a blank line between
  None,     // text: the command's lines name their package themselves
};

using PackageCommand = std::function<int(const std::u16string& path, Report& report)>;

// Runs `command` on each of `paths` in turn and returns the worst exit code
// (WorseExit). With `json` the document is the one package's object, or,
// for several, an array of them in order. Both outputs are flushed after
// each package, so that its messages stand beside its lines.
int ForEachPackage(const std::vector<std::u16string>& paths, bool json, Separation separation, Output& out,
                   Output& err, const PackageCommand& command);

}  // namespace tvhinfo
