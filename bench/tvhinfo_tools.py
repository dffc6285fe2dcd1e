#!/usr/bin/env python3
"""Times `tvhinfo ls` against `zipinfo -1` and `tvhinfo test` against
`unzip -t` on the benchmark archives, side by side in one run.

Usage: bench/tvhinfo_tools.py [--archives NAME,...] [--runs N] [--rounds N]
                              [--tvhinfo PATH] [--data DIR] [--out DIR]

Whole processes, warm page cache, TZ unset, the index file beside each
archive (tvhinfo ls never reads it; it is there as a program that opens the
theme leaves it), output to /dev/null. Every command is timed by hyperfine
in rounds taken in turn, in a different order each round, so that the
machine's drift over minutes falls on each alike; the table gives medians
over all runs, the ratio of each tvhinfo command to its peer, and peak
memory. Before timing, each command's output is checked: the names tvhinfo
ls gives are the names zipinfo -1 gives, and both testers find every item
good.

The goals: tvhinfo ls at most 0.3x zipinfo -1 on the realistic 65,535-item
archive; tvhinfo test no slower than unzip -t on the realistic archives.
Default archives: theme300-real,items65535-real (bench/make_archives.py
lists the others).
"""
import argparse
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from run import describe, hyperfine, median, peak_kib, sh  # noqa: E402

DEFAULT_ARCHIVES = ["theme300-real", "items65535-real"]
KINDS = {"theme300-real": "realistic", "items65535-real": "realistic", "sparse4000-real": "realistic sparse",
         "theme300": "uniform", "tiny65535": "uniform", "spread1g": "uniform sparse", "tree-zip": "Info-ZIP zip",
         "tree-7z": "7-Zip", "tree-bsdtar": "bsdtar"}
PAIRS = [("tvhinfo ls", "{tvhinfo} ls {zip}", "zipinfo -1", "zipinfo -1 {zip}"),
         ("tvhinfo test", "{tvhinfo} test {zip}", "unzip -t", "unzip -tqq {zip}")]


def check_outputs(tvhinfo, zip_path):
    """Stops the run when the commands do not do the same work."""
    ours = subprocess.run([tvhinfo, "ls", zip_path], check=True, stdout=subprocess.PIPE).stdout
    theirs = subprocess.run(["zipinfo", "-1", zip_path], check=True, stdout=subprocess.PIPE).stdout
    if ours != theirs:
        sys.exit("%s: tvhinfo ls and zipinfo -1 list different names" % zip_path)
    subprocess.run([tvhinfo, "test", zip_path], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["unzip", "-tqq", zip_path], check=True, stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--archives", default=",".join(DEFAULT_ARCHIVES), help="comma-separated archive names")
    parser.add_argument("--runs", type=int, default=30, help="runs of each command")
    parser.add_argument("--rounds", type=int, default=5, help="rounds the runs are spread over")
    parser.add_argument("--tvhinfo", default=os.path.join(ROOT, "build", "release", "app", "tvhinfo"))
    parser.add_argument("--tvhmake", default=os.path.join(ROOT, "build", "release", "app", "tvhmake"))
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data"))
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "bench-results"))
    options = parser.parse_args()
    for tool in ("hyperfine", "zipinfo", "unzip"):
        if not shutil.which(tool):
            sys.exit("%s is needed" % tool)
    os.makedirs(options.out, exist_ok=True)
    os.environ.pop("TZ", None)
    names = options.archives.split(",")
    sh([sys.executable, os.path.join(HERE, "make_archives.py"), options.data, "--only", ",".join(names)])
    tvhinfo = os.path.abspath(options.tvhinfo)

    rows = []
    for name in names:
        zip_path = os.path.join(os.path.abspath(options.data), name + ".zip")
        if not os.path.exists(zip_path):
            print("skipped %s: not made (is its writer installed?)" % name, file=sys.stderr)
            continue
        sh([os.path.abspath(options.tvhmake), zip_path], stdout=subprocess.DEVNULL)  # the index beside it
        check_outputs(tvhinfo, zip_path)
        commands = []
        for ours, our_command, peer, peer_command in PAIRS:
            commands.append((ours, our_command.format(tvhinfo=tvhinfo, zip=zip_path)))
            commands.append((peer, peer_command.format(zip=zip_path)))
        samples = {column: [] for column, _ in commands}
        for round_number in range(options.rounds):
            shift = round_number % len(commands)
            for column, command in commands[shift:] + commands[:shift]:
                samples[column] += hyperfine(command, max(1, options.runs // options.rounds))
        times = {column: median(values) for column, values in samples.items()}
        memory = {column: peak_kib(command, options.data) for column, command in commands}
        rows.append((describe(name, KINDS.get(name, "archive"), zip_path), times, memory, len(samples[commands[0][0]])))

    lines = ["| archive | tvhinfo ls | zipinfo -1 | ls ratio | tvhinfo test | unzip -t | test ratio |",
             "|---|---|---|---|---|---|---|"]
    for label, times, memory, _ in rows:
        cell = lambda column: "%.1f ms<br>%.1f MiB" % (times[column], memory[column] / 1024.0)  # noqa: E731
        lines.append("| %s | %s | %s | %.2fx | %s | %s | %.2fx |" % (
            label, cell("tvhinfo ls"), cell("zipinfo -1"), times["tvhinfo ls"] / times["zipinfo -1"],
            cell("tvhinfo test"), cell("unzip -t"), times["tvhinfo test"] / times["unzip -t"]))
    runs = rows[0][3] if rows else 0
    report = ("Medians of whole-process times (hyperfine, %d runs per command in %d rounds taken in turn) "
              "and peak memory; the ratio is tvhinfo's time to its peer's.\n\n" % (runs, options.rounds)
              + "\n".join(lines) + "\n")
    print(report)
    with open(os.path.join(options.out, "tvhinfo-tools.md"), "w") as f:
        f.write(report)


if __name__ == "__main__":
    main()
