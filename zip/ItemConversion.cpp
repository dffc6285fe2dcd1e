#include "zip/ItemConversion.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/LittleEndian.h"
#include "platform/Text.h"

namespace morvanelib {

namespace {

// Strips what would let a name climb out of the place it is unpacked to: a
// drive prefix, leading separators and everything up to the last ".."
// between separators. After every move the tests start again from the first.
// `mayHoldDotDot` false promises that the text has no ".." at all, which
// spares the searches for the usual name.
std::u16string_view SanitiseName(std::u16string_view text, bool mayHoldDotDot) {
  static constexpr std::u16string_view kParentSteps[] = {u"\\..\\", u"\\../", u"/../", u"/..\\"};
  size_t cursor = 0;
  for (;;) {
    const std::u16string_view rest = text.substr(cursor);
    if (rest.size() >= 2 && rest[1] == u':') {
      cursor += 2;
      continue;
    }
    if (!rest.empty() && (rest[0] == u'\\' || rest[0] == u'/')) {
      cursor += 1;
      continue;
    }
    bool moved = false;
    if (mayHoldDotDot && rest.find(u"..") != std::u16string_view::npos) {
      for (const std::u16string_view step : kParentSteps) {
        const size_t at = rest.find(step);
        if (at != std::u16string_view::npos) {
          cursor += at + step.size();
          moved = true;
          break;
        }
      }
    }
    if (!moved) return rest;
  }
}

// Seconds since 1970 (signed 32-bit, UTC) to a file time.
platform::FileTime UnixTimeToFileTime(uint32_t stored) {
  const int64_t seconds = static_cast<int32_t>(stored);
  return platform::FileTime::FromTicks(static_cast<uint64_t>((seconds + 11644473600) * 10000000));
}

// The DOS date and time (local time) as a UTC file time; 0 when it is no
// calendar time (a zeroed date, for one).
platform::FileTime DosTimeToFileTime(uint32_t dosTimeDate) {
  platform::SystemTime local;
  local.year = static_cast<uint16_t>(1980 + (dosTimeDate >> 25));
  local.month = static_cast<uint16_t>((dosTimeDate >> 21) & 0x0F);
  local.day = static_cast<uint16_t>((dosTimeDate >> 16) & 0x1F);
  local.hour = static_cast<uint16_t>((dosTimeDate >> 11) & 0x1F);
  local.minute = static_cast<uint16_t>((dosTimeDate >> 5) & 0x3F);
  local.second = static_cast<uint16_t>((dosTimeDate & 0x1F) * 2);
  platform::FileTime localTime;
  platform::FileTime utcTime;
  if (platform::SystemTimeToFileTime(local, localTime) && platform::LocalFileTimeToFileTime(localTime, utcTime)) {
    return utcTime;
  }
  return {};
}

constexpr uint32_t kDosLikeHosts[] = {0, 7, 11, 14};  // MS-DOS, Macintosh, NTFS, VFAT

}  // namespace

void ConvertItemName(const unsigned char* utf8Name, char16_t* name) {
  // UTF-16 needs at most one unit per UTF-8 byte, and at most 260 bytes are
  // read, so the name is decoded straight into `name`.
  size_t units = 0;
  bool mayHoldDotDot = false;
  if (utf8Name != nullptr) {
    const auto* bytes = reinterpret_cast<const char*>(utf8Name);
    const void* nul = std::memchr(bytes, '\0', kItemNameSize);
    const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : kItemNameSize;
    const std::string_view text(bytes, length);
    units = platform::Utf8ToUtf16(text, name);
    // A name that filled its buffer has no room left for the terminator.
    units = std::min<size_t>(units, kItemNameSize - 1);
    // Decoding keeps every '.' byte as one '.' unit and puts nothing between
    // two of them, so a ".." among the units was one among the bytes.
    mayHoldDotDot = text.find("..") != std::string_view::npos;
  }
  const std::u16string_view sanitised = SanitiseName(std::u16string_view(name, units), mayHoldDotDot);
  if (sanitised.data() != name) std::memmove(name, sanitised.data(), sanitised.size() * sizeof(char16_t));
  std::memset(name + sanitised.size(), 0, (kItemNameSize - sanitised.size()) * sizeof(char16_t));
}

std::u16string ConvertWholeItemName(std::string_view stored) {
  const std::string_view text = stored.substr(0, std::min(stored.find('\0'), stored.size()));
  const std::u16string units = platform::Utf8ToUtf16(text);
  return std::u16string(SanitiseName(units, text.find("..") != std::string_view::npos));
}

uint32_t ConvertItemAttributes(uint32_t versionMadeBy, uint32_t externalAttributes) {
  const uint32_t host = (versionMadeBy >> 8) & 0xFF;
  if (std::find(std::begin(kDosLikeHosts), std::end(kDosLikeHosts), host) !=
      std::end(kDosLikeHosts)) {
    return externalAttributes &
           (kAttributeReadOnly | kAttributeHidden | kAttributeSystem | kAttributeDirectory |
            kAttributeArchive);
  }
  // Unix mode in the high half: 0x4000 is a directory, 0x80 the owner's
  // write permission.
  uint32_t attributes = kAttributeArchive;
  if ((externalAttributes & (0x4000u << 16)) != 0) attributes |= kAttributeDirectory;
  if ((externalAttributes & (0x0080u << 16)) == 0) attributes |= kAttributeReadOnly;
  return attributes;
}

uint32_t UnixModeOf(uint32_t versionMadeBy, uint32_t externalAttributes) {
  const uint32_t host = (versionMadeBy >> 8) & 0xFF;
  return host == 3 || host == 19 ? externalAttributes >> 16 : 0;
}

void ConvertItemTimes(uint32_t dosTimeDate, const unsigned char* extra, uint32_t extraLength,
                      platform::FileTime& accessTime, platform::FileTime& creationTime,
                      platform::FileTime& modificationTime) {
  const platform::FileTime dosTime = DosTimeToFileTime(dosTimeDate);
  accessTime = dosTime;
  creationTime = dosTime;
  modificationTime = dosTime;

  if (extra == nullptr) return;
  // Blocks: 2-byte ID, 2-byte data size, data. Only the first "UT" block
  // counts; its times are read regardless of its stated size but never past
  // the end of the extra field.
  uint64_t offset = 0;
  while (offset + 4 < extraLength) {
    const unsigned char* block = extra + offset;
    if (block[0] == 'U' && block[1] == 'T') {
      const uint32_t flags = block[4];
      platform::FileTime* const targets[] = {&modificationTime, &accessTime, &creationTime};
      uint64_t position = offset + 5;
      for (uint32_t bit = 0; bit < 3; ++bit) {
        if ((flags & (1u << bit)) == 0) continue;
        if (position + 4 > extraLength) break;
        *targets[bit] = UnixTimeToFileTime(platform::LoadU32LE(extra + position));
        position += 4;
      }
      return;
    }
    offset += 4 + uint64_t{platform::LoadU16LE(block + 2)};
  }
}

}  // namespace morvanelib
