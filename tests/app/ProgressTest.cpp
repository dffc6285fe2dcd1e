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

TEST(ProgressTest, GroupedNumbers) {
  EXPECT_EQ(GroupedNumber(0), "0");
  EXPECT_EQ(GroupedNumber(999), "999");
  EXPECT_EQ(GroupedNumber(1000), "1,000");
  EXPECT_EQ(GroupedNumber(65535), "65,535");
  EXPECT_EQ(GroupedNumber(1234567890), "1,234,567,890");
}

}  // namespace
}  // namespace tvhinfo
