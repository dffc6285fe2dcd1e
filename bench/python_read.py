#!/usr/bin/env python3
"""Times the Python package tvhmaker against Python's zipfile doing the same.

Usage: bench/python_read.py [--quick] [--library FILE] [--data DIR] [--out DIR] [--python EXE]

  one item of the 65,535-item realistic archive (items65535-real), index
  present: open + read inside one running interpreter, against zipfile
  doing the same, the two taken in turn; goal at most 0.02x. Then the same
  as whole processes (timed by hyperfine, interpreters started with -S), a
  process that does nothing, and what `import tvhmaker` costs a process,
  for reference.

  every item of the 300-item realistic theme (theme300-real), read whole in
  the archive's order, open included, timed inside one process, the two
  taken in turn: each item let go once read (as bench/readitems.c reuses
  its buffer), goal at most 0.5x; and every item kept, for comparison (the
  fresh memory for all of them costs both sides the same milliseconds).

Both give the same bytes, checked first. The package is laid out as an
installation lays it out: a copy of python/tvhmaker compiled to bytecode,
with the shared library next to it, in the output directory, on
PYTHONPATH. The library is built as the installation builds it (through
python/build_backend: Release, the C++ runtime linked in, in build/python)
unless --library names one. The interpreter is this one unless --python
names another.
Medians; ratios within one run. --quick: the theme only, fewer runs.
"""
import argparse
import hashlib
import json
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import zipfile

import python_site

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

OPEN_AND_READ = {
    "tvhmaker": "import sys, tvhmaker; sys.stdout.buffer.write(tvhmaker.open(sys.argv[1]).read(sys.argv[2]))",
    "zipfile": "import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))",
}


def hyperfine(command, runs):
    """(run times, mean CPU time: user + system) of `command` (a list) in
    milliseconds, output discarded."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(["hyperfine", "-N", "--style", "none", "-w", "3", "-r", str(runs), "--export-json", out.name,
                        shlex.join(command)], check=True, stdout=subprocess.DEVNULL)
        result = json.load(open(out.name))["results"][0]
        return [t * 1000.0 for t in result["times"]], (result["user"] + result["system"]) * 1000.0


def one_item(python, archive, runs, rounds):
    """(median wall times, mean CPU times, in ms by label; same bytes) for
    one item, whole processes."""
    with zipfile.ZipFile(archive) as z:
        infos = z.infolist()
    name = infos[len(infos) // 2].filename
    commands = {label: [python, "-S", "-c", code, archive, name] for label, code in OPEN_AND_READ.items()}
    outputs = {hashlib.sha256(subprocess.run(c, check=True, stdout=subprocess.PIPE).stdout).hexdigest()
               for c in commands.values()}
    commands["python -S, nothing"] = [python, "-S", "-c", "pass"]
    samples = {label: [] for label in commands}
    cpu = {label: [] for label in commands}
    for _ in range(rounds):
        for label, command in commands.items():
            times, mean_cpu = hyperfine(command, max(1, runs // rounds))
            samples[label] += times
            cpu[label].append(mean_cpu)
    return ({label: statistics.median(values) for label, values in samples.items()},
            {label: statistics.mean(values) for label, values in cpu.items()}, len(outputs) == 1)


EVERY_ITEM = r'''
import json, statistics, sys, time, zipfile
import tvhmaker

archive, runs = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(archive) as z:
    names = [info.filename for info in z.infolist() if not info.is_dir()]

# Each item read whole and let go (as a program that converts or sends
# assets does, and as bench/readitems.c reads them)...
def tvhmaker_each():
    with tvhmaker.open(archive) as theme:
        return sum(len(theme.read(name)) for name in names)

def zipfile_each():
    with zipfile.ZipFile(archive) as z:
        return sum(len(z.read(name)) for name in names)

# ... and every item kept: fresh memory for all of them on both sides.
def tvhmaker_all():
    with tvhmaker.open(archive) as theme:
        return [theme.read(name) for name in names]

def zipfile_all():
    with zipfile.ZipFile(archive) as z:
        return [z.read(name) for name in names]

same = tvhmaker_all() == zipfile_all()
medians = {}
for pair in ((tvhmaker_each, zipfile_each), (tvhmaker_all, zipfile_all)):
    times = {read.__name__: [] for read in pair}
    for _ in range(runs):
        for read in pair:
            start = time.perf_counter()
            read()
            times[read.__name__].append((time.perf_counter() - start) * 1000.0)
    medians.update({label: statistics.median(values) for label, values in times.items()})
print(json.dumps({"same": same, "items": len(names), "medians": medians}))
'''


ONE_ITEM = r'''
import json, statistics, sys, time, zipfile
import tvhmaker

archive, name, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def tvhmaker_one():
    with tvhmaker.open(archive) as theme:
        return theme.read(name)

def zipfile_one():
    with zipfile.ZipFile(archive) as z:
        return z.read(name)

same = tvhmaker_one() == zipfile_one()
times = {read.__name__: [] for read in (tvhmaker_one, zipfile_one)}
for _ in range(runs):
    for read in (tvhmaker_one, zipfile_one):
        start = time.perf_counter()
        read()
        times[read.__name__].append((time.perf_counter() - start) * 1000.0)
print(json.dumps({"same": same, "medians": {label: statistics.median(v) for label, v in times.items()}}))
'''


def one_item_in_process(python, archive, runs):
    """(median ms by label, same bytes): open + read one item, inside one
    interpreter, the two taken in turn."""
    with zipfile.ZipFile(archive) as z:
        infos = z.infolist()
    name = infos[len(infos) // 2].filename
    process = subprocess.run([python, "-c", ONE_ITEM, archive, name, str(runs)], check=True, stdout=subprocess.PIPE)
    result = json.loads(process.stdout)
    return result["medians"], result["same"]


def import_cost(python, runs):
    """Median ms of a process that imports tvhmaker, and of one that does
    nothing (both with site), whole processes."""
    nothing, _ = hyperfine([python, "-c", "pass"], runs)
    importing, _ = hyperfine([python, "-c", "import tvhmaker"], runs)
    return statistics.median(importing), statistics.median(nothing)


def every_item(python, archive, runs):
    process = subprocess.run([python, "-c", EVERY_ITEM, archive, str(runs)], check=True, stdout=subprocess.PIPE)
    result = json.loads(process.stdout)
    return result["medians"], result["same"], result["items"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--library", help="the shared library to load (default: built as pip install builds it)")
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data"))
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "bench-results"))
    parser.add_argument("--python", default=sys.executable)
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    python_site.install(options.out, options.python, options.library)
    wanted = ["theme300-real"] + ([] if options.quick else ["items65535-real"])
    subprocess.run([sys.executable, os.path.join(HERE, "make_archives.py"), options.data, "--only", ",".join(wanted)],
                   check=True)
    import_check = subprocess.run([options.python, "-c", "import tvhmaker; print(tvhmaker.library_path)"],
                                  check=True, stdout=subprocess.PIPE, text=True).stdout.strip()
    lines = ["| case | tvhmaker | zipfile | ratio | bytes |", "|---|---|---|---|---|"]
    goals = []

    theme = os.path.join(options.data, "theme300-real.zip")
    medians, same, items = every_item(options.python, theme, 30 if options.quick else 200)
    for kind, what in (("each", "each read whole and let go"), ("all", "every one kept")):
        ratio = medians["tvhmaker_" + kind] / medians["zipfile_" + kind]
        lines.append("| every item of the 300-item theme (%d files), open + read, %s; in one process | %.2f ms | "
                     "%.2f ms | %.2fx | %s |" % (items, what, medians["tvhmaker_" + kind], medians["zipfile_" + kind],
                                                 ratio, "identical" if same else "DIFFERENT"))
        if kind == "each":
            goals.append(("every item of the 300-item theme", ratio, 0.5, same))

    if not options.quick:
        archive = os.path.join(options.data, "items65535-real.zip")
        subprocess.run([options.python, "-c", "import sys, tvhmaker; tvhmaker.make_index(sys.argv[1])", archive],
                       check=True)
        medians, same = one_item_in_process(options.python, archive, 60)
        ratio = medians["tvhmaker_one"] / medians["zipfile_one"]
        lines.append("| one item of the 65,535-item archive, index present, open + read in one process | %.2f ms | "
                     "%.1f ms | %.3fx | %s |" % (medians["tvhmaker_one"], medians["zipfile_one"], ratio,
                                                 "identical" if same else "DIFFERENT"))
        goals.append(("one item of 65,535, in one process", ratio, 0.02, same))
        medians, cpu, same = one_item(options.python, archive, 30, 3)
        lines.append("| the same, whole processes (`python -S`) | %.1f ms | %.1f ms | %.3fx | %s |"
                     % (medians["tvhmaker"], medians["zipfile"], medians["tvhmaker"] / medians["zipfile"],
                        "identical" if same else "DIFFERENT"))
        lines.append("| (a process that does nothing: `python -S -c pass`) | %.1f ms, CPU %.1f ms | | | |"
                     % (medians["python -S, nothing"], cpu["python -S, nothing"]))
        importing, nothing = import_cost(options.python, 40)
        lines.append("| `import tvhmaker` (a process that imports it, less one that does nothing) | %.1f ms | | | |"
                     % (importing - nothing))

    lines += ["", "| goal | measured | limit | met |", "|---|---|---|---|"]
    for goal, value, limit, same in goals:
        lines.append("| %s | %.3f | %.2f | %s |" % (goal, value, limit, "yes" if value <= limit and same else "NO"))
    text = "%s (%s), library %s\n\n%s\n" % (options.python, sys.version.split()[0] if options.python == sys.executable
                                            else "", import_check, "\n".join(lines))
    print(text)
    with open(os.path.join(options.out, "python_read.md"), "w") as f:
        f.write(text)
    return 0 if all(value <= limit and same for _, value, limit, same in goals) else 1


if __name__ == "__main__":
    sys.exit(main())
