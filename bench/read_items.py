#!/usr/bin/env python3
"""Times reading items through the library against unzip and libzip, on the
realistic benchmark archives (bench/make_archives.py) and a package of two
large items.

Usage: bench/read_items.py [--quick] [--build DIR] [--data DIR] [--out DIR]
                           [--baseline REF]

Whole processes, warm page cache, TZ unset, every command timed by hyperfine
in rounds taken in turn; medians over all runs, ratios within one run. The
goals it checks:

  one named item of the realistic 65,535-item archive, index present, read
  through the C interface (readitems):
      <= 1.1x tvhinfo cat as it was before the front door (built from
      --baseline, default the commit before it), and <= 0.4x unzip -p
  every item of the realistic 300-item theme read whole:
      readitems <= 0.5x libzip, identical bytes
  peak memory reading one item whole:  the item's size + at most 8 MiB

readitems (bench/readitems.c) and zipcat (bench/zipcat.c, libzip) are built
here: readitems against the release build installed into the output
directory, through its pkg-config file, linked statically as the project's
programs are. --quick: the theme only, a few runs; its timings are printed
but only different bytes fail it (a quick run on a shared machine is noise).
"""
import argparse
import hashlib
import json
import os
import random
import shlex
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MIB = 1 << 20


def sh(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def hyperfine(command, runs):
    """Run times of `command` in milliseconds (its output discarded)."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        sh(["hyperfine", "-N", "--style", "none", "-w", "2", "-r", str(runs), "--export-json", out.name, command],
           stdout=subprocess.DEVNULL)
        return [t * 1000.0 for t in json.load(open(out.name))["results"][0]["times"]]


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2.0


def peak_kib(command):
    process = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, check=True)
    return int(process.stderr.strip().splitlines()[-1])


def output_digest(command):
    return hashlib.sha256(sh(command, stdout=subprocess.PIPE).stdout).hexdigest()


# The last commit before the front door: tvhinfo cat read through the
# described object and a loader of the named index records only.
BASELINE = "d086246"


def baseline_tvhinfo(ref, out):
    """tvhinfo as built from commit `ref` (a release build, once)."""
    source = os.path.join(out, "baseline-" + ref)
    program = os.path.join(source, "build", "release", "app", "tvhinfo")
    if not os.path.exists(program):
        if not os.path.isdir(source):
            os.makedirs(source)
            archive = sh(["git", "-C", ROOT, "archive", ref], stdout=subprocess.PIPE).stdout
            sh(["tar", "-x", "-C", source], input=archive)
        sh(["cmake", "--preset", "release"], cwd=source, stdout=subprocess.DEVNULL)
        sh(["cmake", "--build", "--preset", "release", "--target", "tvhinfo"], cwd=source, stdout=subprocess.DEVNULL)
    return program


def build_peers(build, out):
    zipcat = os.path.join(out, "zipcat")
    sh(["cc", "-O2", "-o", zipcat, os.path.join(HERE, "zipcat.c"), "-lzip"])
    prefix = os.path.join(out, "prefix")
    sh(["cmake", "--install", build, "--prefix", prefix], stdout=subprocess.DEVNULL)
    flags = sh(["pkg-config", "--cflags", "--libs", "--static", "tvhmaker"], stdout=subprocess.PIPE, text=True,
               env=dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, "lib", "pkgconfig"))).stdout.split()
    readitems = os.path.join(out, "readitems")
    sh(["cc", "-std=c99", "-O2", "-static", "-o", readitems, os.path.join(HERE, "readitems.c")] + flags)
    return zipcat, readitems


def large_package(folder):
    """Two items of 64 MiB: text that deflates, and random bytes stored."""
    path = os.path.join(folder, "large2.zip")
    if not os.path.exists(path):
        rng = random.Random(64)
        words = [bytes(rng.choice(b"abcdefghij") for _ in range(rng.randrange(2, 9))) for _ in range(500)]
        text = bytearray()
        while len(text) < 64 * MIB:
            text += b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
        with zipfile.ZipFile(path + ".part", "w") as archive:
            archive.writestr(zipfile.ZipInfo("Large/Text.txt"), bytes(text[:64 * MIB]), zipfile.ZIP_DEFLATED)
            archive.writestr(zipfile.ZipInfo("Large/Noise.bin"), rng.randbytes(64 * MIB), zipfile.ZIP_STORED)
        os.replace(path + ".part", path)
    return path


def timed(commands, runs, rounds):
    """Medians per label; the commands are timed in turn, round after round."""
    samples = {label: [] for label, _ in commands}
    for _ in range(rounds):
        for label, command in commands:
            samples[label] += hyperfine(command, max(1, runs // rounds))
    return {label: median(values) for label, values in samples.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data"))
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "bench-results"))
    parser.add_argument("--baseline", default=BASELINE,
                        help="the commit whose tvhinfo cat the C interface is held against")
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    os.environ.pop("TZ", None)
    sh([sys.executable, os.path.join(HERE, "make_archives.py"), options.data] + (["--quick"] if options.quick else []))
    zipcat, readitems = build_peers(options.build, options.out)
    tvhinfo = os.path.join(options.build, "app", "tvhinfo")
    tvhmake = os.path.join(options.build, "app", "tvhmake")
    runs, rounds = (6, 1) if options.quick else (30, 3)
    lines = []
    goals = []

    # Every item of the theme, read whole, in the archive's order.
    theme = os.path.join(options.data, "theme300-real.zip")
    sh([tvhmake, theme], stdout=subprocess.DEVNULL)
    same = output_digest([readitems, theme]) == output_digest([zipcat, theme])
    times = timed([("readitems", "%s %s" % (readitems, theme)), ("libzip", "%s %s" % (zipcat, theme))], runs, rounds)
    ratio = times["readitems"] / times["libzip"]
    lines.append("| every item of the 300-item theme | readitems %.1f ms | libzip %.1f ms | %.2fx | %s |"
                 % (times["readitems"], times["libzip"], ratio, "identical" if same else "DIFFERENT"))
    goals.append(("300 items read whole, to libzip", ratio, 0.5, same))

    if not options.quick:
        # One named item of the 65,535-item archive, index present.
        big = os.path.join(options.data, "items65535-real.zip")
        sh([tvhmake, big], stdout=subprocess.DEVNULL)
        with zipfile.ZipFile(big) as archive:
            infos = archive.infolist()
        name = infos[len(infos) // 2].filename
        before = baseline_tvhinfo(options.baseline, options.out)
        commands = [("readitems", [readitems, big, name]),
                    ("tvhinfo cat", [tvhinfo, "cat", big, name]),
                    ("tvhinfo cat before", [before, "cat", big, name]),
                    ("unzip -p", ["unzip", "-p", big, name]),
                    ("libzip", [zipcat, big, name])]
        digests = {output_digest(c) for _, c in commands}
        times = timed([(label, " ".join(shlex.quote(a) for a in c)) for label, c in commands], runs, rounds)
        for peer, limit in (("tvhinfo cat before", 1.1), ("unzip -p", 0.4), ("tvhinfo cat", None), ("libzip", None)):
            ratio = times["readitems"] / times[peer]
            lines.append("| one item of 65,535, index present | readitems %.1f ms | %s %.1f ms | %.2fx | %s |"
                         % (times["readitems"], peer, times[peer], ratio,
                            "identical" if len(digests) == 1 else "DIFFERENT"))
            if limit is not None:
                goals.append(("one of 65,535 items through the C interface, to " + peer, ratio, limit,
                              len(digests) == 1))

        # Peak memory reading one item whole (and streamed by tvhinfo cat).
        large = large_package(options.data)
        sh([tvhmake, large], stdout=subprocess.DEVNULL)
        for item in ("Large/Text.txt", "Large/Noise.bin"):
            for label, command in (("readitems (whole)", [readitems, large, item]),
                                   ("tvhinfo cat (streamed)", [tvhinfo, "cat", large, item])):
                over = peak_kib(command) / 1024.0 - 64
                lines.append("| peak memory, %s (64 MiB) | %s | | %+.1f MiB beyond the item | |" % (item, label, over))
                if label.startswith("readitems"):
                    goals.append(("peak memory beyond the item's size, " + item, over, 8.0, True))

    report = ["| case | ours | peer | ratio | bytes |", "|---|---|---|---|---|"] + lines + ["", "| goal | measured | limit | met |",
                                                                                     "|---|---|---|---|"]
    for goal, value, limit, same in goals:
        report.append("| %s | %.2f | %.2f | %s |" % (goal, value, limit, "yes" if value <= limit and same else "NO"))
    text = "\n".join(report) + "\n"
    print(text)
    with open(os.path.join(options.out, "read_items.md"), "w") as f:
        f.write(text)
    if options.quick:
        return 0 if all(same for _, _, _, same in goals) else 1
    return 0 if all(value <= limit and same for _, value, limit, same in goals) else 1


if __name__ == "__main__":
    sys.exit(main())
