#!/usr/bin/env bash
# Windows leg of CI: cross-builds tvhmake.exe and the test programs as 32-bit
# Windows console programs with MinGW-w64 and runs every test under Wine.
# Works on a fresh Debian 12 machine (installs what is missing; needs root).
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/lib.sh

stage "install MinGW-w64 and Wine"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
ensure_packages cmake ninja-build python3 googletest g++-mingw-w64-i686 libz-mingw-w64-dev wine wine32:i386

# Wine: quiet, no window, no Mono/Gecko prompts, and a prefix inside the
# build tree (the toolchain file passes the same settings to every test).
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="$PWD/build/windows/wineprefix"

stage "Windows cross-build"
cmake --preset windows
# Creating a Wine prefix takes a while; it runs alongside the build.
wineboot_log="$PWD/build/windows/wineboot.log"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  (wineboot -i && wineserver -w) >"$wineboot_log" 2>&1 &
  wineboot_pid=$!
else
  wineboot_pid=
fi
cmake --build --preset windows
if [ -n "$wineboot_pid" ] && ! wait "$wineboot_pid"; then
  cat "$wineboot_log" >&2
  echo "wineboot failed" >&2
  exit 1
fi

stage "Windows tests under Wine"
# The test launcher keeps a wineserver for the prefix; end it with the run.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
ctest --preset windows -j"$(nproc)"
