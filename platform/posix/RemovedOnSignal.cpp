#include "platform/posix/RemovedOnSignal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace morvanelib::platform::posix {
namespace {

// The signal handler reads this table, so it is fixed in size and changed
// with atomic stores alone: a slot's name is written before its directory
// is published, and the directory withdrawn before the name may change.
constexpr int kSlots = 16;
constexpr int kFree = -1;
constexpr int kClaimed = -2;  // being filled

struct Slot {
  std::atomic<int> directory{kFree};
  char name[RemovedOnSignal::kLongestName + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the table");

Slot slots[kSlots];

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction previous[sizeof kSignals / sizeof kSignals[0]];

void RemoveAndEnd(int signal) {
  const int savedErrno = errno;
  for (Slot& slot : slots) {
    const int directory = slot.directory.load(std::memory_order_acquire);
    if (directory >= 0) ::unlinkat(directory, slot.name, 0);
  }
  // The signal again, as the process had it before: it ends the process
  // once this handler returns (the signal is blocked until then).
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    if (kSignals[i] == signal) ::sigaction(signal, &previous[i], nullptr);
  }
  ::raise(signal);
  errno = savedErrno;
}

void InstallHandlers() {
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    struct sigaction current {};
    if (::sigaction(kSignals[i], nullptr, &current) != 0) continue;
    // A signal the process ignores (nohup, a background shell) stays ignored.
    if (current.sa_handler == SIG_IGN) continue;
    previous[i] = current;
    struct sigaction handler {};
    handler.sa_handler = RemoveAndEnd;
    sigemptyset(&handler.sa_mask);
    for (const int other : kSignals) sigaddset(&handler.sa_mask, other);
    ::sigaction(kSignals[i], &handler, nullptr);
  }
}

}  // namespace

RemovedOnSignal::RemovedOnSignal(int directory, const std::string& name) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandlers);
  if (name.size() > kLongestName || name.find('\0') != std::string::npos) return;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].directory.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel)) continue;
    std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
    slots[i].directory.store(directory, std::memory_order_release);
    slot_ = i;
    return;
  }
}

RemovedOnSignal::~RemovedOnSignal() { Release(); }

void RemovedOnSignal::Release() {
  if (slot_ < 0) return;
  slots[slot_].directory.store(kFree, std::memory_order_release);
  slot_ = -1;
}

}  // namespace morvanelib::platform::posix
