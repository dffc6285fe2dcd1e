// Proleptic Gregorian calendar arithmetic shared by every platform's time
// conversions.
#pragma once

#include <cstdint>

#include "platform/Time.h"

namespace morvanelib::platform::detail {

inline constexpr uint64_t kTicksPerSecond = 10'000'000;
inline constexpr uint64_t kSecondsPerDay = 86'400;
inline constexpr int64_t kDaysFrom1601To1970 = 134'774;

constexpr bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The range Windows accepts for a calendar time: a valid date and time
// between the years 1601 and 30827.
bool IsValidSystemTime(const SystemTime& time);

// Days from 1970-01-01 to the given date.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

struct CivilDate {
  int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// The date `days` after 1970-01-01 (negative: before).
CivilDate CivilFromDays(int64_t days);

}  // namespace morvanelib::platform::detail
