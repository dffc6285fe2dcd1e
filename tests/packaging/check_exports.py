#!/usr/bin/env python3
"""Checks that the shared library exports exactly what the front door's
annotations (TVHMAKER_API) make visible: the defined dynamic symbols of the
library (nm -D) against the symbols of the library's own objects that are
compiled with default visibility (readelf), the C interface's and those of
namespace morvanelib. Prints the difference, if any; exit status 0 when the
two sets are equal.

Usage: check_exports.py LIBRARY OBJECT...
"""
import subprocess
import sys


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def demangled(names):
    if not names:
        return {}
    plain = run("c++filt", *names).splitlines()
    return dict(zip(names, plain))


def ours(symbol, plain):
    # A class callers derive from brings its vtable and type information.
    for prefix in ("vtable for ", "typeinfo for ", "typeinfo name for "):
        if plain.startswith(prefix):
            plain = plain[len(prefix):]
    return symbol.startswith("tvh_") or plain.startswith("morvanelib::")


def annotated(objects):
    """Defined symbols of default visibility, global or weak, in `objects`."""
    found = set()
    for line in run("readelf", "-Ws", "--wide", *objects).splitlines():
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(fields) < 8 or not fields[0].endswith(":"):
            continue
        bind, visibility, section, name = fields[4], fields[5], fields[6], fields[7]
        if bind in ("GLOBAL", "WEAK") and visibility == "DEFAULT" and section != "UND":
            found.add(name)
    plain = demangled(sorted(found))
    return {name for name in found if ours(name, plain[name])}


def exported(library):
    names = set()
    for line in run("nm", "-D", "--defined-only", library).splitlines():
        fields = line.split()
        if len(fields) >= 3:
            names.add(fields[2].split("@")[0])
    return names


def main():
    library, objects = sys.argv[1], sys.argv[2:]
    marked = annotated(objects)
    dynamic = exported(library)
    missing = sorted(marked - dynamic)
    extra = sorted(dynamic - marked)
    plain = demangled(missing + extra)
    for name in missing:
        print("annotated but not exported: " + plain[name])
    for name in extra:
        print("exported but not annotated: " + plain[name])
    print("%d symbols exported, %d annotated" % (len(dynamic), len(marked)))
    return 1 if missing or extra else 0


if __name__ == "__main__":
    sys.exit(main())
