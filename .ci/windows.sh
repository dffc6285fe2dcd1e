#!/usr/bin/env bash
# Windows leg of CI: cross-builds tvhmake.exe, tvhinfo.exe and the test
# programs with MinGW-w64, as the 32-bit Windows console programs that ship
# and as 64-bit ones, and runs every test under Wine: the 32-bit build under
# 32-bit Wine, the 64-bit build under wine64. Works on a fresh Debian 12
# machine (installs what is missing; needs root).
#
# 32-bit Wine is a 32-bit Linux program. Where the kernel runs no such
# programs (some virtual machines), qemu's user-mode emulator runs them
# instead: this script registers it (.ci/qemu-i386.sh). qemu cannot run a
# Wine program that starts threads, so there the 32-bit test cases that do
# are left out (tests labelled "threads", disabled by the build and listed
# below); the 64-bit leg runs them, as do the native stages. The log says
# how 32-bit programs ran.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/lib.sh

stage "install MinGW-w64 and Wine"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
# nlohmann-json and CLI11 are header-only: tvhinfo is built with them.
ensure_packages cmake ninja-build python3 googletest nlohmann-json3-dev libcli11-dev util-linux \
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev wine wine32:i386 wine64

stage "how this machine runs 32-bit programs"
i386=$(sh cmake/i386-programs.sh)
if [ "$i386" = none ]; then
  echo "the kernel runs no 32-bit programs: registering qemu-i386 for them"
  ensure_packages qemu-user-static
  bash .ci/qemu-i386.sh
  i386=$(sh cmake/i386-programs.sh)
fi
case "$i386" in
  native) echo "32-bit programs run natively: the 32-bit build is tested under 32-bit Wine, every test" ;;
  qemu)
    echo "32-bit programs run through qemu-i386 (binfmt_misc: $(sed -n 's/^interpreter //p' /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null))"
    echo "the 32-bit build is tested under 32-bit Wine in qemu, except for the test cases that start"
    echo "threads, which qemu cannot run in Wine; the 64-bit leg runs those"
    ;;
  *)
    echo "32-bit programs cannot run here ($i386)" >&2
    exit 1
    ;;
esac

# Wine: quiet, no window, no Mono/Gecko prompts; without address-space
# randomisation and with qemu's address space reserved, as the test launcher
# runs it (cmake/wine-run.sh says why).
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" QEMU_RESERVED_VA=0x7fff0000
fixed="setarch $(uname -m) -R"
$fixed true 2>/dev/null || fixed=

# Ends the wineservers that the test launcher keeps for each prefix.
prefixes=()
end_servers() {
  for prefix in "${prefixes[@]}"; do WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true; done
}
trap end_servers EXIT

# build PRESET WINE: configures and builds a preset; its Wine prefix, inside
# the build tree, is created meanwhile (it takes a while).
build() {
  local preset=$1 wine=$2
  local prefix="$PWD/build/$preset/wineprefix"
  prefixes+=("$prefix")
  WINEPREFIX=$prefix cmake --preset "$preset"
  local log="$PWD/build/$preset/wineboot.log" pid=
  if [ ! -f "$prefix/system.reg" ]; then
    (
      export WINEPREFIX=$prefix
      # wine64 called directly must also start its children itself.
      case "$wine" in */wine64) export WINELOADER=$wine ;; esac
      $fixed "$wine" wineboot -i && wineserver -w
    ) >"$log" 2>&1 &
    pid=$!
  fi
  cmake --build --preset "$preset"
  if [ -n "$pid" ] && ! wait "$pid"; then
    cat "$log" >&2
    echo "wineboot failed" >&2
    exit 1
  fi
}

stage "Windows cross-build, 32-bit"
build windows wine
i686-w64-mingw32-objdump -f build/windows/app/tvhmake.exe build/windows/app/tvhinfo.exe | grep format
if [ "$i386" = qemu ]; then
  echo "left out under qemu (label threads):"
  ctest --preset windows -N -L threads | grep "Test *#" || true
fi

stage "Windows cross-build, 64-bit"
build windows64 /usr/lib/wine/wine64

stage "Windows tests, 32-bit build under 32-bit Wine ($i386)"
ctest --preset windows -j"$(nproc)"

stage "Windows tests, 64-bit build under wine64"
ctest --preset windows64 -j"$(nproc)"

# The release ZIP, made from the 32-bit build and run from where it unpacks.
bash .ci/windows-release.sh
