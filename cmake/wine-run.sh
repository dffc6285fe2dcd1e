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
# Debian's Wine has no preloader, the helper that keeps the addresses Wine
# needs free before anything else is mapped. Its loader is a fixed-address
# program at 0x7d000000, and with address-space randomisation the kernel
# starts its heap anywhere up to 1 GiB above it: now and then over the shared
# user data at 0x7ffe0000 (here once in 2,000 runs of wine64). Wine then
# ends with status 1, "failed to map the shared user data" going to a debug
# channel that WINEDEBUG=-all silences, so the program seems to end without
# a word. Wine therefore runs without randomisation (setarch -R, where the
# system allows it): its heap then follows the loader.
#
# Where 32-bit Wine runs through qemu-i386 (see i386-programs.sh), qemu must
# hold the guest's address space reserved from the start, or Wine cannot map
# the shared user data at all. The reservation ends at 0x7fff0000, where a
# 32-bit Windows program's address space ends: each start then costs about
# 0.6 s of CPU time inside qemu, against 2.2 s with 0x81000000 (Wine's
# start-up probes the addresses above the reservation some 65,000 times, and
# qemu's search for other room to offer costs more when the reservation's top
# is in use). Natively the variable means nothing.
set -e
: "${WINEPREFIX:?WINEPREFIX must be set}"
export QEMU_RESERVED_VA="${QEMU_RESERVED_VA:-0x7fff0000}"
fixed="setarch $(uname -m) -R"
$fixed true 2>/dev/null || fixed=
wine=${TVH_WINE:-wine}
wineserver=${TVH_WINESERVER:-wineserver}
lock="$WINEPREFIX.lock"
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  # fd 9 stays out of the server and services, or they would hold the lock.
  if "$wineserver" -p60 </dev/null >/dev/null 2>&1 9>&-; then
    # Also creates the prefix on first use.
    $fixed "$wine" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$lock"
exec $fixed "$wine" "$@"
