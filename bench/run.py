#!/usr/bin/env python3
"""Times tvhmake against common ZIP listers on the benchmark archives.

Usage: bench/run.py [--quick] [--tvhmake PATH] [--data DIR] [--out DIR]

Every command runs as users have it (TZ unset), whole process, warm page
cache, timed by hyperfine in three rounds taken in turn (so that the
machine's drift over minutes falls on every command alike); the table gives
medians over all runs, the ratio to tvhmake's
walk, and peak memory (maximum resident set, /usr/bin/time -v). tvhmake runs
twice per archive: "walk" (no index next to the archive, so the central
directory is walked and the index written) and "load" (the index exists and
is loaded, then written back). The cold-cache row drops the archive from the
page cache before each walk. --quick: the small archive, a few runs.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# File, table label, chart label.
ARCHIVES = [
    ("theme300.zip", "300 theme-like items, 2.5 MB", "300 theme items"),
    ("tiny65535.zip", "65,535 tiny stored items, 10 MB", "65,535 tiny items"),
    ("spread1g.zip", "20,000 items of 50 KiB, 1 GB", "20,000 items in 1 GB"),
]


def sh(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def hyperfine(command, runs, prepare=None, cwd=None):
    """The run times of `command` in milliseconds."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        args = ["hyperfine", "-N", "--style", "none", "-w", "2", "-r", str(runs), "--export-json", out.name]
        if prepare:
            args += ["--prepare", prepare]
        sh(args + [command], cwd=cwd, stdout=subprocess.DEVNULL)
        result = json.load(open(out.name))["results"][0]
    return [t * 1000.0 for t in result["times"]]


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2.0


def peak_kib(command, cwd):
    process = subprocess.run(["/usr/bin/time", "-f", "%M"] + command.split(), cwd=cwd,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(process.stderr.strip().splitlines()[-1])


def build_peers(out):
    lister = os.path.join(out, "ziplist")
    if not os.path.exists(lister):
        sh(["cc", "-O2", "-o", lister, os.path.join(HERE, "ziplist.c"), "-lzip"])
    return lister


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--tvhmake", default=os.path.join(ROOT, "build", "release", "app", "tvhmake"))
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data"))
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "bench-results"))
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    os.environ.pop("TZ", None)

    sh([sys.executable, os.path.join(HERE, "make_archives.py"), options.data] + (["--quick"] if options.quick else []))
    tvhmake = os.path.abspath(options.tvhmake)
    peers = [
        ("zipinfo -1", "zipinfo -1 {zip}"),
        ("libzip list", build_peers(options.out) + " {zip}"),
        ("Python zipfile", sys.executable + " " + os.path.join(HERE, "peers.py") + " {zip}"),
        ("7z l", "7z l {zip}"),
        ("bsdtar -tf", "bsdtar -tf {zip}"),
    ]
    archives = ARCHIVES[:1] if options.quick else ARCHIVES
    runs = 5 if options.quick else 30
    # The machine drifts over minutes: every command is timed in a few rounds
    # taken in turn, and its median is over all of its runs.
    rounds = 1 if options.quick else 3
    rows = []
    for name, label, short in archives:
        zip_path = os.path.join(options.data, name)
        index = zip_path[: -len(".zip")] + ".tvh"
        walk_cmd = "%s %s" % (tvhmake, zip_path)
        commands = [("tvhmake walk", walk_cmd, runs, "rm -f " + index), ("tvhmake load", walk_cmd, runs, None)]
        if not options.quick and name == "spread1g.zip":
            commands.append(("tvhmake walk, cold cache", walk_cmd, 10,
                             "%s %s %s %s" % (sys.executable, os.path.join(HERE, "drop_cache.py"), zip_path, index)))
        for peer, template in peers:
            command = template.format(zip=zip_path)
            if shutil.which(command.split()[0]) is not None:
                commands.append((peer, command, runs if peer != "Python zipfile" else max(5, runs // 3), None))
        samples = {column: [] for column, _, _, _ in commands}
        for _ in range(rounds):
            for column, command, count, prepare in commands:
                if column == "tvhmake load" and not os.path.exists(index):
                    sh(walk_cmd.split(), stdout=subprocess.DEVNULL)
                samples[column] += hyperfine(command, max(1, count // rounds), prepare=prepare)
        times = {column: median(values) for column, values in samples.items()}
        memory = {}
        if os.path.exists(index):
            os.remove(index)
        memory["tvhmake walk"] = peak_kib(walk_cmd, options.data)
        memory["tvhmake load"] = peak_kib(walk_cmd, options.data)
        for column, command, _, _ in commands[2:]:
            if not column.startswith("tvhmake"):
                memory[column] = peak_kib(command, options.data)
        rows.append((label, times, memory, short))

    columns = ["tvhmake walk", "tvhmake load"] + [p for p, _ in peers]
    lines = ["| archive | " + " | ".join(columns) + " |", "|---|" + "---|" * len(columns)]
    for label, times, memory, _ in rows:
        walk = times["tvhmake walk"]
        cells = []
        for column in columns:
            if column not in times:
                cells.append("n/a")
                continue
            ratio = "" if column == "tvhmake walk" else " (%.2fx)" % (times[column] / walk)
            cells.append("%.1f ms%s<br>%.1f MiB" % (times[column], ratio, memory[column] / 1024.0))
        lines.append("| %s | %s |" % (label, " | ".join(cells)))
    table = "\n".join(lines)
    notes = []
    for label, times, _, _ in rows:
        if "tvhmake walk, cold cache" in times:
            notes.append("Cold cache, %s: tvhmake walk %.1f ms." % (label, times["tvhmake walk, cold cache"]))
    report = ("Medians of whole-process times (hyperfine), ratio to `tvhmake` walk in brackets, "
              "and peak memory.\n\n" + table + "\n\n" + "\n".join(notes) + "\n")
    print(report)
    with open(os.path.join(options.out, "results.md"), "w") as f:
        f.write(report)
    with open(os.path.join(options.out, "results.json"), "w") as f:
        json.dump([{"archive": l, "times_ms": t, "peak_kib": m} for l, t, m, _ in rows], f, indent=1)
    if shutil.which("gnuplot") and not options.quick:
        chart(rows, columns, options.out)


def chart(rows, columns, out):
    data = os.path.join(out, "chart.dat")
    with open(data, "w") as f:
        f.write("tool " + " ".join('"%s"' % short for _, _, _, short in rows) + "\n")
        for column in columns:
            f.write('"%s" ' % column + " ".join("%.2f" % times.get(column, 0) for _, times, _, _ in rows) + "\n")
    script = """
set terminal pngcairo size 900,480 font ",10"
set output '%s'
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set logscale y
set ylabel 'median time, ms (log scale)'
set key top left
set xtics rotate by -20
set grid ytics
plot for [i=2:%d] '%s' using i:xtic(1) title columnheader(i)
""" % (os.path.join(out, "results.png"), len(rows) + 1, data)
    sh(["gnuplot"], input=script.encode())


if __name__ == "__main__":
    main()
