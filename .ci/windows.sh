#!/usr/bin/env bash
# Windows leg of CI: cross-builds tvhmake.exe and the test programs as 32-bit
# Windows console programs with MinGW-w64 and runs every test under Wine.
# Works on a fresh Debian 12 machine (installs what is missing; needs root).
#
# 32-bit Wine needs a kernel that runs 32-bit programs. Where it does not
# (some virtual machines), the 32-bit build is still made, and the same code
# is built for 64-bit Windows and tested under wine64 instead, so that the
# Win32 code paths are tested all the same; the log says which ran.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/lib.sh

stage "install MinGW-w64 and Wine"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
ensure_packages cmake ninja-build python3 googletest g++-mingw-w64-i686 libz-mingw-w64-dev wine wine32:i386

# Wine: quiet, no window, no Mono/Gecko prompts.
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

preset=windows
if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  echo "this kernel cannot run 32-bit programs: the 32-bit build is only built;"
  echo "its code is tested as a 64-bit Windows build under wine64"
  ensure_packages g++-mingw-w64-x86-64 wine64
  stage "Windows cross-build (32-bit, build only)"
  cmake --preset windows
  cmake --build --preset windows
  preset=windows64
fi

# A prefix inside the build tree (the toolchain file passes the same
# settings to every test).
export WINEPREFIX="$PWD/build/$preset/wineprefix"

stage "Windows cross-build ($preset)"
cmake --preset "$preset"
# Creating a Wine prefix takes a while; it runs alongside the build.
wine=wine
if [ "$preset" = windows64 ]; then
  wine=/usr/lib/wine/wine64
  export WINELOADER=$wine
fi
wineboot_log="$PWD/build/$preset/wineboot.log"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  ("$wine" wineboot -i && wineserver -w) >"$wineboot_log" 2>&1 &
  wineboot_pid=$!
else
  wineboot_pid=
fi
cmake --build --preset "$preset"
if [ -n "$wineboot_pid" ] && ! wait "$wineboot_pid"; then
  cat "$wineboot_log" >&2
  echo "wineboot failed" >&2
  exit 1
fi

stage "Windows tests under Wine ($preset)"
# The test launcher keeps a wineserver for the prefix; end it with the run.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
ctest --preset "$preset" -j"$(nproc)"
