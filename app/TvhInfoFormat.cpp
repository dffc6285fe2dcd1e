/*
 * Builds the output pieces the commands share: an index entry as JSON members or text columns, an
 * index scan's damage object, readable names for open failures, compression methods and archive
 * result codes, and the report of a command that stops. ReportFailure calls the caller's message
 * builder twice: once with the path as NameText shows it, for the line on err, and once with its
 * ToWtf8 text, for the JSON document. One builder therefore serves both outputs.
 */
#include "app/TvhInfoFormat.h"

#include "app/TvhInfoText.h"
#include "zip/ZipResult.h"

namespace tvhinfo {

void EntryMembers(JsonWriter& json, std::u16string_view name, const morvanelib::ZIPENTRYSMALL& value) {
  json.Key("name").String(name);
  json.Key("index").Number(value.index);
  json.Key("uncompressedSize").Number(value.uncompressedSize);
  json.Key("centralHeaderOffset").Number(value.centralHeaderOffset);
}

void DamageMember(JsonWriter& json, const IndexEnd& end) {
  json.Key("damage");
  // The key is already written, so an undamaged index still gets a value: null.
  if (!end.Damaged()) return json.Null();
  json.BeginObject();
  json.Key("offset").Number(end.stopOffset);
  json.Key("reason").String(StopId(end.stop));
  json.Key("message").String(DescribeStop(end));
  json.EndObject();
}

void AppendEntryText(std::string& out, const morvanelib::ZIPENTRYSMALL& value) {
  out += "index ";
  out += std::to_string(value.index);
  out += "  size ";
  out += std::to_string(value.uncompressedSize);
  out += "  central ";
  out += std::to_string(value.centralHeaderOffset);
}

std::string OpenFailureReason(const morvanelib::platform::OpenError& error) {
  using Kind = morvanelib::platform::OpenError::Kind;
  switch (error.kind) {
    case Kind::NotFound:
      return "no such file";
    case Kind::IsDirectory:
      return "it is a directory";
    case Kind::NotAFile:
      return "not a regular file";
    case Kind::AccessDenied:
      // A refused access prefers the system's own text and falls back to a fixed phrase only when
      // that text is empty.
      return error.message.empty() ? std::string("permission denied") : error.message;
    case Kind::Other:
      break;
  }
  // Kind::Other, and any value outside the listed cases, ends here: the system's message, or "the
  // system refused" when it has none.
  return error.message.empty() ? std::string("the system refused") : error.message;
}

namespace {

const char* MethodName(uint16_t method) {
  switch (method) {
    case 0: return "stored";
    case 8: return "deflated";
    case 9: return "deflate64";
    case 12: return "bzip2";
    case 14: return "lzma";
    case 93: return "zstd";
    case 95: return "xz";
    case 98: return "ppmd";
    case 99: return "aes";
    default: return nullptr;
  }
}

}  // namespace

std::string MethodText(uint16_t method) {
  const char* name = MethodName(method);
  if (name != nullptr) return name;
  // A method with no name is shown by number, so method 7 gives "#7".
  std::string number = "#";
  number += std::to_string(method);
  return number;
}

std::string ZipResultMessage(uint32_t code) {
  // The zero-filled buffer, sized by the library's constant, receives the formatted message, which
  // is then converted to UTF-8-style bytes.
  char16_t buffer[morvanelib::kZipResultBufferSize] = {};
  morvanelib::FormatZipResult(code, buffer);
  return ToWtf8(buffer);  // fixed English text
}

void ReportFailure(Output& out, Output& err, bool json, const char* key, std::u16string_view path,
                   const PathMessage& message) {
  err.Write("tvhinfo: ");
  err.Write(message(NameText(path)));
  err.Put('\n');
  // Text runs stop after the line on err; JSON runs also write a small document on out, so a
  // reader of out still gets a result.
  if (!json) return;
  JsonWriter writer(out);
  writer.BeginObject();
  writer.Key(key).String(path);
  writer.Key("error").String(message(ToWtf8(path)));
  writer.EndObject();
  writer.Finish();
}

}  // namespace tvhinfo
