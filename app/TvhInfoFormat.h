// Pieces of output shared by the commands: an index entry as JSON and as a
// line of text, an index file's damage as JSON, the message of an archive
// API result, and the error report of a command that cannot go on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/TvhInfoIndexScan.h"
#include "app/TvhInfoJson.h"
#include "app/TvhInfoOutput.h"
#include "libarchive/LibArchive.h"
#include "platform/RandomAccessFile.h"

namespace tvhinfo {

// {"name", "index", "uncompressedSize", "centralHeaderOffset"} members,
// inside an object the caller opened.
void EntryMembers(JsonWriter& json, std::u16string_view name, const morvanelib::ZIPENTRYSMALL& value);

// The "damage" member: null for an index file that reads to its end, else
// where ("offset") and why ("reason", "message") the reading stopped.
void DamageMember(JsonWriter& json, const IndexEnd& end);

// Appends "index 2  size 10  central 300".
void AppendEntryText(std::string& out, const morvanelib::ZIPENTRYSMALL& value);

// Why a file does not open, as the front door says it of a package: "no
// such file", "it is a directory", the system's text for a permission
// refused, ...
std::string OpenFailureReason(const morvanelib::platform::OpenError& error);

// A compression method's usual name ("stored", "deflated", "bzip2", ...), or
// "#N" for a number without one.
std::string MethodText(uint16_t method);

// The English message of an archive API result code.
std::string ZipResultMessage(uint32_t code);

// A message naming a file, made from the path as it is to be shown: the
// text output shows it as NameText does, a JSON string holds it as its own
// text (ToWtf8).
using PathMessage = std::function<std::string(std::string_view shownPath)>;

// The report of a command that cannot go on: "tvhinfo: MESSAGE" on `err`,
// and with `json` the document {KEY: path, "error": MESSAGE} on `out`.
void ReportFailure(Output& out, Output& err, bool json, const char* key, std::u16string_view path,
                   const PathMessage& message);

}  // namespace tvhinfo
