// The front door's results from the reading layers' (ReadResult): what a
// result means depends on where the entry a read started from came from.
#pragma once

#include <new>
#include <stdexcept>

#include "tvhmaker/Package.h"
#include "zip/ReadResult.h"

namespace morvanelib::detail {

enum class EntrySource {
  Index,    // the index file: a header that is not the entry's means the index is stale
  Walk,     // this open's own walk: the archive contradicts itself
  Listing,  // a listing of the archive: the file changed since, or (local header) is damaged
};

constexpr PackageResult PackageResultOf(ReadResult result, EntrySource source) {
  switch (result) {
    case ReadResult::Ok:
      return PackageResult::Ok;
    case ReadResult::NotFound:
      return PackageResult::NotFound;
    case ReadResult::Stale:
      return source == EntrySource::Walk ? PackageResult::Damaged : PackageResult::StaleIndex;
    case ReadResult::HeadersDisagree:
      return source == EntrySource::Index ? PackageResult::StaleIndex : PackageResult::Damaged;
    case ReadResult::NamesDiffer:  // no source is stale: the archive contradicts itself
    case ReadResult::Damaged:
      return PackageResult::Damaged;
    case ReadResult::Encrypted:
      return PackageResult::Encrypted;
    case ReadResult::UnsupportedMethod:
    case ReadResult::Unsupported:
      return PackageResult::UnsupportedMethod;
    case ReadResult::NotAZip:
      return PackageResult::NotAPackage;
    case ReadResult::ReadFailed:
      return PackageResult::ReadFailed;
  }
  return PackageResult::Damaged;  // not reached: every value has its case
}

// What the exception being handled means, inside a catch block: memory that
// ran out (std::bad_alloc, or a size past what can be allocated), or else
// something the library does not expect.
inline PackageResult ResultOfCurrentException() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return PackageResult::OutOfMemory;
  } catch (const std::length_error&) {
    return PackageResult::OutOfMemory;
  } catch (...) {
    return PackageResult::InternalError;
  }
}

}  // namespace morvanelib::detail
