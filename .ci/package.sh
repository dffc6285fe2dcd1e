#!/usr/bin/env bash
# Packaging check: a release build installed into a scratch prefix, a
# consumer project built against that prefix only, and the .deb from CPack
# unpacked into a scratch root and run on the sample theme.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=build/package

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVH_BUILD_TESTS=OFF -DTVH_STATIC_PROGRAMS=ON
cmake --build "$build"

# Install, then build the consumer from the installed files alone.
cmake --install "$build" --prefix "$work/prefix"
for f in bin/tvhmake bin/tvhinfo share/man/man1/tvhmake.1 share/man/man1/tvhinfo.1 \
  include/tvhmaker/libarchive/LibArchive.h include/tvhmaker/zip/ZipArchive.h include/tvhmaker/platform/NameMap.h \
  include/tvhmaker/libarchive/ItemReader.h include/tvhmaker/platform/RandomAccessFile.h \
  lib/pkgconfig/tvhmaker.pc; do
  test -f "$work/prefix/$f" || { echo "not installed: $f" >&2; exit 1; }
done
# Internal headers stay inside; each public one compiles on its own, so none
# includes a header that was not installed.
for f in zip/ZipDirectory.h zip/ZipSource.h zip/ZipReader.h libarchive/IndexFormat.h platform/LittleEndian.h \
  zip/ItemData.h zip/Inflate.h libarchive/ItemKey.h; do
  test ! -e "$work/prefix/include/tvhmaker/$f" || { echo "internal header installed: $f" >&2; exit 1; }
done
(cd "$work/prefix/include/tvhmaker" && find . -name '*.h' | sort) | while read -r header; do
  echo "#include \"${header#./}\"" | c++ -std=c++20 -fsyntax-only -I"$work/prefix/include/tvhmaker" -x c++ - \
    || { echo "installed header does not compile alone: $header" >&2; exit 1; }
done
cmake -S tests/consumer -B "$work/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON
cmake --build "$work/consumer"
# The same consumers through pkg-config.
for program in PrintIndex:print_index_pc ReadItem:read_item_pc; do
  c++ -std=c++20 -O2 -o "$work/${program#*:}" "tests/consumer/${program%%:*}.cpp" \
    $(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs --static tvhmaker)
done

mkdir "$work/theme"
cp examples/blue.zip "$work/theme/"
"$work/prefix/bin/tvhmake" "$work/theme/blue.zip" >/dev/null
"$work/consumer/print_index" "$work/theme/blue.zip" | tee "$work/consumer.txt"
# The consumer sees what tvhinfo sees in the same index file.
expected=$("$work/prefix/bin/tvhinfo" --json index "$work/theme/blue.tvh" | python3 -c '
import json, sys
doc = json.load(sys.stdin)
for r in doc["records"]:
    print(r["name"], r["index"], r["uncompressedSize"], r["centralHeaderOffset"])
print("%d entries" % doc["count"])')
[ "$expected" = "$(cat "$work/consumer.txt")" ] || { echo "consumer output differs" >&2; exit 1; }
[ "$expected" = "$("$work/print_index_pc" "$work/theme/blue.zip")" ] || { echo "pkg-config consumer output differs" >&2; exit 1; }

# The consumer that reads an item gets the bytes Python's zipfile reads, by
# the name as stored or in lower case; and so does tvhinfo cat.
python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' \
  "$work/theme/blue.zip" Images/Background.png >"$work/item.expected"
for reader in "$work/consumer/read_item" "$work/read_item_pc"; do
  for name in Images/Background.png images/background.png; do
    "$reader" "$work/theme/blue.zip" "$name" >"$work/item.got"
    cmp "$work/item.expected" "$work/item.got" || { echo "$reader read other bytes for $name" >&2; exit 1; }
  done
done
"$work/prefix/bin/tvhinfo" cat "$work/theme/blue.zip" Images/Background.png | cmp "$work/item.expected" - \
  || { echo "tvhinfo cat read other bytes" >&2; exit 1; }

# Man pages render.
if command -v man >/dev/null; then
  man -l "$work/prefix/share/man/man1/tvhinfo.1" | grep -q "tvhinfo"
  man -l "$work/prefix/share/man/man1/tvhmake.1" | grep -q "tvhmake"
fi

# The Debian package, unpacked into a scratch root.
(cd "$build" && cpack -G DEB -B "$work/deb")
deb=$(ls "$work"/deb/*.deb)
dpkg-deb --info "$deb" | sed -n '/Package:/,/Description:/p'
dpkg -x "$deb" "$work/root"
rm -f "$work/theme/blue.tvh"
out=$("$work/root/usr/bin/tvhmake" "$work/theme/blue.zip")
printf '%s\n' "$out"
case "$out" in *"TVH created OK !"*) ;; *) echo "installed tvhmake failed" >&2; exit 1 ;; esac
"$work/root/usr/bin/tvhinfo" verify "$work/theme/blue.zip"
echo "package check passed"
