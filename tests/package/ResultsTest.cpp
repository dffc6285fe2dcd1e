/*
 * Checks two mappings onto PackageResult. PackageResultOf turns a ReadResult into a result that
 * depends on where the entry came from (Index, Walk or Listing). ResultOfCurrentException sorts
 * the exception being handled into OutOfMemory or InternalError. Each row of the table is checked
 * against all three sources.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "package/Results.h"

namespace morvanelib::detail {
namespace {

// A header that is not an entry's means a stale index when the entry came
// from the index, damage when it came from this open's own walk; a local
// header that disagrees is a stale index only for an indexed entry.
TEST(ResultsTest, WhatAReadResultMeansDependsOnWhereTheEntryCameFrom) {
  // Each row holds one ReadResult and the result expected from each source. For example, Stale
  // gives StaleIndex from Index and Listing, but Damaged from Walk.
  struct Case {
    ReadResult read;
    PackageResult index;
    PackageResult walk;
    PackageResult listing;
  };
  const Case cases[] = {
      {ReadResult::Ok, PackageResult::Ok, PackageResult::Ok, PackageResult::Ok},
      {ReadResult::NotFound, PackageResult::NotFound, PackageResult::NotFound, PackageResult::NotFound},
      {ReadResult::Stale, PackageResult::StaleIndex, PackageResult::Damaged, PackageResult::StaleIndex},
      {ReadResult::HeadersDisagree, PackageResult::StaleIndex, PackageResult::Damaged, PackageResult::Damaged},
      {ReadResult::Damaged, PackageResult::Damaged, PackageResult::Damaged, PackageResult::Damaged},
      {ReadResult::Encrypted, PackageResult::Encrypted, PackageResult::Encrypted, PackageResult::Encrypted},
      {ReadResult::UnsupportedMethod, PackageResult::UnsupportedMethod, PackageResult::UnsupportedMethod,
       PackageResult::UnsupportedMethod},
      {ReadResult::Unsupported, PackageResult::UnsupportedMethod, PackageResult::UnsupportedMethod,
       PackageResult::UnsupportedMethod},
      {ReadResult::NotAZip, PackageResult::NotAPackage, PackageResult::NotAPackage, PackageResult::NotAPackage},
      {ReadResult::ReadFailed, PackageResult::ReadFailed, PackageResult::ReadFailed, PackageResult::ReadFailed},
  };
  for (const Case& c : cases) {
    // Tags any failure with the row's read value as an integer, so the failing row can be found.
    SCOPED_TRACE(static_cast<int>(c.read));
    EXPECT_EQ(PackageResultOf(c.read, EntrySource::Index), c.index);
    EXPECT_EQ(PackageResultOf(c.read, EntrySource::Walk), c.walk);
    EXPECT_EQ(PackageResultOf(c.read, EntrySource::Listing), c.listing);
  }
}

template <typename Exception>
PackageResult ResultOfThrowing(Exception exception) {
  try {
    // ResultOfCurrentException looks at the exception in flight, so it must run inside the catch
    // block. Throwing by value lets non-class values such as int go through the same path.
    throw exception;
  } catch (...) {
    return ResultOfCurrentException();
  }
}

TEST(ResultsTest, OnlyMemoryThatRunsOutIsOutOfMemory) {
  EXPECT_EQ(ResultOfThrowing(std::bad_alloc()), PackageResult::OutOfMemory);
  // A length_error counts as running out of memory as well. Anything else, whether a class or not,
  // is InternalError.
  EXPECT_EQ(ResultOfThrowing(std::length_error("vector")), PackageResult::OutOfMemory);
  EXPECT_EQ(ResultOfThrowing(std::runtime_error("unexpected")), PackageResult::InternalError);
  EXPECT_EQ(ResultOfThrowing(std::string("not even an exception class")), PackageResult::InternalError);
  EXPECT_EQ(ResultOfThrowing(42), PackageResult::InternalError);
}

}  // namespace
}  // namespace morvanelib::detail
