#include "platform/Time.h"

#include <cstdint>

#include "platform/common/Calendar.h"
#include "platform/win32/Win32.h"

namespace morvanelib::platform {

// Windows' own range check is made here as well: Wine's
// SystemTimeToFileTime is laxer (it takes February 29 of any year, and years
// past 30827), and every host must give the same answers.
bool SystemTimeToFileTime(const SystemTime& time, FileTime& result) {
  if (!detail::IsValidSystemTime(time)) return false;
  SYSTEMTIME in;
  in.wYear = time.year;
  in.wMonth = time.month;
  in.wDayOfWeek = time.dayOfWeek;
  in.wDay = time.day;
  in.wHour = time.hour;
  in.wMinute = time.minute;
  in.wSecond = time.second;
  in.wMilliseconds = time.milliseconds;
  FILETIME out;
  if (!::SystemTimeToFileTime(&in, &out)) return false;
  result.lowDateTime = out.dwLowDateTime;
  result.highDateTime = out.dwHighDateTime;
  return true;
}

bool LocalFileTimeToFileTime(const FileTime& local, FileTime& utc) {
  const FILETIME in{local.lowDateTime, local.highDateTime};
  FILETIME out;
  if (!::LocalFileTimeToFileTime(&in, &out)) return false;
  const FileTime converted{out.dwLowDateTime, out.dwHighDateTime};
  // Some Windows versions add the bias without a range check; a result that
  // wrapped around (the shift is never more than a day) is out of range.
  constexpr uint64_t kMaxTicks = 0x7FFFFFFFFFFFFFFF;
  constexpr int64_t kDay = 864000000000;
  const auto shift = static_cast<int64_t>(converted.Ticks() - local.Ticks());
  if (local.Ticks() > kMaxTicks || converted.Ticks() > kMaxTicks || shift > kDay || shift < -kDay) return false;
  utc = converted;
  return true;
}

}  // namespace morvanelib::platform
