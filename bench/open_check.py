#!/usr/bin/env python3
"""Times what the checks at open cost: the realistic 65,535-item archive
(bench/make_archives.py) opened with its index and one item read through
the C interface (bench/readitems.c), as built from this tree and from
another commit (--baseline, default main), in one run.

Usage: bench/open_check.py [--build DIR] [--data DIR] [--out DIR]
                           [--baseline REF] [--runs N] [--rounds N] [--flags F]

The baseline defaults to where this branch left main (git merge-base). Both
readitems programs are linked statically against their tree's release
build, installed into the output directory; the index is the one tvhmake
writes (the same bytes from either tree). Whole processes, warm page cache,
hyperfine, the two commands timed in turn round after round; medians over
all runs, and their ratio; and the same for each process's CPU time (user
and system, from wait4), which other work on the machine disturbs less. With --flags, readitems opens with those open
flags too (a third command).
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

from read_items import median, output_digest, sh, timed  # noqa: E402


def cpu_times(commands, runs, rounds):
    """Median CPU time (user + system) of each command's processes, in
    milliseconds; the commands run in turn, round after round."""
    samples = {label: [] for label, _ in commands}
    for _ in range(rounds):
        for label, command in commands:
            for _ in range(max(1, runs // rounds)):
                process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
                _, _, usage = os.wait4(process.pid, 0)
                samples[label].append((usage.ru_utime + usage.ru_stime) * 1000.0)
    return {label: median(values) for label, values in samples.items()}


def install(build, prefix):
    sh(["cmake", "--install", build, "--prefix", prefix], stdout=subprocess.DEVNULL)


def readitems_against(prefix, program):
    flags = sh(["pkg-config", "--cflags", "--libs", "--static", "tvhmaker"], stdout=subprocess.PIPE, text=True,
               env=dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, "lib", "pkgconfig"))).stdout.split()
    sh(["cc", "-std=c99", "-O2", "-static", "-o", program, os.path.join(HERE, "readitems.c")] + flags)
    return program


def baseline_build(ref, out):
    """The release build of commit `ref`, made once."""
    commit = sh(["git", "-C", ROOT, "rev-parse", "--short", ref], stdout=subprocess.PIPE, text=True).stdout.strip()
    source = os.path.join(out, "baseline-" + commit)
    build = os.path.join(source, "build", "release")
    if not os.path.exists(os.path.join(build, "app", "tvhmake")):
        os.makedirs(source, exist_ok=True)
        archive = sh(["git", "-C", ROOT, "archive", commit], stdout=subprocess.PIPE).stdout
        sh(["tar", "-x", "-C", source], input=archive)
        sh(["cmake", "--preset", "release"], cwd=source, stdout=subprocess.DEVNULL)
        sh(["cmake", "--build", "--preset", "release"], cwd=source, stdout=subprocess.DEVNULL)
    return commit, build


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench-data"))
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "bench-results"))
    parser.add_argument("--baseline")
    parser.add_argument("--runs", type=int, default=60)
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--flags", help="a further readitems option (such as -v) timed as a third command")
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    os.environ.pop("TZ", None)
    sh([sys.executable, os.path.join(HERE, "make_archives.py"), options.data, "--only", "items65535-real"])
    big = os.path.join(options.data, "items65535-real.zip")
    sh([os.path.join(options.build, "app", "tvhmake"), big], stdout=subprocess.DEVNULL)
    with zipfile.ZipFile(big) as archive:
        infos = archive.infolist()
    name = infos[len(infos) // 2].filename

    baseline = options.baseline or sh(["git", "-C", ROOT, "merge-base", "HEAD", "main"], stdout=subprocess.PIPE,
                                      text=True).stdout.strip()
    commit, before_build = baseline_build(baseline, options.out)
    install(options.build, os.path.join(options.out, "prefix-now"))
    install(before_build, os.path.join(options.out, "prefix-" + commit))
    now = readitems_against(os.path.join(options.out, "prefix-now"), os.path.join(options.out, "readitems-now"))
    before = readitems_against(os.path.join(options.out, "prefix-" + commit),
                               os.path.join(options.out, "readitems-" + commit))
    commands = [("now", [now, big, name]), (commit, [before, big, name])]
    if options.flags:
        commands.append(("now " + options.flags, [now, options.flags, big, name]))
    digests = {output_digest(command) for _, command in commands}
    times = timed([(label, " ".join(shlex.quote(a) for a in command)) for label, command in commands],
                  options.runs, options.rounds)
    cpu = cpu_times(commands, options.runs, options.rounds)
    lines = ["| open + one of 65,535 items | time | to %s | CPU time | to %s |" % (commit, commit),
             "|---|---|---|---|---|"]
    for label, _ in commands:
        lines.append("| readitems %s | %.2f ms | %.2fx | %.2f ms | %.2fx |"
                     % (label, times[label], times[label] / times[commit], cpu[label], cpu[label] / cpu[commit]))
    lines.append("")
    lines.append("bytes: " + ("identical" if len(digests) == 1 else "DIFFERENT"))
    text = "\n".join(lines) + "\n"
    print(text)
    with open(os.path.join(options.out, "open_check.md"), "w") as f:
        f.write(text)
    return 0 if len(digests) == 1 else 1


if __name__ == "__main__":
    sys.exit(main())
