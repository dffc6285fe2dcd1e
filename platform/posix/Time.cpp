/*
 * Converts calendar times to file-time ticks counted from 1601, and local file times to UTC using
 * the offset read at first use.
 */
#include "platform/Time.h"

#include <ctime>

#include "platform/common/Calendar.h"

namespace morvanelib::platform {
namespace {

using detail::kDaysFrom1601To1970;
using detail::kSecondsPerDay;
using detail::kTicksPerSecond;

// The largest tick count that the signed conversion below can hold.
constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

// Seconds east of UTC in force now, read once: converting many times must
// not cost a time-zone look-up each.
int64_t CurrentUtcOffsetSeconds() {
  // Computed once and applied to every time, whatever its date; if localtime_r fails, local time
  // is taken as UTC.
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
  if (!detail::IsValidSystemTime(time)) return false;
  const int64_t days = detail::DaysFromCivil(time.year, time.month, time.day) + kDaysFrom1601To1970;
  const uint64_t seconds = static_cast<uint64_t>(days) * kSecondsPerDay + time.hour * 3600u + time.minute * 60u + time.second;
  // For example, 250 milliseconds add 2,500,000 ticks.
  result = FileTime::FromTicks(seconds * kTicksPerSecond + time.milliseconds * 10'000ull);
  return true;
}

bool LocalFileTimeToFileTime(const FileTime& local, FileTime& utc) {
  const int64_t bias = CurrentUtcOffsetSeconds() * static_cast<int64_t>(kTicksPerSecond);
  const uint64_t ticks = local.Ticks();
  if (ticks > kMaxFileTime) return false;
  // The offset is east of UTC, so it is subtracted: at +3600 seconds, a local 10:00 becomes 09:00
  // UTC. A result before tick zero is refused.
  const int64_t converted = static_cast<int64_t>(ticks) - bias;
  if (converted < 0) return false;
  utc = FileTime::FromTicks(static_cast<uint64_t>(converted));
  return true;
}

}  // namespace morvanelib::platform
