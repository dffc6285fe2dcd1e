#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (preset `asan`: leaks checked, any report fatal) and runs the whole test
# suite, unit and end-to-end, against the sanitized programs.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan -j2
