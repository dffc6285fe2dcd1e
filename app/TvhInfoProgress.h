// A progress line for work that may take a while: shown only once the work
// has taken longer than a second, renewed at most ten times a second, and
// taken away at the end. The clock is given, so that tests can move it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tvhinfo {

class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `show` receives each line to show in place of the last, and "" to take
  // the last away; an empty `show` shows nothing. The work starts now.
  explicit ProgressLine(std::function<void(std::string_view)> show, Clock clock = std::chrono::steady_clock::now);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { Finish(); }

  // `label`: `done` of `total` items. Cheap when nothing is to be shown yet.
  void Update(std::string_view label, uint64_t done, uint64_t total);

  // A line of the caller's making: `make` is called with the seconds since
  // the work started only when a line is due.
  void UpdateWith(const std::function<std::string(double seconds)>& make);

  // Takes the line away, if one is shown.
  void Finish();

 private:
  std::function<void(std::string_view)> show_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point shownAt_;
  bool shown_ = false;
};

// 65535 as "65,535".
std::string GroupedNumber(uint64_t value);

// A count of bytes in megabytes (10^6 bytes), one decimal: "45.6 MB".
std::string Megabytes(uint64_t bytes);

}  // namespace tvhinfo
