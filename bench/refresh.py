#!/usr/bin/env python3
"""Times `tvhinfo refresh` over a store of theme packages against tvhmake run
once per package, one process after another, and checks that every index
each leaves is the one tvhmake makes from scratch.

The store (made once, then kept): COUNT packages (default 2,000) of 300
items each, in folders of 100, laid out as Info-ZIP lays out a theme
(bench/make_archives.py's realistic layout: a time stamp per item, "UT" and
"ux" extra fields, names of 20 to 80 bytes of which about 1 in 50 is
non-ASCII, stored and deflated items), items of 125 bytes to 10 KB, about
0.9 MB a package. Every package gets the index tvhmake makes; then a fifth
of them change so that their index no longer fits, in turn: an item added
at the end, an item grown, the items written in the reverse order. That
state is saved, and restored (untimed) before every run:

  refresh -j 2     tvhinfo refresh -q -j 2 STORE
  refresh -j 1     tvhinfo refresh -q -j 1 STORE
  tvhmake, all     for each package: delete its index, tvhmake it. A script
                   with tvhmake alone does this to be sure of every index:
                   tvhmake trusts an index it finds, stale or not.
  tvhmake, warned  for each package: tvhmake it; where it warns that the
                   index no longer fits, delete the index and tvhmake it
                   again (a script that reads tvhmake's warning).

Whole processes, warm page cache, timed by hyperfine (through a shell, which
the tvhmake loops need), medians of --runs runs each, in rounds taken in
turn. Then each command runs once more from the saved state and every index
it leaves is compared byte for byte with what "tvhmake, all" leaves; refresh
must report the fifth it refreshed and nothing failed.

Usage: bench/refresh.py [--count N] [--runs N] [--rounds N] [--tvhinfo PATH]
                        [--tvhmake PATH] [--data DIR]
"""
import argparse
import json
import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import make_archives  # noqa: E402
from run import median  # noqa: E402

ITEMS = 300
PER_FOLDER = 100
STALE_EVERY = 5  # a fifth of the packages
STALE_WAYS = ["added", "grown", "reordered"]


def item_size(rng, stored):
    return rng.randrange(500, 10000) if stored else rng.randrange(125, 5000)


def package_path(store, number):
    return os.path.join(store, "group-%02d" % (number // PER_FOLDER), "theme-%04d.zip" % number)


def items_of(number, pools):
    return list(make_archives.realistic_items(10_000 + number, ITEMS, item_size, pools))


def changed_items(number, items, pools):
    """The items of a package whose index goes stale, and how it changed."""
    way = STALE_WAYS[(number // STALE_EVERY) % len(STALE_WAYS)]
    rng = random.Random(number)
    if way == "added":
        name, stored = make_archives.unique_name(rng, ITEMS, False)
        mtime, atime = make_archives.stamps(rng)
        return items + [(name, pools.data(rng, 3000, stored), stored, mtime, atime)]
    if way == "grown":
        at = rng.randrange(ITEMS)
        name, data, stored, mtime, atime = items[at]
        return items[:at] + [(name, data + pools.data(rng, 700, stored), stored, mtime, atime)] + items[at + 1:]
    return items[::-1]


def indexes(store):
    """Every index under `store`: relative path -> bytes."""
    found = {}
    for folder, _, files in os.walk(store):
        for name in files:
            if name.endswith(".tvh"):
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    found[os.path.relpath(path, store)] = f.read()
    return found


def make_store(data, count, tvhmake):
    """The store in its timed start state, and the saved copy of its indexes."""
    store = os.path.join(data, "refresh-store-%d" % count)
    saved = store + "-indexes"
    if os.path.isdir(saved):
        return store, saved
    shutil.rmtree(store, ignore_errors=True)
    pools = make_archives.Pools(2000, 256 * 1024)
    print("making %d packages of %d items in %s ..." % (count, ITEMS, store), flush=True)
    for number in range(count):
        path = package_path(store, number)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        make_archives.write_realistic(path, items_of(number, pools))
        subprocess.run([tvhmake, path], check=True, stdout=subprocess.DEVNULL)
        if number % STALE_EVERY == STALE_EVERY - 1:
            make_archives.write_realistic(path, changed_items(number, items_of(number, pools), pools))
    shutil.copytree(store, saved + ".part", ignore=lambda folder, names: [n for n in names if n.endswith(".zip")])
    os.replace(saved + ".part", saved)
    return store, saved


def restore_command(store, saved):
    """Puts the saved indexes back in place (those written since are replaced),
    and hands them to the disk, so that no timed run's flush writes them."""
    return "cp -r %s/. %s/ && sync" % (shlex.quote(saved), shlex.quote(store))


def tvhmake_loop(store, tvhmake, warned):
    packages = shlex.quote(store) + "/*/*.zip"
    make = shlex.quote(tvhmake)
    if not warned:
        return 'for p in %s; do rm -f "${p%%.zip}.tvh"; %s "$p" > /dev/null; done' % (packages, make)
    return ('for p in %s; do if [ -n "$(%s "$p" 2>&1 > /dev/null)" ]; then rm -f "${p%%.zip}.tvh"; '
            '%s "$p" > /dev/null; fi; done' % (packages, make, make))


def hyperfine(command, runs, prepare):
    """The run times of `command`, a shell command, in milliseconds; `prepare`
    runs before each, untimed. The checks before the timing warm the cache."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        process = subprocess.run(["hyperfine", "--style", "none", "-w", "0", "-r", str(runs), "--prepare", prepare,
                                  "--export-json", out.name, command],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if process.returncode != 0:
            sys.exit("hyperfine failed on %s:\n%s" % (command, process.stderr))
        return [t * 1000.0 for t in json.load(open(out.name))["results"][0]["times"]]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=2000, help="packages in the store (default 2,000)")
    parser.add_argument("--runs", type=int, default=6, help="runs of each command (default 6)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds the runs are spread over (default 3)")
    parser.add_argument("--tvhinfo", default=os.path.join(ROOT, "build", "release", "app", "tvhinfo"))
    parser.add_argument("--tvhmake", default=os.path.join(ROOT, "build", "release", "app", "tvhmake"))
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data"))
    args = parser.parse_args()
    if not shutil.which("hyperfine"):
        sys.exit("hyperfine is needed")
    store, saved = make_store(args.data, args.count, args.tvhmake)
    restore = restore_command(store, saved)
    tvhinfo = shlex.quote(args.tvhinfo)
    commands = [
        ("refresh -j 2", "%s refresh -q -j 2 %s" % (tvhinfo, shlex.quote(store))),
        ("refresh -j 1", "%s refresh -q -j 1 %s" % (tvhinfo, shlex.quote(store))),
        ("tvhmake, all", tvhmake_loop(store, args.tvhmake, warned=False)),
        ("tvhmake, warned", tvhmake_loop(store, args.tvhmake, warned=True)),
    ]

    # Each command leaves every index as tvhmake makes it from scratch.
    subprocess.run(["sh", "-c", restore], check=True)
    summary = subprocess.run([args.tvhinfo, "refresh", store], check=True, capture_output=True, text=True).stdout
    stale = args.count // STALE_EVERY
    expected = "%s packages: 0 made, %s refreshed, %s already fitting, 0 failed\n" % (
        "{:,}".format(args.count), "{:,}".format(stale), "{:,}".format(args.count - stale))
    if not summary.endswith(expected):
        sys.exit("refresh did not find the stale fifth: " + summary.splitlines()[-1])
    reference = None
    for label, command in reversed(commands):  # "tvhmake, all" first: the reference
        subprocess.run(["sh", "-c", restore], check=True)
        subprocess.run(["sh", "-c", command], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        made = indexes(store)
        if label == "tvhmake, all":
            reference = made
        elif reference is not None and made != reference:
            differing = sorted(path for path in reference if made.get(path) != reference[path])
            sys.exit("%s: %d indexes differ from tvhmake's, such as %s" % (label, len(differing), differing[:3]))
    if len(reference) != args.count:
        sys.exit("tvhmake left %d indexes for %d packages" % (len(reference), args.count))
    print("every index each command leaves is tvhmake's (%d indexes)" % len(reference), flush=True)

    times = {label: [] for label, _ in commands}
    per_round = max(1, args.runs // args.rounds)
    for round_number in range(args.rounds):
        order = commands[round_number % len(commands):] + commands[:round_number % len(commands)]
        for label, command in order:
            times[label] += hyperfine(command, per_round, prepare=restore)
        print("round %d of %d done" % (round_number + 1, args.rounds), flush=True)

    size = sum(os.path.getsize(package_path(store, n)) for n in range(args.count))
    print("\n%s packages of %d items, %.2f GB, a fifth of their indexes stale; medians of %d runs:\n" % (
        "{:,}".format(args.count), ITEMS, size / 1e9, per_round * args.rounds))
    base = median(times["refresh -j 2"])
    print("| command | time | against refresh -j 2 |\n|---|---|---|")
    for label, _ in commands:
        value = median(times[label])
        print("| %s | %.2f s | %.2fx |" % (label, value / 1000, value / base))


if __name__ == "__main__":
    main()
