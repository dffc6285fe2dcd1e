// The check that an index's central header offsets are offsets of the
// archive's own chain of headers (DirectoryChain), which every reader of the
// archive follows: an offset inside the directory but off the chain (a
// header forged in a comment, a directory damaged since) is no entry's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/RandomAccessFile.h"
#include "zip/DirectoryChain.h"
#include "zip/EndRecord.h"
#include "zip/ReadResult.h"

namespace morvanelib {

// Takes the offsets of a run of entries in any order; `Where` is how the
// caller finds an entry again. Entries in directory order (as indexes are
// written) cost one pass over the chain beside them and no memory; those
// that come after a higher offset are held and checked, sorted, in a second
// pass.
template <typename Where>
class ChainCheck {
 public:
  // `file` must outlive the check.
  ChainCheck(const platform::RandomAccessFile& file, const EndRecord& archive)
      : file_(file), archive_(archive), chain_(file, archive) {}

  // Notes the entry at `where`, whose central header is at `offset`. Ok or
  // ReadFailed. Raises std::bad_alloc.
  ReadResult Note(uint64_t offset, Where where) {
    if (missed_) return ReadResult::Ok;
    if (offset < chain_.Next()) {
      behind_.emplace_back(offset, where);
      return ReadResult::Ok;
    }
    bool reached = false;
    const ReadResult read = chain_.Reaches(offset, reached);
    if (read == ReadResult::Ok && !reached) missed_ = where;
    return read;
  }

  // Whether an entry noted so far is off the chain (known at once for
  // those in directory order).
  bool Missed() const { return missed_.has_value(); }

  // After the last Note: Ok with `missed` the first entry met whose offset
  // the chain does not reach, or nothing when it reaches them all; or
  // ReadFailed.
  ReadResult Finish(std::optional<Where>& missed) {
    if (!missed_ && !behind_.empty()) {
      std::stable_sort(behind_.begin(), behind_.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      DirectoryChain again(file_, archive_);
      for (const auto& [offset, where] : behind_) {
        bool reached = false;
        const ReadResult read = again.Reaches(offset, reached);
        if (read != ReadResult::Ok) return read;
        if (!reached) {
          missed_ = where;
          break;
        }
      }
    }
    missed = missed_;
    return ReadResult::Ok;
  }

 private:
  const platform::RandomAccessFile& file_;
  const EndRecord archive_;
  DirectoryChain chain_;
  std::vector<std::pair<uint64_t, Where>> behind_;
  std::optional<Where> missed_;
};

}  // namespace morvanelib
