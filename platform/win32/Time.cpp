#include "platform/Time.h"

#include <cstdint>

#include "platform/win32/Win32.h"

namespace morvanelib::platform {
namespace {

bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Windows' own range check. Wine's SystemTimeToFileTime is laxer (it takes
// February 29 of any year, and years past 30827), so the check is made here
// as well, and every host gives the same answers.
bool IsValid(const SystemTime& t) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1) return false;
  const unsigned days = kDays[t.month - 1] + (t.month == 2 && IsLeapYear(t.year) ? 1 : 0);
  return t.day <= days && t.hour < 24 && t.minute < 60 && t.second < 60 && t.milliseconds < 1000;
}

}  // namespace

bool SystemTimeToFileTime(const SystemTime& time, FileTime& result) {
  if (!IsValid(time)) return false;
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
