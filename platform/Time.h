// Calendar and file times, with the results of the Win32 conversions.
#pragma once

#include <cstdint>

namespace morvanelib::platform {

// A calendar time; month 1 to 12, dayOfWeek ignored on input.
struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t dayOfWeek = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// 100-nanosecond intervals since 1601-01-01 00:00, as two unsigned halves.
struct FileTime {
  uint32_t lowDateTime = 0;
  uint32_t highDateTime = 0;

  static FileTime FromTicks(uint64_t ticks) {
    return {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
  }
  uint64_t Ticks() const { return (static_cast<uint64_t>(highDateTime) << 32) | lowDateTime; }
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// File time to calendar time (UTC in, UTC out), any file time.
SystemTime FileTimeToSystemTime(const FileTime& time);

// Calendar time to file time. False when the calendar time is not a valid
// date and time between the years 1601 and 30827; `result` is then unchanged.
bool SystemTimeToFileTime(const SystemTime& time, FileTime& result);

// A local file time to UTC by the machine's current time-zone bias (the
// offset in force now, daylight saving included), found once per process.
// False when the result falls outside the file-time range.
bool LocalFileTimeToFileTime(const FileTime& local, FileTime& utc);

}  // namespace morvanelib::platform
