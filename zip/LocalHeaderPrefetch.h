// Tells the file, right after an archive opens, which local headers the walk
// will read, so that on a cold cache the device fetches them ahead of time.
#pragma once

#include "zip/ZipDirectory.h"

namespace morvanelib {

// Reads the central directory once more (it is in memory by now for any
// archive worth the trouble) and hints the local header of every item. Only
// for archives whose items lie far apart (close headers share read windows
// anyway) and whose first local headers are not all cached already. Changes
// nothing in the directory or its source's error state.
void PrefetchLocalHeaders(ZipDirectory& directory);

}  // namespace morvanelib
