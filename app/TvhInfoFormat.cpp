#include "app/TvhInfoFormat.h"

#include "app/TvhInfoText.h"
#include "zip/ZipResult.h"

namespace tvhinfo {

Json EntryJson(std::u16string_view name, const morvanelib::ZIPENTRYSMALL& value) {
  return Json{{"name", JsonText(name)},
              {"index", value.index},
              {"uncompressedSize", value.uncompressedSize},
              {"centralHeaderOffset", value.centralHeaderOffset}};
}

std::string EntryText(const morvanelib::ZIPENTRYSMALL& value) {
  return "index " + std::to_string(value.index) + "  size " + std::to_string(value.uncompressedSize) + "  central " +
         std::to_string(value.centralHeaderOffset);
}

std::string ZipResultMessage(uint32_t code) {
  char16_t buffer[morvanelib::kZipResultBufferSize] = {};
  morvanelib::FormatZipResult(code, buffer);
  return ToDisplayUtf8(buffer);
}

std::string PathText(std::u16string_view path) { return ToDisplayUtf8(path); }

}  // namespace tvhinfo
