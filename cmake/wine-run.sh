#!/bin/sh
# Runs one Windows program under Wine for CTest (CMAKE_CROSSCOMPILING_EMULATOR).
#
# The wineserver and the Wine services that a first program starts outlive it
# by seconds and inherit its output pipes, so a caller that reads the output
# to the end (CTest, the end-to-end tests) would wait for them on every run:
# about 3 s instead of 0.1 s. The server and services are therefore started
# here first, detached from the caller's output, and kept for a minute of
# idleness. The lock keeps parallel tests from racing to start them.
#
# Where 32-bit Wine runs through qemu-i386 (see i386-programs.sh), qemu must
# hold the guest's address space reserved from the start, or Wine cannot map
# its shared user data at 0x7ffe0000 and ends at once with status 1. The
# reservation ends at 0x7fff0000, where a 32-bit Windows program's address
# space ends: each start then costs about 0.6 s of CPU time inside qemu, 2 s
# with 0x81000000 and 50 s with 4 GiB (Wine probes every 64 KiB above the
# reservation at start-up, and qemu answers each probe with a search down
# from the reservation's top). Natively the variable means nothing.
set -e
: "${WINEPREFIX:?WINEPREFIX must be set}"
export QEMU_RESERVED_VA="${QEMU_RESERVED_VA:-0x7fff0000}"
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
