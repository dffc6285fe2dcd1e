// Shared by the POSIX implementation files only: temporary files that a
// signal which ends the process (SIGTERM, SIGINT, SIGHUP) removes before the
// process ends, so that an interrupted extraction leaves none behind.
#pragma once

#include <cstddef>
#include <string>

namespace morvanelib::platform::posix {

// While it lives, the file `name` in the directory open as `directory`
// (which must stay open meanwhile) is removed when one of those signals
// comes; the signal then ends the process as it would have (a signal the
// process ignores is left ignored). The first one installs the handlers.
// A name longer than kLongestName, or more files at once than the
// handler's table holds (16), is not covered.
class RemovedOnSignal {
 public:
  static constexpr size_t kLongestName = 95;

  RemovedOnSignal(int directory, const std::string& name);
  ~RemovedOnSignal();
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

  // The file is no longer this one's to remove (it was put in place, or
  // removed): the signal leaves it alone from here on.
  void Release();

 private:
  int slot_ = -1;
};

}  // namespace morvanelib::platform::posix
