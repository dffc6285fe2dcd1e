/*
 * Runs a command over each package path and keeps the worst exit code. In text it writes a heading
 * for each package; with JSON it wraps several objects in one array. Failures go to err as text
 * and, with JSON, also as objects.
 */
#include "app/TvhInfoReport.h"


#include "app/TvhInfoExit.h"
#include "app/TvhInfoText.h"

namespace tvhinfo {

void ReportFailure(Report& report, const char* key, std::u16string_view path,
                   const std::function<std::string(std::string_view shownPath)>& message) {
  report.err.Write("tvhinfo: ");
  // The message is built twice, its path shown as NameText for the terminal and as ToWtf8 for
  // JSON.
  report.err.Write(message(NameText(path)));
  report.err.Put('\n');
  if (report.json == nullptr) return;
  report.json->BeginObject();
  report.json->Key(key).String(path);
  report.json->Key("error").String(message(ToWtf8(path)));
  report.json->EndObject();
}

int ForEachPackage(const std::vector<std::u16string>& paths, bool json, Separation separation, Output& out,
                   Output& err, const PackageCommand& command) {
  const bool several = paths.size() > 1;
  JsonWriter writer(out);
  Report report{out, err, json ? &writer : nullptr, {}};
  if (json && several) writer.BeginArray();
  const bool headings = !json && several && separation == Separation::Headers;
  int worst = 0;
  bool headed = false;  // some package's heading was written
  for (size_t i = 0; i < paths.size(); ++i) {
    if (headings) {
      report.heading.clear();
      if (headed) report.heading += '\n';
      AppendName(report.heading, paths[i]);
      report.heading += ":\n";
    }
    worst = WorseExit(worst, command(paths[i], report));
    // StartText clears the heading when the command writes it, so only a written heading makes
    // later ones start with a blank line: a first package that fails at once adds none.
    if (headings && report.heading.empty()) headed = true;  // the command wrote it
    report.heading.clear();
    out.Flush();
    err.Flush();
  }
  if (json) {
    if (several) writer.EndArray();
    writer.Finish();
  }
  return worst;
}

}  // namespace tvhinfo
