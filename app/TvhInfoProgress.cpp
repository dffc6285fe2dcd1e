/*
 * Shows progress only when the work runs long: UpdateWith asks the given clock for the time and
 * stays silent until kQuietFor has passed since construction, then renews at most once every
 * kRenewEvery, building the text only when a line is due. Finish sends "" to clear a shown line,
 * and the destructor calls it.
 */
#include "app/TvhInfoProgress.h"

#include <utility>

namespace tvhinfo {
namespace {

constexpr auto kQuietFor = std::chrono::seconds(1);
constexpr auto kRenewEvery = std::chrono::milliseconds(100);

}  // namespace

ProgressLine::ProgressLine(std::function<void(std::string_view)> show, Clock clock)
    : show_(std::move(show)), clock_(std::move(clock)), start_(clock_()) {}

void ProgressLine::Update(std::string_view label, uint64_t done, uint64_t total) {
  UpdateWith([&](double) {
    return std::string(label) + ": " + GroupedNumber(done) + " of " + GroupedNumber(total) + " items";
  });
}

void ProgressLine::UpdateWith(const std::function<std::string(double seconds)>& make) {
  if (!show_) return;
  const auto now = clock_();
  if (now - start_ < kQuietFor || (shown_ && now - shownAt_ < kRenewEvery)) return;
  shown_ = true;
  shownAt_ = now;
  show_(make(std::chrono::duration<double>(now - start_).count()));
}

void ProgressLine::Finish() {
  if (!shown_) return;
  shown_ = false;
  show_("");
}

std::string GroupedNumber(uint64_t value) {
  std::string digits = std::to_string(value);
  // Inserts a comma every three digits from the right: "1234567" gets one at 4 giving "1234,567",
  // then at 1 giving "1,234,567", and the loop stops with at = 1.
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

std::string Megabytes(uint64_t bytes) {
  // Rounds to the nearest tenth of a megabyte: 45,650,000 bytes gives (45,650,000 + 50,000) /
  // 100,000 = 457 tenths, shown as "45.7 MB".
  const uint64_t tenths = (bytes + 50'000) / 100'000;
  return GroupedNumber(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

}  // namespace tvhinfo
