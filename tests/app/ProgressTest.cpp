// The progress line on a clock the test moves: nothing in the first
// second, then at most one line a tenth of a second, and the last one taken
// away at the end, but only if one was shown.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/TvhInfoProgress.h"

namespace tvhinfo {
namespace {

using std::chrono::milliseconds;

TEST(ProgressTest, ShownAfterASecondAtMostTenTimesASecondAndTakenAway) {
  auto now = std::chrono::steady_clock::time_point();
  std::vector<std::string> shown;
  {
    ProgressLine line([&](std::string_view text) { shown.emplace_back(text); }, [&] { return now; });
    for (int step = 0; step <= 20; ++step) {
      now += milliseconds(60);  // 1.26 s in all
      line.Update("testing t.zip", static_cast<uint64_t>(step) * 1000, 65535);
    }
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"testing t.zip: 16,000 of 65,535 items",
                                             "testing t.zip: 18,000 of 65,535 items",
                                             "testing t.zip: 20,000 of 65,535 items", ""}));
}

TEST(ProgressTest, WorkUnderASecondShowsNothing) {
  auto now = std::chrono::steady_clock::time_point();
  std::vector<std::string> shown;
  ProgressLine line([&](std::string_view text) { shown.emplace_back(text); }, [&] { return now; });
  now += milliseconds(999);
  line.Update("x", 1, 2);
  line.Finish();
  EXPECT_TRUE(shown.empty());
  ProgressLine silent({});
  silent.Update("x", 1, 2);  // no sink: nothing to do
}

// A line of the caller's making is made only when one is due, from the
// seconds the work has taken.
TEST(ProgressTest, LinesOfTheCallersMakingAreMadeOnlyWhenDue) {
  auto now = std::chrono::steady_clock::time_point();
  std::vector<std::string> shown;
  std::vector<double> asked;
  {
    ProgressLine line([&](std::string_view text) { shown.emplace_back(text); }, [&] { return now; });
    for (int step = 0; step < 8; ++step) {
      now += milliseconds(250);
      line.UpdateWith([&](double seconds) {
        asked.push_back(seconds);
        return "refresh: " + Megabytes(static_cast<uint64_t>(seconds * 1'000'000)) + "/s";
      });
    }
  }
  EXPECT_EQ(asked, (std::vector<double>{1.0, 1.25, 1.5, 1.75, 2.0}));
  EXPECT_EQ(shown, (std::vector<std::string>{"refresh: 1.0 MB/s", "refresh: 1.3 MB/s", "refresh: 1.5 MB/s",
                                             "refresh: 1.8 MB/s", "refresh: 2.0 MB/s", ""}));
}

TEST(ProgressTest, Megabytes) {
  EXPECT_EQ(Megabytes(0), "0.0 MB");
  EXPECT_EQ(Megabytes(49'999), "0.0 MB");
  EXPECT_EQ(Megabytes(50'000), "0.1 MB");
  EXPECT_EQ(Megabytes(1'234'567'890), "1,234.6 MB");
}

TEST(ProgressTest, GroupedNumbers) {
  EXPECT_EQ(GroupedNumber(0), "0");
  EXPECT_EQ(GroupedNumber(999), "999");
  EXPECT_EQ(GroupedNumber(1000), "1,000");
  EXPECT_EQ(GroupedNumber(65535), "65,535");
  EXPECT_EQ(GroupedNumber(1234567890), "1,234,567,890");
}

}  // namespace
}  // namespace tvhinfo
