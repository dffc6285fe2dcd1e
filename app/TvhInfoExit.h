// The exit codes of tvhinfo: unzip's numbers where unzip has one for the
// same case, so that scripts written for unzip read them alike, on every
// platform.
#pragma once

namespace tvhinfo {

enum ExitCode : int {
  kExitOk = 0,
  // Done, but something is not as it should be: an item skipped (encrypted,
  // another compression method, something in its way), an index that
  // differs from its package, a stale index for cat.
  kExitWarning = 1,
  // The package (or index file) is damaged: an item's data or headers fail
  // their checks, or the central directory ends early.
  kExitDamaged = 2,
  kExitOutOfMemory = 4,
  // The package (or index file) cannot be opened or read, or is no package.
  kExitCannotRead = 9,
  kExitUsage = 10,
  // A NAME or pattern matches no item.
  kExitNoMatch = 11,
  // A write failed: standard output, an extracted file, an index.
  kExitWriteFailed = 50,
};

// The more serious of two exit codes: a failed write, then a package that
// cannot be read, memory, damage, no match, a warning. The numbers do not
// rank them: 11 is less serious than 9 or 2.
inline int WorseExit(int a, int b) {
  const auto rank = [](int code) {
    switch (code) {
      case kExitOk: return 0;
      case kExitWarning: return 1;
      case kExitNoMatch: return 2;
      case kExitDamaged: return 3;
      case kExitOutOfMemory: return 4;
      case kExitCannotRead: return 5;
      case kExitUsage: return 6;
      case kExitWriteFailed: return 7;
      default: return 8;
    }
  };
  return rank(b) > rank(a) ? b : a;
}

}  // namespace tvhinfo
