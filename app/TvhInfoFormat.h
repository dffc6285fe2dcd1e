// Pieces of output shared by the commands: an index entry as JSON and as a
// line of text, and the message of an archive API result.
#pragma once

#include <string>
#include <string_view>

#include "app/TvhInfoJson.h"
#include "libarchive/LibArchive.h"

namespace tvhinfo {

Json EntryJson(std::u16string_view name, const morvanelib::ZIPENTRYSMALL& value);

// "index 2  size 10  central 300".
std::string EntryText(const morvanelib::ZIPENTRYSMALL& value);

// The English message of an archive API result code.
std::string ZipResultMessage(uint32_t code);

// A path for messages: the path as given, readable.
std::string PathText(std::u16string_view path);

}  // namespace tvhinfo
