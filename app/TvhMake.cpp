// tvhmake: writes the index file of one theme package.
//   tvhmake <file>   (further arguments are ignored)
// Prints the banner, then one outcome message; exit code 0 or 1.
#include <cstdio>
#include <memory>
#include <new>

#include "index/IndexPath.h"
#include "index/ItemAccess.h"
#include "libarchive/LibArchive.h"
#include "platform/Console.h"
#include "platform/Main.h"
#include "platform/Text.h"

namespace {

using morvanelib::platform::PrintToStdout;
using morvanelib::platform::PrintToStderr;

constexpr const char* kBanner =
    "\n\rTVH Maker -- Morvane Library header maker for ZIP themes."
    "\n\rUsage 'tvhmake.exe <file>' where the file is compressed theme.Output is <file>.tvh";

void PrintWithCode(const char* format, int32_t code) {
  char text[64];
  std::snprintf(text, sizeof text, format, static_cast<unsigned>(code));
  PrintToStdout(text);
}

// The index is trusted as it stands; a cheap look, through the archive
// already open, tells whether it still fits the archive (every entry inside
// its central directory, the first and last finding their central
// headers), and when it does not, standard error says so: the run itself
// goes on as described. A package that cannot be read back passes: the run
// reports what it meets.
void WarnOfAnIndexThatNoLongerFits(const morvanelib::LibArchive& archive) {
  if (archive.kind != morvanelib::LibArchiveKind::Zip || archive.zipHandle == nullptr) return;
  const std::unique_ptr<morvanelib::platform::RandomAccessFile> file = archive.zipHandle->ArchiveFile();
  if (!file || morvanelib::CheckIndexFits(*file, archive.zipHandle->ArchiveEnd(), archive.zipEntries) !=
                   morvanelib::ReadResult::Stale) {
    return;
  }
  const std::optional<std::u16string> index = morvanelib::IndexPathFor(archive.path.View());
  const std::string indexName = index ? morvanelib::platform::Utf16ToUtf8(*index) : std::string("the index file");
  PrintToStderr("tvhmake: warning: " + indexName + " no longer fits " +
                morvanelib::platform::Utf16ToUtf8(archive.path.View()) +
                " (it was made for an earlier state of the package); delete it and run tvhmake again\n");
}

int Run(const std::vector<std::u16string>& arguments) {
  PrintToStdout(kBanner);
  if (arguments.size() < 2) {
    PrintToStdout("\n\rerror:no input file");
    return 1;
  }
  morvanelib::LibArchive archive(arguments[1].c_str());
  int32_t result = archive.Open();
  if (result != morvanelib::kResultOk) {
    PrintWithCode("\n\rError opening ZIP %x", result);
    return 1;
  }
  WarnOfAnIndexThatNoLongerFits(archive);
  result = archive.SaveLoadIndex(true);
  if (result != morvanelib::kResultOk) {
    PrintWithCode("\n\rError creating TVH %x", result);
    return 1;
  }
  PrintToStdout("\n\r TVH created OK !");
  return 0;
}

}  // namespace

int ToolMain(const std::vector<std::u16string>& arguments) {
  try {
    return Run(arguments);
  } catch (const std::bad_alloc&) {
    // Memory ran out where no result code covers it (copying the path,
    // growing a map during the walk): report it as the failed open it is.
    PrintWithCode("\n\rError opening ZIP %x", morvanelib::kResultOutOfMemory);
    return 1;
  }
}
