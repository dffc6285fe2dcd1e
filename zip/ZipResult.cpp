/*
 * Keeps the result of the most recent archive operation in one shared global and turns a result
 * code into its message. The message is copied, cut to fit and zero-terminated, into a caller's
 * buffer of kZipResultBufferSize characters. ZIPRC_RECENT asks for whatever lastZipResult holds at
 * the time of the call.
 */
#include "zip/ZipResult.h"

#include <algorithm>
#include <string_view>

namespace morvanelib {

// Starts as ZIPRC_OK, so asking for ZIPRC_RECENT before any operation gives "Success".
uint32_t lastZipResult = ZIPRC_OK;

namespace {

// Any code not listed falls to the default text, so every code gets a message.
std::u16string_view MessageOf(uint32_t code) {
  switch (code) {
    case ZIPRC_OK: return u"Success";
    case ZIPRC_DUPHANDLE: return u"Culdn't duplicate handle";
    case ZIPRC_OPENFILE: return u"Couldn't create/open file";
    case ZIPRC_ALLOC: return u"Failed to allocate memory";
    case ZIPRC_WRITEFILE: return u"Error writing to file";
    case ZIPRC_ITEMMISSING: return u"File not found in the zipfile";
    case ZIPRC_MOREDATA: return u"Still more data to unzip";
    case ZIPRC_BADARCHIVE: return u"Zipfile is corrupt or not a zipfile";
    case ZIPRC_READFILE: return u"Error reading file";
    case ZIPRC_NEEDPASSWORD: return u"Correct password required";
    case ZIPRC_BADARGS: return u"Caller: faulty arguments";
    case ZIPRC_NOTMEMORY: return u"Caller: can only get memory of a memory zipfile";
    case ZIPRC_MEMTOOSMALL: return u"Caller: not enough space allocated for memory zipfile";
    case ZIPRC_PREVERROR: return u"Caller: there was a previous error";
    case ZIPRC_ADDSENDED: return u"Caller: additions to the zip have already been ended";
    case ZIPRC_SIZEWRONG: return u"Zip-bug: the anticipated size turned out wrong";
    case ZIPRC_PARTLYDONE: return u"Caller: the file had already been partially unzipped";
    case ZIPRC_MIXEDMODE: return u"Caller: mixing creation and opening of zip";
    case ZIPRC_NOTINIT: return u"Zip-bug: internal initialisation not completed";
    case ZIPRC_UNSEEKABLE: return u"Zip-bug: trying to seek the unseekable";
    case ZIPRC_MINDCHANGE: return u"Zip-bug: tried to change mind, but not allowed";
    case ZIPRC_FLATION: return u"Zip-bug: an internal error during flation";
    default: return u"unknown zip result code";
  }
}

}  // namespace

uint32_t FormatZipResult(uint32_t code, char16_t* buffer) {
  if (code == ZIPRC_RECENT) code = lastZipResult;
  const std::u16string_view message = MessageOf(code);
  if (buffer != nullptr) {
    // Leaves room for the terminator: an 18-character message with a buffer size of 16 copies 15
    // characters and then the zero.
    const size_t copied = std::min<size_t>(message.size(), kZipResultBufferSize - 1);
    std::copy_n(message.data(), copied, buffer);
    buffer[copied] = u'\0';
  }
  // This is the full message length, not the number copied, so a null buffer only measures, and a
  // result above kZipResultBufferSize - 1 shows the text was cut.
  return static_cast<uint32_t>(message.size());
}

}  // namespace morvanelib
