#include "platform/Time.h"

#include <ctime>

namespace morvanelib::platform {
namespace {

constexpr uint64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kDaysFrom1601To1970 = 134'774;
constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// Seconds east of UTC in force now, read once: converting many times must
// not cost a time-zone look-up each.
int64_t CurrentUtcOffsetSeconds() {
  static const int64_t offset = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return int64_t{0};
    return static_cast<int64_t>(local.tm_gmtoff);
  }();
  return offset;
}

}  // namespace

bool SystemTimeToFileTime(const SystemTime& time, FileTime& result) {
  if (time.year < 1601 || time.year > 30827 || time.month < 1 || time.month > 12 || time.day < 1 ||
      time.day > DaysInMonth(time.year, time.month) || time.hour > 23 || time.minute > 59 || time.second > 59 ||
      time.milliseconds > 999) {
    return false;
  }
  const int64_t days = DaysFromCivil(time.year, time.month, time.day) + kDaysFrom1601To1970;
  const uint64_t seconds = static_cast<uint64_t>(days) * 86400 + time.hour * 3600u + time.minute * 60u + time.second;
  result = FileTime::FromTicks(seconds * kTicksPerSecond + time.milliseconds * 10'000ull);
  return true;
}

bool LocalFileTimeToFileTime(const FileTime& local, FileTime& utc) {
  const int64_t bias = CurrentUtcOffsetSeconds() * static_cast<int64_t>(kTicksPerSecond);
  const uint64_t ticks = local.Ticks();
  if (ticks > kMaxFileTime) return false;
  const int64_t converted = static_cast<int64_t>(ticks) - bias;
  if (converted < 0) return false;
  utc = FileTime::FromTicks(static_cast<uint64_t>(converted));
  return true;
}

}  // namespace morvanelib::platform
