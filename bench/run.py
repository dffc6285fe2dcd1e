#!/usr/bin/env python3
"""Times tvhmake against a floor program and common ZIP listers.

Usage: bench/run.py [--quick] [--archives NAME,...] [--runs N] [--rounds N]
                    [--tvhmake PATH] [--data DIR] [--out DIR]

The floor program (bench/floor.c, built here) does the reads tvhmake's walk
does (end record, central directory, every local header and local extra
field) and writes the same index records once, with one flush and one
rename, and nothing else: every command is given as a ratio to it, measured
in the same run. Before timing, the floor's index is compared with
tvhmake's, byte for byte.

Every command runs as users have it (TZ unset), whole process, warm page
cache, timed by hyperfine in rounds taken in turn, in a different order each
round (so that the machine's drift over minutes falls on every command
alike); the table gives medians over all runs and peak memory (maximum
resident set, /usr/bin/time). tvhmake runs twice per archive: "walk" (no
index next to the archive, so the central directory is walked and the index
written) and "load" (the index exists and is in sync). On the sparse
archives the cold-cache rows drop the archive from the page cache before
each run of the floor and of the walk.

Archives (bench/make_archives.py): "uniform" ones give every item the same
time stamp and no extra field, which is kinder to the walk than real themes;
"realistic" ones are laid out as Info-ZIP lays out a theme; "tree-*" are
made by real writers. --archives takes their names (file names without
.zip); --quick: the two 300-item archives, a few runs.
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
sys.path.insert(0, HERE)
import make_archives  # noqa: E402

# Name, kind, chart label; the table label adds the item count and size.
ARCHIVES = [
    ("theme300", "uniform", "uniform 300"),
    ("tiny65535", "uniform", "uniform 65,535"),
    ("spread1g", "uniform sparse", "uniform 1 GB"),
    ("theme300-real", "realistic", "realistic 300"),
    ("items65535-real", "realistic", "realistic 65,535"),
    ("sparse4000-real", "realistic sparse", "realistic sparse"),
    ("tree-zip", "Info-ZIP zip", "Info-ZIP"),
    ("tree-7z", "7-Zip", "7-Zip"),
    ("tree-bsdtar", "bsdtar", "bsdtar"),
]
FLOOR = "floor"
WALK = "tvhmake walk"
LOAD = "tvhmake load"
COLD_FLOOR = "floor, cold cache"
COLD_WALK = "tvhmake walk, cold cache"


def sh(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def hyperfine(command, runs, prepare=None, cwd=None):
    """The run times of `command` in milliseconds."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        args = ["hyperfine", "-N", "--style", "none", "-w", "1", "-r", str(runs), "--export-json", out.name]
        if prepare:
            args += ["--prepare", prepare]
        # Its warnings about outliers are expected on a shared machine: shown only on failure.
        process = subprocess.run(args + [command], cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if process.returncode != 0:
            sys.exit("hyperfine failed on %s:\n%s" % (command, process.stderr))
        result = json.load(open(out.name))["results"][0]
    return [t * 1000.0 for t in result["times"]]


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2.0


def peak_kib(command, cwd, prepare=None):
    if prepare:
        sh(prepare.split())
    process = subprocess.run(["/usr/bin/time", "-f", "%M"] + command.split(), cwd=cwd,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(process.stderr.strip().splitlines()[-1])


def build_programs(out):
    """The floor program and the libzip lister, built as plain C with -O2."""
    floor = os.path.join(out, "floor")
    source = os.path.join(HERE, "floor.c")
    if not os.path.exists(floor) or os.path.getmtime(floor) < os.path.getmtime(source):
        # Static like tvhmake, so that neither pays for loading shared libraries.
        if subprocess.run(["cc", "-O2", "-static", "-o", floor, source]).returncode != 0:
            sh(["cc", "-O2", "-o", floor, source])
    lister = os.path.join(out, "ziplist")
    if not os.path.exists(lister):
        sh(["cc", "-O2", "-o", lister, os.path.join(HERE, "ziplist.c"), "-lzip"])
    return floor, lister


def describe(name, kind, path):
    """"kind: N items, size", the count from the end record."""
    with open(path, "rb") as f:
        f.seek(-22, os.SEEK_END)
        count = int.from_bytes(f.read(22)[10:12], "little")
    size = os.path.getsize(path)
    size_text = "%.0f MB" % (size / 1e6) if size >= 10e6 else "%.1f MB" % (size / 1e6)
    if size >= 1e9:
        size_text = "%.0f GB" % (size / 1e9)
    return "%s: %s items, %s" % (kind, "{:,}".format(count), size_text)


def check_floor(floor, tvhmake, zip_path, index):
    """Stops the run when the floor's index is not tvhmake's: it would not be doing the same work."""
    if os.path.exists(index):
        os.remove(index)
    sh([tvhmake, zip_path], stdout=subprocess.DEVNULL)
    with open(index, "rb") as f:
        expected = f.read()
    os.remove(index)
    sh([floor, zip_path])
    with open(index, "rb") as f:
        if f.read() != expected:
            sys.exit("%s: the floor program's index differs from tvhmake's" % zip_path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--archives", help="comma-separated archive names (default: all)")
    parser.add_argument("--runs", type=int, help="runs of each command (default 30, --quick 5)")
    parser.add_argument("--rounds", type=int, help="rounds the runs are spread over (default 5, --quick 1)")
    parser.add_argument("--tvhmake", default=os.path.join(ROOT, "build", "release", "app", "tvhmake"))
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data"))
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "bench-results"))
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    os.environ.pop("TZ", None)

    known = {name: (kind, short) for name, kind, short in ARCHIVES}
    if options.archives:
        names = options.archives.split(",")
    else:
        names = make_archives.QUICK if options.quick else [name for name, _, _ in ARCHIVES]
    unknown = [name for name in names if name not in known]
    if unknown:
        sys.exit("unknown archive: %s (known: %s)" % (", ".join(unknown), ", ".join(known)))
    sh([sys.executable, os.path.join(HERE, "make_archives.py"), options.data, "--only", ",".join(names)])

    tvhmake = os.path.abspath(options.tvhmake)
    floor, lister = build_programs(options.out)
    peers = [
        ("zipinfo -1", "zipinfo -1 {zip}"),
        ("libzip list", lister + " {zip}"),
        ("Python zipfile", sys.executable + " " + os.path.join(HERE, "peers.py") + " {zip}"),
        ("7z l", "7z l {zip}"),
        ("bsdtar -tf", "bsdtar -tf {zip}"),
    ]
    runs = options.runs or (5 if options.quick else 30)
    rounds = options.rounds or (1 if options.quick else 5)
    rows = []
    for name in names:
        kind, short = known[name]
        zip_path = os.path.join(os.path.abspath(options.data), name + ".zip")
        if not os.path.exists(zip_path):
            print("skipped %s: not made (is its writer installed?)" % name, file=sys.stderr)
            continue
        label = describe(name, kind, zip_path)
        index = zip_path[: -len(".zip")] + ".tvh"
        check_floor(floor, tvhmake, zip_path, index)
        remove_index = "rm -f " + index
        floor_cmd = "%s %s" % (floor, zip_path)
        walk_cmd = "%s %s" % (tvhmake, zip_path)
        commands = [(FLOOR, floor_cmd, runs, remove_index), (WALK, walk_cmd, runs, remove_index),
                    (LOAD, walk_cmd, runs, None)]
        if not options.quick and kind.endswith("sparse"):
            drop = "%s %s %s %s" % (sys.executable, os.path.join(HERE, "drop_cache.py"), zip_path, index)
            commands += [(COLD_FLOOR, floor_cmd, 10, drop), (COLD_WALK, walk_cmd, 10, drop)]
        for peer, template in peers:
            command = template.format(zip=zip_path)
            if shutil.which(command.split()[0]) is not None:
                commands.append((peer, command, runs if peer != "Python zipfile" else max(5, runs // 3), None))
        samples = {column: [] for column, _, _, _ in commands}
        for round_number in range(rounds):
            shift = round_number % len(commands)
            for column, command, count, prepare in commands[shift:] + commands[:shift]:
                if column == LOAD:
                    # The index the load finds is the one a walk leaves.
                    sh([tvhmake, zip_path], stdout=subprocess.DEVNULL)
                samples[column] += hyperfine(command, max(1, count // rounds), prepare=prepare)
        times = {column: median(values) for column, values in samples.items()}
        memory = {
            FLOOR: peak_kib(floor_cmd, options.data, remove_index),
            WALK: peak_kib(walk_cmd, options.data, remove_index),
            LOAD: peak_kib(walk_cmd, options.data),
        }
        for column, command, _, _ in commands:
            if column not in memory and "cold" not in column:
                memory[column] = peak_kib(command, options.data)
        rows.append({"archive": name, "label": label, "kind": kind, "short": short, "times_ms": times,
                     "ratio_to_floor": {column: t / times[FLOOR] for column, t in times.items()},
                     "peak_kib": memory, "runs": {column: len(values) for column, values in samples.items()}})

    columns = [FLOOR, WALK, LOAD] + [p for p, _ in peers]
    report = render(rows, columns, runs, rounds)
    print(report)
    with open(os.path.join(options.out, "results.md"), "w") as f:
        f.write(report)
    with open(os.path.join(options.out, "results.json"), "w") as f:
        json.dump(rows, f, indent=1)
    if shutil.which("gnuplot") and not options.quick and rows:
        chart(rows, columns, options.out)


def render(rows, columns, runs, rounds):
    lines = ["| archive | " + " | ".join(columns) + " |", "|---|" + "---|" * len(columns)]
    for row in rows:
        times, memory = row["times_ms"], row["peak_kib"]
        cells = []
        for column in columns:
            if column not in times:
                cells.append("n/a")
                continue
            ratio = "" if column == FLOOR else " (%.2fx)" % row["ratio_to_floor"][column]
            cells.append("%.1f ms%s<br>%.1f MiB" % (times[column], ratio, memory[column] / 1024.0))
        lines.append("| %s | %s |" % (row["label"], " | ".join(cells)))
    notes = []
    for row in rows:
        times = row["times_ms"]
        if COLD_WALK in times:
            notes.append("- Cold cache, %s: floor %.1f ms, tvhmake walk %.1f ms (%.2fx)."
                         % (row["label"], times[COLD_FLOOR], times[COLD_WALK], times[COLD_WALK] / times[COLD_FLOOR]))
    goals = ["| archive | walk / floor | load / walk | walk / zipinfo -1 | walk peak memory |", "|---|---|---|---|---|"]
    for row in rows:
        times = row["times_ms"]
        zipinfo = "%.2fx" % (times[WALK] / times["zipinfo -1"]) if "zipinfo -1" in times else "n/a"
        goals.append("| %s | %.2fx | %.2fx | %s | %.1f MiB |" % (row["label"], times[WALK] / times[FLOOR],
                                                               times[LOAD] / times[WALK], zipinfo,
                                                               row["peak_kib"][WALK] / 1024.0))
    return ("Medians of whole-process times (hyperfine, %d runs per command in %d rounds taken in turn), "
            "ratio to the floor program in brackets, and peak memory.\n\n" % (runs, rounds)
            + "\n".join(lines) + "\n\n" + ("\n".join(notes) + "\n\n" if notes else "")
            + "\n".join(goals) + "\n")


def chart(rows, columns, out):
    data = os.path.join(out, "chart.dat")
    with open(data, "w") as f:
        f.write("archive " + " ".join('"%s"' % column for column in columns[1:]) + "\n")
        for row in rows:
            f.write('"%s" ' % row["short"] + " ".join("%.3f" % row["ratio_to_floor"].get(column, 0)
                                                     for column in columns[1:]) + "\n")
    script = """
set terminal pngcairo size 1100,480 font ",10"
set output '%s'
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set logscale y
set ylabel 'median time / floor program (log scale)'
set key outside right top
set xtics rotate by -20
set grid ytics
set arrow from graph 0, first 1 to graph 1, first 1 nohead lw 2 dt 2
plot for [i=2:%d] '%s' using i:xtic(1) title columnheader(i)
""" % (os.path.join(out, "results.png"), len(columns), data)
    sh(["gnuplot"], input=script.encode())


if __name__ == "__main__":
    main()
