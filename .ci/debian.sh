#!/usr/bin/env bash
# The Debian packages: built as Debian builds (installed under /usr, the
# libraries in the multiarch directory; Debian's compiler and linker flags
# with every hardening feature; the programs linked dynamically, since
# Debian links no library into a program statically) and made by CPack
# (cmake/Distribution.cmake) into build/dist/: tvhmaker (the programs),
# libtvhmaker2 (the shared library) and libtvhmaker-dev. Checked here:
# exactly the files each holds, their fields, the changelog's version,
# lintian (no error and no warning), then a real install with apt-get, the
# installed programs and consumers built against the installed -dev package
# compared with Python's zipfile, and a purge that leaves the machine's
# packages and files as they were. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh
ensure_packages dpkg-dev lintian file pkg-config man-db binutils zlib1g-dev libdeflate-dev

fail() { echo "debian packages: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "installing the packages needs root"
version=$(sed -n 's/^project(tvhmaker VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt's project()"
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
packages=(tvhmaker libtvhmaker2 libtvhmaker-dev)
work=$(mktemp -d)
build=build/package-deb
dist=build/dist

# Whatever happens, none of the packages stays installed.
purge() {
  local installed=()
  for p in "${packages[@]}"; do
    case "$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null)" in "" | un*) ;; *) installed+=("$p") ;; esac
  done
  [ ${#installed[@]} -eq 0 ] || dpkg --purge "${installed[@]}" >/dev/null
}
trap 'purge; rm -rf "$work"' EXIT
purge  # from an earlier run stopped midway

stage "Debian packages: build"
(
  eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
  # CMake takes no CPPFLAGS; without -g (the packages ship no debugging symbols).
  export CFLAGS="${CFLAGS//-g /} $CPPFLAGS" CXXFLAGS="${CXXFLAGS//-g /} $CPPFLAGS" LDFLAGS
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DTVH_BUILD_TESTS=OFF -DTVH_STATIC_PROGRAMS=OFF >/dev/null
)
cmake --build "$build"
(cd "$build" && cpack -G DEB -B "$work/cpack") >"$work/cpack.log" || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
mkdir -p "$dist"
rm -f "$dist"/*.deb
for p in "${packages[@]}"; do
  cp "$work/cpack/${p}_${version}_${arch}.deb" "$dist/" || fail "CPack made no package $p $version"
done
ls -l "$dist"/*.deb
deb() { echo "$dist/${1}_${version}_${arch}.deb"; }

stage "Debian packages: contents and fields"
expected() {
  case $1 in
    tvhmaker) cat <<EOF ;;
./usr/bin/tvhinfo
./usr/bin/tvhmake
./usr/share/doc/tvhmaker/changelog.gz
./usr/share/doc/tvhmaker/copyright
./usr/share/man/man1/tvhinfo.1.gz
./usr/share/man/man1/tvhmake.1.gz
EOF
    libtvhmaker2) cat <<EOF ;;
./usr/lib/$multiarch/libtvhmaker.so.2 -> libtvhmaker.so.2.0.0
./usr/lib/$multiarch/libtvhmaker.so.2.0.0
./usr/share/doc/libtvhmaker2/changelog.gz
./usr/share/doc/libtvhmaker2/copyright
EOF
    libtvhmaker-dev) cat <<EOF ;;
./usr/include/tvhmaker/Package.h
./usr/include/tvhmaker/tvhmaker.h
./usr/include/tvhmaker/tvhmaker_export.h
./usr/lib/$multiarch/cmake/tvhmaker/FindLibdeflate.cmake
./usr/lib/$multiarch/cmake/tvhmaker/tvhmakerConfig.cmake
./usr/lib/$multiarch/cmake/tvhmaker/tvhmakerConfigVersion.cmake
./usr/lib/$multiarch/cmake/tvhmaker/tvhmakerStaticTargets-release.cmake
./usr/lib/$multiarch/cmake/tvhmaker/tvhmakerStaticTargets.cmake
./usr/lib/$multiarch/cmake/tvhmaker/tvhmakerTargets-release.cmake
./usr/lib/$multiarch/cmake/tvhmaker/tvhmakerTargets.cmake
./usr/lib/$multiarch/libtvhmaker.a
./usr/lib/$multiarch/libtvhmaker.so -> libtvhmaker.so.2
./usr/lib/$multiarch/pkgconfig/tvhmaker.pc
./usr/share/doc/libtvhmaker-dev/changelog.gz
./usr/share/doc/libtvhmaker-dev/copyright
./usr/share/man/man3/tvhmaker.3.gz
EOF
  esac
}
for p in "${packages[@]}"; do
  echo "-- $p"
  dpkg-deb --field "$(deb "$p")" Package Version Architecture Section Depends | tee "$work/fields.txt"
  dpkg-deb --contents "$(deb "$p")" | awk '$1 !~ /^d/ {print $6, $7, $8}' | sed 's/ *$//' | sort >"$work/contents.txt"
  expected "$p" | diff -u - "$work/contents.txt" || fail "$p holds other files than the list above"
  dpkg-deb --ctrl-tarfile "$(deb "$p")" | tar -t | sed 's|^\./||; /^$/d' | sort | tr '\n' ' ' >"$work/control.txt"
  echo "control: $(cat "$work/control.txt")"
  # The changelog is for this version of this source.
  dpkg-deb --fsys-tarfile "$(deb "$p")" | tar -xO "./usr/share/doc/$p/changelog.gz" | gzip -dc >"$work/changelog"
  [ "$(dpkg-parsechangelog -l "$work/changelog" -S Source)" = tvhmaker ] || fail "$p: the changelog is not tvhmaker's"
  [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] || fail "$p: the changelog's newest entry is not $version"
done
dpkg-deb --field "$(deb libtvhmaker-dev)" Depends | grep -qF "libtvhmaker2 (= $version)" \
  || fail "libtvhmaker-dev does not depend on libtvhmaker2 of its own version"
if grep -q libdeflate "$build/tvhmaker.pc"; then
  dpkg-deb --field "$(deb libtvhmaker-dev)" Depends | grep -qF "libdeflate-dev" || fail "libtvhmaker-dev lacks libdeflate-dev"
fi
dpkg-deb --field "$(deb libtvhmaker-dev)" Depends | grep -qF "zlib1g-dev" || fail "libtvhmaker-dev lacks zlib1g-dev"
for p in tvhmaker libtvhmaker2; do
  dpkg-deb --field "$(deb "$p")" Depends | grep -q "zlib1g (>=" || fail "$p: no dependencies computed from its libraries"
done
[ "$(dpkg-deb --ctrl-tarfile "$(deb libtvhmaker2)" | tar -xO ./shlibs)" = "libtvhmaker 2 libtvhmaker2 (>= $version)" ] \
  || fail "libtvhmaker2's shlibs file is not the SONAME's"
[ "$(dpkg-deb --ctrl-tarfile "$(deb libtvhmaker2)" | tar -xO ./triggers)" = "activate-noawait ldconfig" ] \
  || fail "libtvhmaker2 has no ldconfig trigger"

stage "Debian packages: lintian"
# Every tag, the informational ones included, is shown; an error or a
# warning fails. The informational ones left: no symbols file (Debian asks
# for one, but not of a library whose exports are mostly C++), no fortified
# function in the library (it calls none that _FORTIFY_SOURCE replaces), and
# "nott" read as a misspelling where two of the library's messages lie end
# to end in its strings.
status=0
lintian --fail-on error,warning --display-info --pedantic "$dist"/*.deb >"$work/lintian.txt" 2>&1 || status=$?
grep -v "running with root privileges" "$work/lintian.txt" || true
[ $status = 0 ] || fail "lintian reports errors or warnings (above)"
echo "lintian: no error, no warning"

stage "Debian packages: install, use, remove"
dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\n' | sort >"$work/before.txt"
# (apt's note that root reads the files unsandboxed, as _apt may not, is left out.)
status=0
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$(pwd)/$(deb tvhmaker)" \
  "$(pwd)/$(deb libtvhmaker2)" "$(pwd)/$(deb libtvhmaker-dev)" >"$work/apt.txt" 2>&1 || status=$?
grep -v "unsandboxed as root" "$work/apt.txt" || true
[ $status = 0 ] || fail "apt-get install failed"
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${Status} ${Version}' "$p")" = "install ok installed $version" ] || fail "$p is not installed"
done
for p in "${packages[@]}"; do dpkg -L "$p"; done | sort -u >"$work/files.txt"
[ "$(command -v tvhmake)" = /usr/bin/tvhmake ] || fail "tvhmake is not /usr/bin/tvhmake"
# (Outputs go through files: grep -q may close a pipe early, and pipefail
# would take that for a failure.)
ldconfig -p >"$work/ldconfig.txt"
# (/lib is /usr/lib where /usr is merged, and ldconfig may name either.)
grep -Eq "libtvhmaker\.so\.2 .*=> (/usr)?/lib/$multiarch/libtvhmaker\.so\.2$" "$work/ldconfig.txt" \
  || fail "the dynamic linker's cache does not have libtvhmaker.so.2"
[ "$(tvhinfo --version)" = "tvhinfo $version" ] || fail "tvhinfo --version is not \"tvhinfo $version\""
for page in tvhmake tvhinfo tvhmaker; do
  man -w "$page" | grep -q "^/usr/share/man/man[13]/$page\.[13]\.gz$" || fail "man does not find $page's page"
  man "$page" >/dev/null 2>"$work/man.err" && [ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "man $page"; }
done

# The programs on the sample theme: the index is the same as tvhmake's
# anywhere (tests/e2e/zipmodel.py's), an item the same as zipfile's.
mkdir "$work/theme"
cp examples/blue.zip "$work/theme/"
out=$(tvhmake "$work/theme/blue.zip")
case "$out" in *"TVH created OK !"*) ;; *) fail "installed tvhmake failed: $out" ;; esac
python3 - "$work/theme/blue.zip" "$work/theme/blue.tvh" <<'EOF' || fail "installed tvhmake wrote another index"
import sys
sys.path.insert(0, "tests/e2e")
import zipmodel
with open(sys.argv[1], "rb") as f, open(sys.argv[2], "rb") as index:
    sys.exit(index.read() != zipmodel.write_index(zipmodel.expected_index(f.read())))
EOF
tvhinfo verify "$work/theme/blue.zip"
tvhinfo cat "$work/theme/blue.zip" images/background.png >"$work/background.png"
python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read("Images/Background.png"))' \
  examples/blue.zip | cmp - "$work/background.png" || fail "installed tvhinfo cat read other bytes"

# Consumers built against what the -dev package installed, found as any
# program finds it: no prefix given.
unset PKG_CONFIG_PATH CMAKE_PREFIX_PATH
for link in shared static; do
  cmake -S tests/consumer -B "$work/cmake-$link" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVH_LINK=$link \
    -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON >/dev/null
  grep -qx "tvhmaker_DIR:PATH=/usr/lib/$multiarch/cmake/tvhmaker" "$work/cmake-$link/CMakeCache.txt" \
    || fail "CMake found another tvhmaker package than the installed one"
  cmake --build "$work/cmake-$link" >/dev/null
done
mkdir "$work/pc"
cc -std=c99 -Wall -Wextra -pedantic -Werror -O2 -o "$work/pc/read_all" tests/consumer/read_all.c \
  $(pkg-config --cflags --libs tvhmaker)
for program in "$work/cmake-shared/read_all" "$work/cmake-shared/package_cat" "$work/pc/read_all"; do
  ldd "$program" | grep -Eq "libtvhmaker\.so\.2 => (/usr)?/lib/$multiarch/libtvhmaker\.so\.2 " \
    || fail "$program does not load the installed libtvhmaker.so.2"
done
args=()
for dir in cmake-shared cmake-static; do
  args+=(--read-all "$work/$dir/read_all" --package-cat "$work/$dir/package_cat"
    --check-c-interface "$work/$dir/check_c_interface")
done
python3 tests/consumer/check_consumers.py /usr "$work/check" "${args[@]}" --read-all "$work/pc/read_all"

echo "-- removing"
dpkg --purge "${packages[@]}"
dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\n' | sort >"$work/after.txt"
# What apt-get installed beside them, to meet their dependencies, goes too.
added=$(comm -13 "$work/before.txt" "$work/after.txt" | awk '{print $1}')
if [ -n "$added" ]; then
  echo "installed for them, now removed: $added"
  # shellcheck disable=SC2086
  apt-get purge -y -qq $added >/dev/null
  dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\n' | sort >"$work/after.txt"
fi
diff -u "$work/before.txt" "$work/after.txt" || fail "the installed packages differ from before"
while read -r path; do
  if [ ! -d "$path" ] && { [ -e "$path" ] || [ -L "$path" ]; }; then
    fail "$path is still there"
  fi
done <"$work/files.txt"
for dir in /usr/include/tvhmaker "/usr/lib/$multiarch/cmake/tvhmaker" /usr/share/doc/tvhmaker \
  /usr/share/doc/libtvhmaker2 /usr/share/doc/libtvhmaker-dev; do
  [ ! -e "$dir" ] || fail "$dir is still there"
done
ldconfig -p >"$work/ldconfig.txt"
if grep -q libtvhmaker "$work/ldconfig.txt"; then fail "the dynamic linker's cache still has libtvhmaker"; fi
echo "Debian packages: built, lintian-clean, installed, used and removed"
