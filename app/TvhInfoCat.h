// tvhinfo cat (and -p, as unzip -p): items' bytes to standard output. Unlike
// the other commands it writes as it reads, since an item may be too large
// to hold.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "app/TvhInfoReport.h"
#include "app/TvhInfoSelection.h"

namespace tvhinfo {

// Writes bytes to standard output; false when they could not all be written.
using OutputWriter = std::function<bool(const void* data, size_t size)>;

// Whether a NAME given to cat is a pattern ('*', '?' or '[' in it) rather
// than a name to read as a program reads it.
bool IsPattern(std::u16string_view name);

// Writes the items of the ZIP package `path` through `write`, one NAME of
// `selection.patterns` after the other: a name that is no pattern reads
// the item as a program does (through the index when it fits; the name as
// stored or in any ASCII case); a pattern writes each entry it matches, in
// directory order; no NAME writes every entry. Entries an exclusion
// matches are left out. Each failure is one line on `report.err`, and the
// next NAME goes on. Exit 0; 1 when the index is stale or an item is
// encrypted or of another method; 2 when an item is damaged; 9 when the
// package cannot be read; 11 when a NAME finds no item; 50 when standard
// output cannot be written (the command stops there). Nothing is written
// for an item that fails, unless it is larger than can be held (16 MiB):
// then the failure may be found only at its end, after the bytes before it
// went out.
int RunCatCommand(const std::u16string& path, const SelectionOptions& selection, const OutputWriter& write,
                  Report& report);

}  // namespace tvhinfo
