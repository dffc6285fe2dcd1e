// tvhinfo: shows what an index file holds, what the archive API sees in a
// package, whether a package's index is still right, what its items are and
// whether they read; writes items out on request, and makes or refreshes
// indexes by the thousand.
//   tvhinfo [--json] index FILE.tvh | items PACKAGE | verify PACKAGE...
//   tvhinfo [--json] ls [-1] [-l] [-C] [-x NAME...] PACKAGE [NAME...]
//   tvhinfo [--json] test [-j N] [-q] [-C] [-x NAME...] PACKAGE [NAME...]
//   tvhinfo [--json] extract [-d DIR] [-o|-n] [-q] [-C] [-x NAME...] PACKAGE [NAME...]
//   tvhinfo cat [-C] [-x NAME...] PACKAGE [NAME...]   (also: tvhinfo -p ..., extract -p ...)
//   tvhinfo [--json] refresh [-j N] [-q] PATH...
// ls, test, extract and cat read several packages with --packages P... [-- NAME...].
//
// The command is found first (the first argument that is no option, or -p);
// then the options before it and the command's own arguments are parsed
// apart, so that a file named like a command is never taken for one.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <sstream>
#include <thread>

#include "app/TvhInfoCat.h"
#include "app/TvhInfoCommands.h"
#include "app/TvhInfoExit.h"
#include "app/TvhInfoRefresh.h"
#include "app/TvhInfoOutput.h"
#include "app/TvhInfoText.h"
#include "platform/Console.h"
#include "platform/Main.h"
#include "platform/Memory.h"
#include "platform/Terminal.h"

#ifndef TVH_VERSION
#define TVH_VERSION "unknown"
#endif

namespace {

using tvhinfo::kExitUsage;
constexpr const char* kCannotWrite = "tvhinfo: cannot write to standard output\n";
// As unzip -p: the items' bytes to standard output (the command cat).
constexpr std::string_view kPipe = "-p";

struct CommandInfo {
  const char* name;
  const char* arguments;
  const char* summary;
};

constexpr CommandInfo kCommands[] = {
    {"index", "FILE.tvh", "List the records of an index file in file order"},
    {"items", "PACKAGE", "List every item of a package as the archive API delivers it"},
    {"verify", "PACKAGE...", "Compare each package's index file with the package"},
    {"ls", "[-1] [-l] [-C] [-x NAME...] PACKAGE [NAME...]",
     "List the items of a package (or those NAMEs select) one a line, by the names they are stored under"},
    {"test", "[-j N] [-q] [-C] [-x NAME...] PACKAGE [NAME...]",
     "Read every item of a package (or those NAMEs select) through the reader and check it"},
    {"extract", "[-d DIR] [-o|-n] [-q] [-C] [-x NAME...] PACKAGE [NAME...]",
     "Write the items of a package (or those NAMEs select) under DIR"},
    {"cat", "[-C] [-x NAME...] PACKAGE [NAME...]", "Write items' bytes to standard output (also: tvhinfo -p)"},
    {"refresh", "[-j N] [-q] PATH...",
     "Make or refresh the index of each package, or of every *.zip under a directory, as tvhmake makes it"},
};

const CommandInfo* FindCommand(std::string_view name) {
  for (const CommandInfo& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

std::string CommandNames() {
  std::string names;
  for (const CommandInfo& command : kCommands) names += (names.empty() ? "" : ", ") + std::string(command.name);
  return names;
}

// What the parsed command line asks for.
struct Request {
  const CommandInfo* command = nullptr;
  bool json = false;
  bool longForm = false;        // ls -l
  bool namesOnly = false;       // ls -1
  bool quiet = false;           // test, extract, refresh -q
  bool caseless = false;        // -C
  unsigned threads = 0;         // test, refresh -j; 0: one per core, a few at most
  bool overwrite = false;       // extract -o
  bool neverOverwrite = false;  // extract -n
  bool pipe = false;            // extract -p
  std::string directory = ".";  // extract -d
  bool directoryGiven = false;
  std::vector<std::string> packages;    // --packages
  std::vector<std::string> exclusions;  // -x
  std::vector<std::string> arguments;   // the positional ones
};

// The first of `arguments` (before any "--") that looks like an option and
// is none of `app`'s, or nothing.
std::optional<std::string> UnknownOption(const CLI::App& app, const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--") break;
    if (argument.size() < 2 || argument[0] != '-') continue;
    // "--name=value" is named by "--name", "-dDIR" by "-d".
    const std::string name =
        argument[1] == '-' ? argument.substr(0, argument.find('=')) : argument.substr(0, 2);
    if (app.get_option_no_throw(name) == nullptr) return argument;
  }
  return std::nullopt;
}

// "tvhinfo: MESSAGE" for a parse error of CLI11, in words a user of other
// command-line tools expects: an unknown option names itself, and says how
// to give a file whose name starts with '-'.
std::string ParseComplaint(const CLI::ParseError& error, const CLI::App& app, const std::vector<std::string>& arguments,
                           std::string_view command) {
  if (const std::optional<std::string> unknown = UnknownOption(app, arguments)) {
    const std::string shown = tvhinfo::NameText(tvhinfo::FromWtf8(*unknown));
    std::string text = "tvhinfo: unknown option " + shown;
    if (!command.empty()) {
      text += " (a file whose name starts with '-' goes after --: tvhinfo " + std::string(command) + " -- " + shown + ")";
    }
    return text + "\n";
  }
  std::string what = error.what();
  if (!what.empty()) what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
  return "tvhinfo: " + (command.empty() ? "" : std::string(command) + ": ") + what + "\n";
}

// Parses `arguments` with `app`; false with the exit code in `code` when
// the run ends here (help, version, or a usage error).
bool Parse(CLI::App& app, const std::vector<std::string>& arguments, std::string_view command, tvhinfo::Output& out,
           tvhinfo::Output& err, int& code) {
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());  // CLI11 takes them last first
  try {
    app.parse(reversed);
    return true;
  } catch (const CLI::Success& done) {
    std::ostringstream usage;
    std::ostringstream unused;
    code = app.exit(done, usage, unused);
    out.Write(usage.str());
    return false;
  } catch (const CLI::ParseError& error) {
    err.Write(ParseComplaint(error, app, arguments, command));
    code = kExitUsage;
    return false;
  }
}

std::string Usage() {
  std::string text = "Shows the index file and the items of a theme package.\n\nUsage: tvhinfo [--json] COMMAND ...\n\n"
                     "Commands:\n";
  for (const CommandInfo& command : kCommands) {
    text += "  " + std::string(command.name) + " " + command.arguments + "\n      " + command.summary + "\n";
  }
  return text +
         "\nNAMEs are patterns as the shell's (*, ? and [...] cross '/'); ls, test, extract and cat read several\n"
         "packages with --packages PACKAGE... [-- NAME...]; tvhinfo -p PACKAGE [NAME...] is cat, as unzip -p.\n"
         "Exit codes: 0 all good, 1 a warning, 2 damage, 4 out of memory, 9 a package that cannot be read,\n"
         "10 a usage error, 11 no item matches, 50 a write failed.\n"
         "\nOptions:\n  --json        Write one JSON document to standard output instead of text\n"
         "  -h, --help    Show this text, or a command's (tvhinfo COMMAND --help)\n"
         "  -V, --version Show the version\n";
}

// The options of command `name` that it takes.
void AddCommandOptions(CLI::App& app, const std::string& name, Request& request) {
  const bool selects = name == "ls" || name == "test" || name == "extract" || name == "cat";
  if (selects) {
    app.add_option("--packages", request.packages,
                   "Read these packages; every other argument is then a NAME (after -- when it follows them)")
        ->expected(1, -1);
    app.add_option("-x,--exclude", request.exclusions, "Leave out the items these NAMEs match (up to the next option)")
        ->expected(1, -1);
    app.add_flag("-C,--ignore-case", request.caseless, "NAMEs match ASCII letters in either case");
  }
  if (name == "ls") {
    app.add_flag("-l,--long", request.longForm, "Show sizes, method, time and CRC-32 in columns");
    app.add_flag("-1,--names", request.namesOnly, "Names alone, one a line, no headings (as zipinfo -1)");
  }
  if (name == "test" || name == "refresh") {
    app.add_option("-j,--threads", request.threads,
                   name == "test" ? "Read with N threads (default: one per core, at most 4)"
                                  : "Index N packages at once (default: one per core, at most 4)")
        ->check(CLI::Range(1u, 64u));
  }
  if (name == "test" || name == "extract" || name == "refresh") {
    app.add_flag("-q,--quiet", request.quiet, "No summary; only what went wrong");
  }
  if (name == "extract") {
    app.add_option("-d,--directory", request.directory, "Write under DIR (made when missing; default: .)")
        ->each([&request](const std::string&) { request.directoryGiven = true; });
    app.add_flag("-o,--overwrite", request.overwrite, "Replace files that stand where items go");
    app.add_flag("-n,--never-overwrite", request.neverOverwrite,
                 "Leave files that stand where items go, and skip those items (no warning)");
    app.add_flag("-p,--pipe", request.pipe, "Write the items' bytes to standard output instead (as cat)");
  }
}

// Reads the command line; false with the exit code in `code` when the run
// ends with it.
bool ReadCommandLine(const std::vector<std::string>& arguments, Request& request, tvhinfo::Output& out,
                     tvhinfo::Output& err, int& code) {
  size_t at = 0;
  while (at < arguments.size() && arguments[at] != "--" && arguments[at] != kPipe && arguments[at].size() > 1 &&
         arguments[at][0] == '-') {
    ++at;
  }
  // The options before the command: tvhinfo's own.
  CLI::App top{"Shows the index file and the items of a theme package."};
  top.name("tvhinfo");
  top.allow_windows_style_options(false);
  top.set_help_flag();
  bool help = false;
  top.add_flag("-h,--help", help);
  top.set_version_flag("-V,--version", std::string("tvhinfo ") + TVH_VERSION);
  top.add_flag("--json", request.json);
  if (!Parse(top, std::vector<std::string>(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(at)), {},
             out, err, code)) {
    return false;
  }
  if (help) {
    out.Write(Usage());
    code = 0;
    return false;
  }
  if (at == arguments.size() || arguments[at] == "--") {
    err.Write("tvhinfo: no command given (commands: " + CommandNames() + "; tvhinfo --help describes them)\n");
    code = kExitUsage;
    return false;
  }
  request.command = FindCommand(arguments[at] == kPipe ? "cat" : arguments[at]);
  if (request.command == nullptr) {
    err.Write("tvhinfo: unknown command " + tvhinfo::NameText(tvhinfo::FromWtf8(arguments[at])) +
              " (commands: " + CommandNames() + "; tvhinfo --help describes them)\n");
    code = kExitUsage;
    return false;
  }

  // The command's own options and arguments; --json may stand among them.
  const std::string name = request.command->name;
  CLI::App app{request.command->summary};
  app.name("tvhinfo " + name);
  app.allow_windows_style_options(false);
  app.add_flag("--json", request.json, "Write one JSON document to standard output instead of text");
  const char* positional = "ARGUMENTS";
  if (name == "index") positional = "FILE";
  if (name == "items" || name == "verify") positional = "PACKAGE";
  if (name == "ls" || name == "test" || name == "cat" || name == "extract") positional = "PACKAGE NAME";
  if (name == "refresh") positional = "PATH";
  app.add_option(positional, request.arguments, request.command->arguments);
  AddCommandOptions(app, name, request);
  return Parse(app, std::vector<std::string>(arguments.begin() + static_cast<std::ptrdiff_t>(at) + 1, arguments.end()),
               name, out, err, code);
}

std::vector<std::u16string> Paths(const std::vector<std::string>& arguments) {
  std::vector<std::u16string> paths;
  for (const std::string& argument : arguments) paths.push_back(tvhinfo::FromWtf8(argument));
  return paths;
}

// Shows a progress line on standard error when it is a terminal, each line
// in the place of the last.
tvhinfo::ProgressSink ProgressOnTerminal(tvhinfo::Output& err) {
  if (!morvanelib::platform::StderrIsTerminal()) return {};
  return [&err, shown = size_t{0}](std::string_view line) mutable {
    std::string text = "\r" + std::string(line);
    if (line.size() < shown) text += std::string(shown - line.size(), ' ') + "\r" + std::string(line);
    shown = line.size();
    err.Write(text);
    err.Flush();
  };
}

unsigned Threads(const Request& request) {
  return request.threads != 0 ? request.threads : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// Writes the items' bytes of each package to standard output, unbuffered by
// `out`; `stdoutFailureTold` once a write has failed and said so.
int RunCat(const std::vector<std::u16string>& packages, const tvhinfo::SelectionOptions& selection,
           tvhinfo::Output& out, tvhinfo::Output& err, bool& stdoutFailureTold) {
  morvanelib::platform::SetStdoutBinary();
  const tvhinfo::OutputWriter write = morvanelib::platform::WriteToStdout;
  return tvhinfo::ForEachPackage(packages, false, tvhinfo::Separation::None, out, err,
                                 [&](const std::u16string& path, tvhinfo::Report& report) {
                                   if (stdoutFailureTold) return int{tvhinfo::kExitWriteFailed};
                                   const int code = tvhinfo::RunCatCommand(path, selection, write, report);
                                   // Standard output is the only thing cat writes.
                                   stdoutFailureTold = code == tvhinfo::kExitWriteFailed;
                                   return code;
                                 });
}

int Run(const std::vector<std::u16string>& arguments, tvhinfo::Output& out, tvhinfo::Output& err,
        bool& stdoutFailureTold) {
  // The parser takes narrow strings: arguments go in as generalised UTF-8,
  // which FromWtf8 turns back into exactly the original UTF-16, lone
  // surrogates (POSIX bytes that are not UTF-8) included.
  std::vector<std::string> narrow;
  for (size_t i = 1; i < arguments.size(); ++i) narrow.push_back(tvhinfo::ToWtf8(arguments[i]));
  Request request;
  int code = 0;
  if (!ReadCommandLine(narrow, request, out, err, code)) return code;

  const std::string name = request.command->name;
  const std::vector<std::u16string> args = Paths(request.arguments);
  const auto usage = [&](const std::string& what) {
    err.Write("tvhinfo: " + name + ": " + what + " (tvhinfo " + name + " " + request.command->arguments + ")\n");
    return int{kExitUsage};
  };
  if (name == "index" || name == "items") {
    if (args.size() != 1) return usage(args.empty() ? "no file given" : "give one file");
    return name == "index" ? tvhinfo::RunIndexCommand(args[0], request.json, out, err)
                           : tvhinfo::RunItemsCommand(args[0], request.json, out, err);
  }
  if (name == "verify") {
    if (args.empty()) return usage("no package given");
    return tvhinfo::ForEachPackage(args, request.json, tvhinfo::Separation::Headers, out, err,
                                   tvhinfo::RunVerifyCommand);
  }
  if (name == "refresh") {
    if (args.empty()) return usage("no package or directory given");
    // Thousands of packages, one after another, in one process.
    morvanelib::platform::KeepFreedMemory();
    const tvhinfo::RefreshOptions options{Threads(request), request.quiet, request.json};
    return tvhinfo::RunRefreshCommand(args, options, out, err, ProgressOnTerminal(err));
  }

  // ls, test, extract, cat: the first argument is the package, the others
  // NAMEs; with --packages every argument is a NAME.
  std::vector<std::u16string> packages = Paths(request.packages);
  size_t firstName = 0;
  if (packages.empty() && !args.empty()) {
    packages.push_back(args[0]);
    firstName = 1;
  }
  if (packages.empty()) return usage("no package given");
  tvhinfo::SelectionOptions selection;
  selection.patterns.assign(args.begin() + static_cast<std::ptrdiff_t>(firstName), args.end());
  selection.exclusions = Paths(request.exclusions);
  selection.caseless = request.caseless;

  if (name == "extract" && request.pipe && (request.directoryGiven || request.overwrite || request.neverOverwrite)) {
    return usage("-p writes to standard output: -d, -o and -n do not apply to it");
  }
  if (name == "cat" || request.pipe) {
    if (request.json) {
      err.Write(std::string("tvhinfo: ") + (request.pipe ? "-p writes the items' bytes" : "cat writes the item's bytes") +
                "; --json does not apply to it\n");
      return kExitUsage;
    }
    return RunCat(packages, selection, out, err, stdoutFailureTold);
  }
  if (name == "ls") {
    const tvhinfo::LsOptions options{selection, request.longForm, request.namesOnly};
    // zipinfo -1 writes names alone: no headings between packages either.
    const auto separation = request.namesOnly ? tvhinfo::Separation::None : tvhinfo::Separation::Headers;
    return tvhinfo::ForEachPackage(packages, request.json, separation, out, err,
                                   [&](const std::u16string& path, tvhinfo::Report& report) {
                                     return tvhinfo::RunLsCommand(path, options, report);
                                   });
  }
  if (name == "extract") {
    if (request.overwrite && request.neverOverwrite) return usage("give -o or -n, not both");
    tvhinfo::ExtractOptions options;
    options.directory = tvhinfo::FromWtf8(request.directory);
    options.selection = selection;
    options.existing = request.overwrite         ? tvhinfo::ExistingFiles::Replace
                       : request.neverOverwrite ? tvhinfo::ExistingFiles::Skip
                                                : tvhinfo::ExistingFiles::Keep;
    options.quiet = request.quiet;
    return tvhinfo::ForEachPackage(packages, request.json, tvhinfo::Separation::None, out, err,
                                   [&](const std::u16string& path, tvhinfo::Report& report) {
                                     return tvhinfo::RunExtractCommand(path, options, report);
                                   });
  }
  // test: the items are read in a thread per core (a few at most) unless
  // -j says how many.
  const tvhinfo::TestOptions options{selection, Threads(request), request.quiet};
  const tvhinfo::ProgressSink progress = ProgressOnTerminal(err);
  return tvhinfo::ForEachPackage(packages, request.json, tvhinfo::Separation::None, out, err,
                                 [&](const std::u16string& path, tvhinfo::Report& report) {
                                   return tvhinfo::RunTestCommand(path, options, progress, report);
                                 });
}

}  // namespace

int ToolMain(const std::vector<std::u16string>& arguments) {
  // Both buffers are allocated here, before any work: reporting a failure
  // to allocate then needs no memory.
  // Each block goes on to the system at once, so that standard output and
  // standard error come out in the order they were written.
  tvhinfo::Output out([](std::string_view block) {
    morvanelib::platform::PrintToStdout(block);
    morvanelib::platform::FlushStdout();
  });
  tvhinfo::Output err(morvanelib::platform::PrintToStderr, 4096);
  int code = tvhinfo::kExitOutOfMemory;
  bool stdoutFailureTold = false;
  try {
    code = Run(arguments, out, err, stdoutFailureTold);
  } catch (const std::bad_alloc&) {
    out.Flush();
    err.Flush();
    morvanelib::platform::PrintToStderr("tvhinfo: out of memory\n");
    code = tvhinfo::kExitOutOfMemory;
  }
  out.Flush();
  // Output that did not reach its file, pipe or terminal is a failure of
  // the command, whatever it was: a listing cut short is no listing.
  if (!morvanelib::platform::FlushStdout()) {
    if (!stdoutFailureTold) err.Write(kCannotWrite);
    code = tvhinfo::WorseExit(code, tvhinfo::kExitWriteFailed);
  }
  err.Flush();
  return code;
}
