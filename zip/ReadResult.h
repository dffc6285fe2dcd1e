// What became of reading an archive, from its end record to an item's last
// byte: the one result type of the reading layers below the front door
// (zip/, index/), which the front door turns into its own results.
//
// The archive API keeps the ZIPRC_* codes it is described with, and the
// central directory reader its 0, -1, -102 and -103: those are the results
// of those calls alone.
#pragma once

#include <cstdint>

namespace morvanelib {

enum class ReadResult : uint8_t {
  Ok,
  NotFound,           // no entry answers to the name
  Stale,              // no central header of the entry where it points: the archive changed since the entry was
                      // taken (or, from a walk of the same archive, contradicts itself)
  HeadersDisagree,    // the local header disagrees with the entry's central header
  NamesDiffer,        // the local header agrees but for its name's bytes (its length is the same): a damaged
                      // entry, which the walk that makes the index keys all the same
  Damaged,            // the bytes are not what the headers say (CRC-32, sizes, a stream that ends short), or an end
                      // record or directory that cannot be
  Encrypted,          // general purpose flag bit 0
  UnsupportedMethod,  // compressed neither stored (0) nor deflated (8)
  Unsupported,        // an archive this reader does not read
  NotAZip,            // no end of central directory record
  ReadFailed,         // the file could not be read (an I/O error, not its end)
};

// A result with the words that say why, for a caller that shows them.
struct ReadProblem {
  ReadResult result = ReadResult::Ok;
  const char* why = "";  // English, without a final full stop

  bool Ok() const { return result == ReadResult::Ok; }
};

}  // namespace morvanelib
