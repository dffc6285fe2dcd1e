/*
 * Tests the conversions between calendar fields (SystemTime) and 100 ns ticks counted from
 * 1601-01-01 (FileTime). It checks known tick values, round trips over a full 400-year cycle,
 * rejection of invalid fields without touching the output, and the local-to-UTC shift. Make and
 * Show build and print SystemTime values so each failure names its date. The local-time tests read
 * the TZ variable, and one of them skips unless it names UTC.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Time.h"

namespace morvanelib::platform {
namespace {

// 86,400 seconds a day times 10,000,000 ticks a second, so one tick is 100 ns and one millisecond
// is 10,000 ticks.
constexpr uint64_t kTicksPerDay = 864'000'000'000;

// Omitted fields default to midnight with zero milliseconds; Make never sets dayOfWeek.
SystemTime Make(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
  SystemTime t;
  t.year = static_cast<uint16_t>(year);
  t.month = static_cast<uint16_t>(month);
  t.day = static_cast<uint16_t>(day);
  t.hour = static_cast<uint16_t>(hour);
  t.minute = static_cast<uint16_t>(minute);
  t.second = static_cast<uint16_t>(second);
  t.milliseconds = static_cast<uint16_t>(ms);
  return t;
}

// Every field except dayOfWeek is printed, so comparing two Show strings ignores the weekday that
// FileTimeToSystemTime fills in.
std::string Show(const SystemTime& t) {
  return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) + " " +
         std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second) + "." +
         std::to_string(t.milliseconds);
}

TEST(SystemTimeToFileTimeTest, ValidDates) {
  struct Case {
    SystemTime time;
    uint64_t ticks;
  };
  // In the 1980-12-31 case, 1980 is a leap year of 366 days, so its last day lies 365 days after
  // 1980-01-01.
  const std::vector<Case> cases = {
      {Make(1601, 1, 1), 0},
      {Make(1601, 1, 1, 0, 0, 0, 1), 10'000},
      {Make(1970, 1, 1), 116'444'736'000'000'000},
      {Make(1980, 1, 1), 119'600'064'000'000'000},                // the DOS epoch
      {Make(2000, 2, 29, 12, 34, 56, 789), 125'963'012'967'890'000},  // leap day of a century divisible by 400
      {Make(2024, 2, 29, 23, 59, 59, 999), 133'537'247'999'990'000},
      {Make(1980, 12, 31), 119'600'064'000'000'000 + 365 * kTicksPerDay},  // 1980 is a leap year
      {Make(30827, 12, 31, 23, 59, 59, 999), 9'223'149'887'999'990'000},  // the last representable moment
  };
  for (const Case& c : cases) {
    FileTime result;
    ASSERT_TRUE(SystemTimeToFileTime(c.time, result)) << Show(c.time);
    EXPECT_EQ(result.Ticks(), c.ticks) << Show(c.time);
  }
}

TEST(FileTimeToSystemTimeTest, InverseOfTheCalendarConversion) {
  const std::vector<SystemTime> times = {Make(1601, 1, 1),         Make(1601, 12, 31, 23, 59, 59, 999),
                                         Make(1900, 2, 28),        Make(1900, 3, 1),
                                         Make(1970, 1, 1),         Make(2000, 2, 29, 12, 34, 56, 789),
                                         Make(2024, 2, 29),        Make(2100, 3, 1, 1, 2, 3),
                                         Make(30827, 12, 31, 23, 59, 59, 999)};
  for (const SystemTime& time : times) {
    FileTime ticks;
    ASSERT_TRUE(SystemTimeToFileTime(time, ticks)) << Show(time);
    EXPECT_EQ(Show(FileTimeToSystemTime(ticks)), Show(time));
  }
  // Every day of four centuries, one after another.
  for (uint64_t day = 0; day < 146097; ++day) {
    // 146,097 days make one Gregorian 400-year cycle, so every leap-year rule is crossed. The
    // extra 1234 ms shows that the time of day also survives both directions.
    const SystemTime time = FileTimeToSystemTime(FileTime::FromTicks(day * kTicksPerDay + 1234 * 10'000));
    FileTime back;
    ASSERT_TRUE(SystemTimeToFileTime(time, back)) << day;
    ASSERT_EQ(back.Ticks(), day * kTicksPerDay + 1234 * 10'000) << day;
  }
  EXPECT_EQ(FileTimeToSystemTime(FileTime::FromTicks(0)).dayOfWeek, 1);  // a Monday
  EXPECT_EQ(FileTimeToSystemTime(FileTime::FromTicks(116'444'736'000'000'000)).dayOfWeek, 4);  // 1970: a Thursday
  // The largest tick count still converts, to a year far beyond the 30827 limit that
  // SystemTimeToFileTime accepts, so only this direction is checked.
  EXPECT_EQ(FileTimeToSystemTime(FileTime::FromTicks(UINT64_MAX)).year, 60056);
}

TEST(SystemTimeToFileTimeTest, DayOfWeekIsIgnored) {
  SystemTime t = Make(1980, 1, 1);
  t.dayOfWeek = 6;  // 1980-01-01 was a Tuesday (2); any value is accepted
  FileTime result;
  ASSERT_TRUE(SystemTimeToFileTime(t, result));
  // This is the same value as the DOS epoch case in ValidDates, so the stray weekday changed
  // nothing.
  EXPECT_EQ(result.Ticks(), 119'600'064'000'000'000u);
}

TEST(SystemTimeToFileTimeTest, InvalidDatesFailAndLeaveResult) {
  const std::vector<SystemTime> cases = {
      Make(1980, 0, 0),   // the zero DOS date
      Make(1980, 0, 1),   Make(1980, 13, 1), Make(1980, 1, 0),  Make(1980, 1, 32), Make(1980, 4, 31),
      Make(1981, 2, 29),  // not a leap year
      Make(1900, 2, 29),  // century not divisible by 400
      Make(2100, 2, 29),  Make(1980, 1, 1, 24), Make(1980, 1, 1, 0, 60), Make(1980, 1, 1, 0, 0, 60),
      Make(1980, 1, 1, 0, 0, 0, 1000),  Make(1600, 12, 31), Make(30828, 1, 1), Make(0, 1, 1),
      Make(1980, 1, 1, 0xFFFF),
  };
  for (const SystemTime& t : cases) {
    // A distinctive nonzero value makes any write to result on failure visible.
    FileTime result = FileTime::FromTicks(0x0123456789ABCDEF);
    EXPECT_FALSE(SystemTimeToFileTime(t, result)) << Show(t);
    EXPECT_EQ(result.Ticks(), 0x0123456789ABCDEFu) << Show(t);
  }
}

// CTest runs the tests with TZ=UTC, where the bias is zero. Run by hand in
// another zone the expectation does not hold, so the test says why it skips.
bool RunningInUtc() {
  const char* tz = std::getenv("TZ");
  // Only the exact strings UTC and UTC0 count; any other way of naming a zero offset makes the
  // test skip.
  return tz && (std::string(tz) == "UTC" || std::string(tz) == "UTC0");
}

TEST(LocalFileTimeToFileTimeTest, UtcMachineKeepsTheTime) {
  if (!RunningInUtc()) GTEST_SKIP() << "needs TZ=UTC, as CTest sets it";
  // The last value is the largest with the top bit clear; the next test shows that values with the
  // top bit set are refused.
  for (uint64_t ticks : {uint64_t{0}, uint64_t{119'600'064'000'000'000}, uint64_t{133'537'247'999'990'000},
                         uint64_t{0x7FFFFFFFFFFFFFFF}}) {
    FileTime utc;
    ASSERT_TRUE(LocalFileTimeToFileTime(FileTime::FromTicks(ticks), utc)) << ticks;
    EXPECT_EQ(utc.Ticks(), ticks);
  }
}

TEST(LocalFileTimeToFileTimeTest, OutOfRangeFailsAndLeavesResult) {
  for (uint64_t ticks : {uint64_t{0x8000000000000000}, ~uint64_t{0}}) {
    // 42 is a sentinel that must survive the refused conversion.
    FileTime utc = FileTime::FromTicks(42);
    EXPECT_FALSE(LocalFileTimeToFileTime(FileTime::FromTicks(ticks), utc)) << ticks;
    EXPECT_EQ(utc.Ticks(), 42u);
  }
}

TEST(LocalFileTimeToFileTimeTest, BiasIsOneFixedShift) {
  // Whatever the zone, the same bias applies to every time: winter and
  // summer dates of one run shift alike (the offset in force now).
  const uint64_t winter = 119'600'064'000'000'000;                   // 1980-01-01
  // 31 + 29 + 31 + 30 + 31 + 30 = 182 days from 1 January reach 1 July in the leap year 1980.
  const uint64_t summer = winter + 182 * kTicksPerDay;                // 1980-07-01
  FileTime a, b;
  ASSERT_TRUE(LocalFileTimeToFileTime(FileTime::FromTicks(winter), a));
  ASSERT_TRUE(LocalFileTimeToFileTime(FileTime::FromTicks(summer), b));
  EXPECT_EQ(a.Ticks() - winter, b.Ticks() - summer);
  const auto shift = static_cast<int64_t>(a.Ticks() - winter);
  // The bias may have either sign, so its magnitude is bounded by one day; a two-hour zone, for
  // example, gives 72,000,000,000 ticks.
  EXPECT_LE(shift < 0 ? -shift : shift, static_cast<int64_t>(kTicksPerDay));
}

}  // namespace
}  // namespace morvanelib::platform
