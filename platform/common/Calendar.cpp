/*
 * Checks calendar times and converts file-time ticks to calendar fields, through day counts
 * relative to 1970-01-01 in the Gregorian calendar extended backwards. DaysFromCivil and
 * CivilFromDays are inverses over eras of 146097 days. FileTimeToSystemTime splits ticks into
 * whole days and seconds of the day, and feeds the days to CivilFromDays.
 */
#include "platform/common/Calendar.h"

namespace morvanelib::platform::detail {

bool IsValidSystemTime(const SystemTime& t) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1) return false;
  // February gains a day in leap years; dayOfWeek is not checked, and second 60 is refused.
  const unsigned days = kDays[t.month - 1] + (t.month == 2 && IsLeapYear(t.year) ? 1 : 0);
  return t.day <= days && t.hour < 24 && t.minute < 60 && t.second < 60 && t.milliseconds < 1000;
}

// Both directions count in eras of 400 years from 0000-03-01, so that the
// leap day falls at the end of each counted year.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Counting years from March puts January and February in the previous year.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // Example: month 4 gives (153·1+2)/5 = 31, the days of March before April 1; for 1970-01-01 the
  // sum reaches 719468, so that date yields 0.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

CivilDate CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // Taking out the leap days of every 4, 100 and 400 years lets a plain division by 365 find the
  // year.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const auto day = static_cast<unsigned>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  // January and February fall in the calendar year after their counted year.
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace morvanelib::platform::detail

namespace morvanelib::platform {

SystemTime FileTimeToSystemTime(const FileTime& time) {
  using namespace detail;
  const uint64_t ticks = time.Ticks();
  const uint64_t seconds = ticks / kTicksPerSecond;
  const uint64_t secondOfDay = seconds % kSecondsPerDay;
  // Days since 1601 become days since 1970, the origin CivilFromDays counts from.
  const CivilDate date = CivilFromDays(static_cast<int64_t>(seconds / kSecondsPerDay) - kDaysFrom1601To1970);
  SystemTime out;
  out.year = static_cast<uint16_t>(date.year);
  out.month = static_cast<uint16_t>(date.month);
  out.day = static_cast<uint16_t>(date.day);
  out.dayOfWeek = static_cast<uint16_t>((seconds / kSecondsPerDay + 1) % 7);  // 1601-01-01 was a Monday
  out.hour = static_cast<uint16_t>(secondOfDay / 3600);
  out.minute = static_cast<uint16_t>(secondOfDay / 60 % 60);
  out.second = static_cast<uint16_t>(secondOfDay % 60);
  // A tick is 100 ns, so 10,000 ticks make a millisecond.
  out.milliseconds = static_cast<uint16_t>(ticks % kTicksPerSecond / 10'000);
  return out;
}

}  // namespace morvanelib::platform
