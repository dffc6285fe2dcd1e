#!/usr/bin/env python3
"""Times large packages: a realistic archive of 200,000 items, which takes
Zip64 end records (bench/make_archives.py), and a sparse package with an
item of 5 GiB.

Usage: bench/zip64.py [--build DIR] [--data DIR] [--out DIR] [--runs N]

Whole processes, warm page cache, every command timed by hyperfine in
rounds taken in turn; medians over all runs, ratios within one run. The
goals it checks:

  open with the index + read one named item of the 200,000 items through
  the C interface (bench/readitems.c)      <= 0.4x unzip -p
  tvhinfo ls of the 200,000 items            <= 0.3x zipinfo -1
  streaming the 5 GiB item through the C interface (readitems -s) and
  tvhinfo cat: peak resident set             < 16 MiB
"""
import argparse
import os
import shlex
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import zip64cases  # noqa: E402
from read_items import build_peers, output_digest, peak_kib, sh, timed  # noqa: E402

BIG = 5 << 30


def big_package(folder):
    """A sparse package: 5 GiB of zeros stored, then a small item."""
    path = os.path.join(folder, "big5g.zip")
    if not os.path.exists(path):
        zip64cases.write_big_package(path + ".part", BIG, b"after five gibibytes\n")
        os.replace(path + ".part", path)
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data"))
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "bench-results"))
    parser.add_argument("--runs", type=int, default=30)
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    os.environ.pop("TZ", None)
    sh([sys.executable, os.path.join(HERE, "make_archives.py"), options.data, "--only", "items200000-zip64-real"])
    _, readitems = build_peers(options.build, options.out)
    tvhinfo = os.path.join(options.build, "app", "tvhinfo")
    tvhmake = os.path.join(options.build, "app", "tvhmake")
    runs, rounds = options.runs, 3
    lines = []
    goals = []

    many = os.path.join(options.data, "items200000-zip64-real.zip")
    sh([tvhmake, many], stdout=subprocess.DEVNULL)
    with zipfile.ZipFile(many) as archive:
        infos = archive.infolist()
    name = infos[len(infos) // 2].filename
    commands = [("readitems", [readitems, many, name]), ("unzip -p", ["unzip", "-p", many, name])]
    same = len({output_digest(c) for _, c in commands}) == 1
    times = timed([(label, " ".join(shlex.quote(a) for a in c)) for label, c in commands], runs, rounds)
    ratio = times["readitems"] / times["unzip -p"]
    lines.append("| one item of 200,000 (Zip64), index present | readitems %.1f ms | unzip -p %.1f ms | %.2fx | %s |"
                 % (times["readitems"], times["unzip -p"], ratio, "identical" if same else "DIFFERENT"))
    goals.append(("one of 200,000 items through the C interface, to unzip -p", ratio, 0.4, same))

    listing = [("tvhinfo ls", [tvhinfo, "ls", many]), ("zipinfo -1", ["zipinfo", "-1", many])]
    same = output_digest(listing[0][1]) == output_digest(listing[1][1])
    times = timed([(label, " ".join(shlex.quote(a) for a in c)) for label, c in listing], runs, rounds)
    ratio = times["tvhinfo ls"] / times["zipinfo -1"]
    lines.append("| list 200,000 items (Zip64) | tvhinfo ls %.1f ms | zipinfo -1 %.1f ms | %.2fx | %s |"
                 % (times["tvhinfo ls"], times["zipinfo -1"], ratio, "identical" if same else "DIFFERENT"))
    goals.append(("tvhinfo ls of 200,000 items, to zipinfo -1", ratio, 0.3, same))

    big = big_package(options.data)
    for label, command in (("readitems -s (C interface)", [readitems, "-s", big, "video/big.bin"]),
                           ("tvhinfo cat", [tvhinfo, "cat", big, "video/big.bin"])):
        peak = peak_kib(command) / 1024.0
        lines.append("| stream the 5 GiB item | %s | | peak %.1f MiB | |" % (label, peak))
        goals.append(("peak resident set streaming 5 GiB, " + label, peak, 16.0, True))

    report = ["| case | ours | peer | ratio | bytes |", "|---|---|---|---|---|"] + lines + [
        "", "| goal | measured | limit | met |", "|---|---|---|---|"]
    for goal, value, limit, same in goals:
        report.append("| %s | %.2f | %.2f | %s |" % (goal, value, limit, "yes" if value <= limit and same else "NO"))
    text = "\n".join(report) + "\n"
    print(text)
    with open(os.path.join(options.out, "zip64.md"), "w") as f:
        f.write(text)
    return 0 if all(value <= limit and same for _, value, limit, same in goals) else 1


if __name__ == "__main__":
    sys.exit(main())
