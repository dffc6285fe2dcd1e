#!/bin/sh
# Runs one Windows program under Wine for CTest (CMAKE_CROSSCOMPILING_EMULATOR).
#
# The wineserver and the Wine services that a first program starts outlive it
# by seconds and inherit its output pipes, so a caller that reads the output
# to the end (CTest, the end-to-end tests) would wait for them on every run:
# about 3 s instead of 0.1 s. The server and services are therefore started
# here first, detached from the caller's output, and kept for a minute of
# idleness. The lock keeps parallel tests from racing to start them.
set -e
: "${WINEPREFIX:?WINEPREFIX must be set}"
wine=${TVH_WINE:-wine}
wineserver=${TVH_WINESERVER:-wineserver}
lock="$WINEPREFIX.lock"
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  # fd 9 stays out of the server and services, or they would hold the lock.
  if "$wineserver" -p60 </dev/null >/dev/null 2>&1 9>&-; then
    # Also creates the prefix on first use.
    "$wine" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$lock"
exec "$wine" "$@"
