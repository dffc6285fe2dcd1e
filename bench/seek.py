#!/usr/bin/env python3
"""Times seeks in a large deflated item: tvhmaker's item stream against
zipfile's ZipExtFile.seek doing the same, in one process, taken in turn.

Usage: bench/seek.py [--quick] [--library FILE] [--out DIR] [--python EXE]

One item of 100 MB (text with noise between, deflated at zlib's level 6,
about an eighth of its size), 100 seeks to random places (the same for both,
seeded), each followed by a read of 4 KiB; a fresh stream each round, so
that what a stream keeps for its seeks is paid for in every round. Goal: at
most 0.5x zipfile. Both give the same bytes, checked first. The package as
bench/python_site.py lays it out. Medians; the ratio within one run.
--quick: 20 MB, fewer rounds.
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import zipfile

import python_site

ROUND = r'''
import json, sys, time, zipfile
import tvhmaker

archive, name, places, piece, rounds = sys.argv[1], sys.argv[2], json.loads(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])


def reads(stream):
    out = []
    for place in places:
        stream.seek(place)
        out.append(stream.read(piece))
    return out


def with_tvhmaker(package, zipped):
    with package.open(name) as stream:
        return reads(stream)


def with_zipfile(package, zipped):
    with zipped.open(name) as stream:
        return reads(stream)


with tvhmaker.open(archive) as package, zipfile.ZipFile(archive) as zipped:
    same = with_tvhmaker(package, zipped) == with_zipfile(package, zipped)
    times = {"tvhmaker": [], "zipfile": []}
    for _ in range(rounds):
        for kind, run in (("tvhmaker", with_tvhmaker), ("zipfile", with_zipfile)):
            start = time.perf_counter()
            run(package, zipped)
            times[kind].append(time.perf_counter() - start)
print(json.dumps({"same": same, "times": times}))
'''


def make_archive(path, size):
    """A zip of one deflated item of `size` bytes: numbered lines of text
    with a little noise between."""
    noise = random.Random(29)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
        with archive.open("big.bin", "w", force_zip64=True) as out:
            written = 0
            line = 0
            while written < size:
                chunk = "".join("line %d of the item\n" % (line + i) for i in range(4000)).encode()
                chunk += noise.randbytes(2000)
                chunk = chunk[:size - written]
                out.write(chunk)
                written += len(chunk)
                line += 4000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--library", help="the shared library to load (default: built as pip install builds it)")
    parser.add_argument("--out", default=os.path.join(python_site.ROOT, "build", "bench-results"))
    parser.add_argument("--python", default=sys.executable)
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    python_site.install(options.out, options.python, options.library)
    size = (20 if options.quick else 100) * 1000 * 1000
    rounds = 3 if options.quick else 5
    places = random.Random(100).sample(range(size - 4096), 100)
    with tempfile.TemporaryDirectory() as scratch:
        archive = os.path.join(scratch, "big.zip")
        make_archive(archive, size)
        compressed = zipfile.ZipFile(archive).getinfo("big.bin").compress_size
        result = json.loads(subprocess.run(
            [options.python, "-c", ROUND, archive, "big.bin", json.dumps(places), "4096", str(rounds)],
            check=True, stdout=subprocess.PIPE, text=True).stdout)
    medians = {kind: statistics.median(times) * 1000 for kind, times in result["times"].items()}
    ratio = medians["tvhmaker"] / medians["zipfile"]
    met = ratio <= 0.5 and result["same"]
    text = ("| case | tvhmaker | zipfile | ratio | bytes |\n|---|---|---|---|---|\n"
            "| 100 seeks to random places in a deflated item of %d MB (%d MB deflated), each with a 4 KiB read; "
            "a fresh stream each | %.0f ms | %.0f ms | %.3fx | %s |\n\ngoal: at most 0.5x: %s\n"
            % (size // 1000000, compressed // 1000000, medians["tvhmaker"], medians["zipfile"], ratio,
               "identical" if result["same"] else "DIFFERENT", "met" if met else "NOT MET"))
    print(text)
    with open(os.path.join(options.out, "seek.md"), "w") as f:
        f.write(text)
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
