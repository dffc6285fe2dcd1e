#!/usr/bin/env bash
# Packaging check: a release build installed into a scratch prefix; exactly
# the files a user of the library needs installed, each public header
# compiling alone, exactly what the annotations mark exported from the shared
# library;
# consumer programs (C99 and C++17) built from the prefix alone in four ways
# (CMake and pkg-config, shared and static) and run on archives from four
# writers against Python's zipfile; the man pages rendered. Then the Debian
# packages (.ci/debian.sh): built, checked by lintian, installed, used and
# removed.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh
ensure_packages pkg-config man-db binutils file

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=build/package
prefix="$work/prefix"
fail() { echo "package check: $*" >&2; exit 1; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVH_BUILD_TESTS=OFF -DTVH_STATIC_PROGRAMS=ON
cmake --build "$build"
cmake --install "$build" --prefix "$prefix"

stage "what is installed"
(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort) >"$work/installed.txt"
{ library_development_files; cat <<'EOF'; } | LC_ALL=C sort >"$work/expected.txt"
bin/tvhinfo
bin/tvhmake
lib/libtvhmaker.so
lib/libtvhmaker.so.2
lib/libtvhmaker.so.2.0.0
share/man/man1/tvhinfo.1
share/man/man1/tvhmake.1
share/man/man3/tvhmaker.3
EOF
diff -u "$work/expected.txt" "$work/installed.txt" || fail "the installed files differ from the list above"
cat "$work/installed.txt"
# The programs stay static; the shared library links zlib and libdeflate
# dynamically and is found by its SONAME.
# (Outputs go through files: grep -q may close a pipe early, and pipefail
# would take that for a failure.)
for program in tvhmake tvhinfo; do
  file -L "$prefix/bin/$program" >"$work/file.txt"
  grep -q "statically linked" "$work/file.txt" || fail "$program is not linked statically"
done
readelf -d "$prefix/lib/libtvhmaker.so.2.0.0" >"$work/dynamic.txt"
grep -q 'SONAME.*\[libtvhmaker\.so\.2\]' "$work/dynamic.txt" || fail "no SONAME libtvhmaker.so.2"
grep -q 'NEEDED.*\[libz\.so\.1\]' "$work/dynamic.txt" || fail "the shared library does not link the shared zlib"
if grep -q 'Requires.private:.*libdeflate' "$prefix/lib/pkgconfig/tvhmaker.pc"; then
  grep -q 'NEEDED.*\[libdeflate\.so' "$work/dynamic.txt" || fail "the shared library does not link the shared libdeflate"
fi
grep NEEDED "$work/dynamic.txt"

stage "each public header compiles alone"
include="$prefix/include"
# (A declaration after the header: C has no empty translation unit.)
for header in tvhmaker/tvhmaker.h tvhmaker/tvhmaker_export.h; do
  printf '#include <%s>\ntypedef int header_compiles_alone;\n' "$header" | cc -std=c99 -Wall -Wextra -pedantic -Werror -fsyntax-only -I"$include" -x c - \
    || fail "$header does not compile alone as C99"
done
for header in tvhmaker/tvhmaker.h tvhmaker/tvhmaker_export.h tvhmaker/Package.h; do
  echo "#include <$header>" | c++ -std=c++17 -Wall -Wextra -pedantic -Werror -fsyntax-only -I"$include" -x c++ - \
    || fail "$header does not compile alone as C++17"
done

stage "the shared library exports what the annotations mark and nothing else"
nm -D --defined-only "$prefix/lib/libtvhmaker.so" | awk '{print $3}' | c++filt | sort -u >"$work/exported.txt"
find "$build/package/CMakeFiles/tvh_package.dir" "$build/index/CMakeFiles/tvh_index.dir" \
  "$build/zip/CMakeFiles/tvh_zip.dir" "$build/platform/CMakeFiles/tvh_platform.dir" -name '*.o' >"$work/objects.txt"
python3 tests/packaging/check_exports.py "$prefix/lib/libtvhmaker.so" $(cat "$work/objects.txt") \
  || fail "the exports differ from the annotations (above)"
# ...and every function the C header declares.
grep -o 'TVH_CALL tvh_[a-z_]*' "$include/tvhmaker/tvhmaker.h" | sed 's/TVH_CALL //' | sort -u >"$work/declared.txt"
grep -E '^tvh_' "$work/exported.txt" | diff -u "$work/declared.txt" - || fail "exported C functions differ from the header's"
echo "$(wc -l <"$work/exported.txt") symbols, $(wc -l <"$work/declared.txt") C functions"

stage "consumers built from the prefix alone"
# CMake, the shared and the static library.
for link in shared static; do
  cmake -S tests/consumer -B "$work/cmake-$link" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVH_LINK=$link \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON >/dev/null
  cmake --build "$work/cmake-$link"
done
# pkg-config: plain --libs (the shared library), and --static with -static.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
c_flags=(-std=c99 -Wall -Wextra -pedantic -Werror)
cxx_flags=(-std=c++17 -Wall -Wextra -pedantic -Werror)
for link in shared static; do
  out="$work/pc-$link"
  mkdir "$out"
  if [ $link = shared ]; then
    libs=($(pkg-config --cflags --libs tvhmaker) -Wl,-rpath,"$prefix/lib")
  else
    libs=(-static $(pkg-config --cflags --libs --static tvhmaker))
  fi
  cc "${c_flags[@]}" -O2 -o "$out/read_all" tests/consumer/read_all.c "${libs[@]}"
  cc "${c_flags[@]}" -O2 -o "$out/check_c_interface" tests/consumer/check_c_interface.c "${libs[@]}"
  c++ "${cxx_flags[@]}" -O2 -o "$out/package_cat" tests/consumer/package_cat.cpp "${libs[@]}"
  c++ "${cxx_flags[@]}" -O2 -o "$out/package_api" tests/consumer/package_api.cpp "${libs[@]}"
done
# Each links the library it was built for.
for program in read_all check_c_interface package_cat package_api; do
  for dir in cmake-shared pc-shared; do
    readelf -d "$work/$dir/$program" >"$work/dynamic.txt"
    grep -q 'NEEDED.*\[libtvhmaker\.so\.2\]' "$work/dynamic.txt" || fail "$dir/$program does not link libtvhmaker.so.2"
    ldd "$work/$dir/$program" >"$work/ldd.txt"
    grep -qF "libtvhmaker.so.2 => $prefix/lib/" "$work/ldd.txt" || fail "$dir/$program finds another libtvhmaker"
  done
  readelf -d "$work/cmake-static/$program" >"$work/dynamic.txt"
  grep -q 'libtvhmaker' "$work/dynamic.txt" && fail "cmake-static/$program links the shared library"
  file "$work/pc-static/$program" >"$work/file.txt"
  grep -q "statically linked" "$work/file.txt" || fail "pc-static/$program is not static"
done

stage "consumers and tvhinfo cat against Python's zipfile"
args=()
for dir in cmake-shared cmake-static pc-shared pc-static; do
  args+=(--read-all "$work/$dir/read_all" --package-cat "$work/$dir/package_cat"
    --check-c-interface "$work/$dir/check_c_interface")
done
python3 tests/consumer/check_consumers.py "$prefix" "$work" "${args[@]}"

stage "every public function and type of the C++ front door, four ways"
for dir in cmake-shared cmake-static pc-shared pc-static; do
  "$work/$dir/package_api" "$work/api-$dir"
done

stage "man pages"
for page in man1/tvhmake.1 man1/tvhinfo.1 man3/tvhmaker.3; do
  name=$(basename "$page" | sed 's/\.[0-9]$//')
  man -l "$prefix/share/man/$page" >"$work/page.txt" 2>"$work/page.err" || fail "man -l $page failed"
  [ ! -s "$work/page.err" ] || { cat "$work/page.err" >&2; fail "man -l $page warned"; }
  grep -q "$name" "$work/page.txt" || fail "$page does not render"
done
# The C page describes every function of the header (looked for in its
# source: the rendered text may hyphenate a long name), and its example
# builds and reads an item as zipfile does.
while read -r function; do
  grep -q "^\.BR $function ()" man/tvhmaker.3 || fail "tvhmaker.3 does not describe $function"
done <"$work/declared.txt"
sed -n '/^\.SH EXAMPLE/,/^\.SH/p' man/tvhmaker.3 | sed -n '/^\.EX/,/^\.EE/p' | sed '/^\.E[XE]/d; s/\\e/\\/g' \
  >"$work/example.c"
cc "${c_flags[@]}" -o "$work/example" "$work/example.c" $(pkg-config --cflags --libs tvhmaker) -Wl,-rpath,"$prefix/lib"
mkdir -p "$work/run/themes"
cp examples/blue.zip "$work/run/themes/"
(cd "$work/run" && "$work/example" >"$work/example.out")
python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read("Images/Background.png"))' \
  examples/blue.zip | cmp - "$work/example.out" || fail "the man page's example read other bytes"

echo "package check passed"

bash .ci/debian.sh
