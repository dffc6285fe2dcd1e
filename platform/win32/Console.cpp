#include "platform/Console.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "platform/common/Utf8Pieces.h"
#include "platform/win32/Win32.h"

namespace morvanelib::platform {
namespace {

// One text stream. A console is written in UTF-16 (WriteConsoleW): bytes
// written to it would be read in its code page (437, 850, 1252, ...), which
// shows most non-ASCII names as other characters. A pipe or a file gets the
// UTF-8 bytes through the C runtime.
class TextStream final {
 public:
  TextStream(DWORD which, FILE* stream) : stream_(stream) {
    HANDLE handle = ::GetStdHandle(which);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode)) console_ = handle;
  }
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;
  // At exit: the program's text has ended.
  ~TextStream() {
    if (console_ != nullptr) decoder_.Finish([this](std::u16string_view units) { Write(units); });
  }

  void Print(std::string_view text) {
    if (text.empty()) return;
    if (console_ == nullptr) {
      std::fwrite(text.data(), 1, text.size(), stream_);
      return;
    }
    std::fflush(stream_);  // whatever the C runtime holds comes first
    decoder_.Decode(text, [this](std::u16string_view units) { Write(units); });
  }

 private:
  void Write(std::u16string_view units) {
    // Older consoles refuse very large writes; none ends between the two
    // halves of a surrogate pair.
    constexpr size_t kMostUnits = 8192;
    while (!units.empty()) {
      size_t count = std::min(units.size(), kMostUnits);
      if (count < units.size() && units[count - 1] >= 0xD800 && units[count - 1] <= 0xDBFF) --count;
      DWORD written = 0;
      if (!::WriteConsoleW(console_, units.data(), static_cast<DWORD>(count), &written, nullptr) || written == 0) {
        return;  // as with a failed write to a pipe, the text is lost
      }
      units.remove_prefix(std::min<size_t>(written, units.size()));
    }
  }

  FILE* stream_;
  HANDLE console_ = nullptr;
  detail::Utf8PieceDecoder decoder_;
};

TextStream& Stdout() {
  static TextStream stream(STD_OUTPUT_HANDLE, stdout);
  return stream;
}

TextStream& Stderr() {
  static TextStream stream(STD_ERROR_HANDLE, stderr);
  return stream;
}

}  // namespace

void PrintToStdout(std::string_view text) { Stdout().Print(text); }

void PrintToStderr(std::string_view text) { Stderr().Print(text); }

void SetStdoutBinary() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace morvanelib::platform
