#!/usr/bin/env bash
# Builds the library and its unit tests with ThreadSanitizer (preset `tsan`,
# clang) and runs them: the item reader's tests read items of one package
# from several threads at once, and any state they share would be reported.
# The end-to-end tests are left to the other builds: they run the programs,
# which use one thread each.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan -j2
