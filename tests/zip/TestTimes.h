// Expected file times, computed independently of the code under test. The
// tests run with TZ=UTC, so local DOS times are UTC as well.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/Time.h"

namespace morvanelib::testing_times {

constexpr int64_t kSecondsFrom1601To1970 = 11644473600;

inline platform::FileTime FromUnix(int64_t seconds) {
  return platform::FileTime::FromTicks(static_cast<uint64_t>((seconds + kSecondsFrom1601To1970) * 10000000));
}

inline platform::FileTime FromCalendar(int year, unsigned month, unsigned day, int hour = 0,
                                       int minute = 0, int second = 0) {
  using namespace std::chrono;
  const sys_days date = year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  const int64_t seconds = date.time_since_epoch().count() * 86400 + hour * 3600 + minute * 60 + second;
  return FromUnix(seconds);
}

}  // namespace morvanelib::testing_times
