#!/usr/bin/env bash
# The Windows release: the 32-bit build (preset windows) packed by CPack into
# build/dist/tvhmaker-VERSION-win32.zip and checked as a user gets it:
#   - it holds exactly the files listed below, under one top directory;
#   - the programs and tvhmaker.dll import no DLL but Windows' own (the MinGW
#     runtime, zlib and the C++ library are linked in);
#   - unpacked into a scratch directory, tvhmake.exe indexes a copy of the
#     sample theme under 32-bit Wine (the index compared with
#     tests/e2e/zipmodel.py's) and tvhinfo.exe cat writes an item from it
#     (compared with Python's zipfile);
#   - a C program (tests/consumer/read_all.c) compiled by the 32-bit MinGW
#     compiler against the unpacked headers and import library alone, and run
#     with the unpacked tvhmaker.dll beside it, reads every item whole and
#     streamed through the C interface, through the index tvhmake.exe wrote;
#     the same program also builds through the unpacked CMake package.
# Each Wine start costs seconds under qemu: three programs run, no more.
#
# .ci/windows.sh runs this after its builds, with Wine installed and 32-bit
# programs running (natively or through qemu); alone, it builds what the
# preset still lacks and makes the Wine prefix if there is none. The ZIP is
# left in build/dist/, CI's artifact directory, beside the Debian packages.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh

fail() { echo "windows release: $*" >&2; exit 1; }
version=$(sed -n 's/^project(tvhmaker VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt's project()"
name=tvhmaker-$version-win32
build=$PWD/build/windows
dist=$PWD/build/dist
work=$(mktemp -d)
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
# wine-run.sh keeps a wineserver for a minute of idleness: ended here.
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
run_wine() { /bin/sh "$launcher" "$@"; }
launcher=$PWD/cmake/wine-run.sh

stage "Windows release ZIP: build"
# As docs/windows.md says to make it: configure, build and pack (CPack's
# staging directory, build/dist/_CPack_Packages, goes afterwards).
rm -f "$dist"/*.zip
cmake --workflow --preset windows-release >"$work/workflow.log" 2>&1 \
  || { cat "$work/workflow.log" >&2; fail "cmake --workflow --preset windows-release failed"; }
grep -v "^\[[0-9]*/[0-9]*\]" "$work/workflow.log" | grep -E "^(Executing|CPack:)" || true
rm -rf "$dist/_CPack_Packages"
zip=$dist/$name.zip
[ -f "$zip" ] || fail "CPack made no $name.zip"
ls -l "$zip"

stage "Windows release ZIP: contents"
python3 -c 'import sys, zipfile; print("\n".join(sorted(i.filename for i in zipfile.ZipFile(sys.argv[1]).infolist() if not i.is_dir())))' \
  "$zip" >"$work/contents.txt"
# (With the documents in docs/, whichever they are.)
{ cat; ls docs/*.md; library_development_files; } <<'EOF' | LC_ALL=C sort | sed "s|^|$name/|" | diff -u - "$work/contents.txt" \
  || fail "the ZIP holds other files than the list above"
CHANGELOG.md
LICENSE
README.md
bin/tvhinfo.exe
bin/tvhmake.exe
bin/tvhmaker.dll
lib/tvhmaker.dll.a
EOF
python3 -m zipfile -e "$zip" "$work"
top=$work/$name
for file in bin/tvhmake.exe bin/tvhinfo.exe bin/tvhmaker.dll; do
  # (Outputs are held, not piped to grep -q: it may close the pipe early,
  # which pipefail takes for a failure.)
  header=$(i686-w64-mingw32-objdump -f "$top/$file")
  grep -q "file format pei-i386" <<<"$header" || fail "$file is not a 32-bit Windows program"
  dlls=$(i686-w64-mingw32-objdump -p "$top/$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u | tr '\n' ' ')
  echo "$file imports: $dlls"
  for dll in $dlls; do
    # Windows' own DLLs only: a MinGW one (libstdc++-6.dll, libgcc_s_*.dll,
    # libwinpthread-1.dll, zlib1.dll) would be missing on the user's machine.
    case "${dll,,}" in
      kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll | advapi32.dll | user32.dll | shell32.dll | bcrypt.dll) ;;
      *) fail "$file imports $dll, which Windows does not have" ;;
    esac
  done
done
# Stripped: no debugging sections, no symbol table.
for file in bin/tvhmake.exe bin/tvhinfo.exe bin/tvhmaker.dll; do
  sections=$(i686-w64-mingw32-objdump -h "$top/$file")
  if grep -q '\.debug_' <<<"$sections"; then fail "$file is not stripped"; fi
done
grep -q "^Version: $version\$" "$top/lib/pkgconfig/tvhmaker.pc" || fail "tvhmaker.pc is not of version $version"

stage "Windows release ZIP: the C interface from a 32-bit C program"
mkdir "$work/app" "$work/cmake"
i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -pedantic -Werror -O2 -I"$top/include" \
  -o "$work/app/read_all.exe" tests/consumer/read_all.c "$top/lib/tvhmaker.dll.a"
# The same through the CMake package: find_package from the unpacked tree.
cmake -S tests/consumer -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVH_LINK=shared \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-i686.cmake" -Dtvhmaker_DIR="$top/lib/cmake/tvhmaker" >"$work/cmake.log" 2>&1 \
  || { cat "$work/cmake.log" >&2; fail "tests/consumer does not configure against the ZIP's CMake package"; }
cmake --build "$work/cmake" --target read_all >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; fail "building against the ZIP's CMake package"; }
for exe in "$work/app/read_all.exe" "$work/cmake/read_all.exe"; do
  imports=$(i686-w64-mingw32-objdump -p "$exe")
  grep -q "DLL Name: tvhmaker.dll" <<<"$imports" || fail "$exe does not load tvhmaker.dll"
done
# A program ships with the DLL beside it.
cp "$top/bin/tvhmaker.dll" "$work/app/"

stage "Windows release ZIP: the programs under Wine"
[ -f "$WINEPREFIX/system.reg" ] || echo "making the Wine prefix (minutes under qemu)"
mkdir "$work/theme" "$work/items"
cp examples/blue.zip "$work/theme/"
cd "$work/theme"
run_wine "$top/bin/tvhmake.exe" blue.zip >"$work/tvhmake.out" || { cat "$work/tvhmake.out"; fail "tvhmake.exe failed"; }
cat "$work/tvhmake.out"; echo  # (its message ends without a line end)
grep -q "TVH created OK !" "$work/tvhmake.out" || fail "tvhmake.exe did not say it created the index"
run_wine "$top/bin/tvhinfo.exe" cat blue.zip images/background.png >"$work/background.png" || fail "tvhinfo.exe cat failed"
run_wine "$work/app/read_all.exe" blue.zip "$work/items" >"$work/read_all.out" 2>&1 \
  || { cat "$work/read_all.out"; fail "read_all.exe failed"; }
cd - >/dev/null
cat "$work/read_all.out"
# Compared with Python: the index with the model's, every item with zipfile's.
python3 - examples/blue.zip "$work" <<'EOF' || fail "the programs from the ZIP gave other bytes than Python"
import os, sys, zipfile
sys.path.insert(0, "tests/e2e")
import zipmodel
package, work = sys.argv[1], sys.argv[2]
data = open(package, "rb").read()
ok = True
def check(what, good):
    global ok
    print(("ok   " if good else "FAIL ") + what)
    ok = ok and good
check("tvhmake.exe: blue.tvh", open(os.path.join(work, "theme/blue.tvh"), "rb").read()
      == zipmodel.write_index(zipmodel.expected_index(data)))
archive = zipfile.ZipFile(package)
check("tvhinfo.exe cat: Images/Background.png",
      open(os.path.join(work, "background.png"), "rb").read() == archive.read("Images/Background.png"))
by_key = {zipmodel.ascii_lower(zipmodel.clean_name(i.filename)): i for i in archive.infolist()}
lines = open(os.path.join(work, "read_all.out"), "rb").read().decode().splitlines()
check("read_all.exe: opened through blue.tvh", lines[0] == "# from index: 1")
seen = set()
for line in lines[1:]:
    position, size, key = line.split("\t")
    item = by_key.get(key)
    got = open(os.path.join(work, "items", position), "rb").read()
    check("read_all.exe: " + key, item is not None and got == archive.read(item) and int(size) == len(got))
    seen.add(key)
check("read_all.exe: every item", seen == set(by_key))
sys.exit(0 if ok else 1)
EOF
echo "Windows release ZIP: $zip checked"
