#!/usr/bin/env python3
"""Runs the consumer programs built against an installed copy of the
library on archives made by Info-ZIP's zip, 7-Zip, bsdtar and Python's
zipfile (stored, deflated, with data descriptors, with bytes ahead of the
archive), with and without an index, and compares every item's bytes with
what Python's zipfile reads. Also runs the installed `tvhinfo cat` on every
item, and the C interface's contract checks on a copy whose file name is not
UTF-8.

Usage: check_consumers.py PREFIX WORKDIR [--read-all PROGRAM]...
           [--package-cat PROGRAM]... [--check-c-interface PROGRAM]...

PREFIX holds the installed programs (PREFIX/bin/tvhmake, PREFIX/bin/tvhinfo).
Every writer must be installed: a missing one fails the check.
"""
import argparse
import io
import os
import random
import shutil
import subprocess
import sys
import zipfile

DATE = (2024, 3, 14, 9, 26, 52)
STUB = b"MZ" + b"\x90" * 3000


def theme_tree():
    """The files of a theme: text that deflates, noise that does not, an
    empty file, a one-byte file, names in mixed case, nested folders."""
    rng = random.Random(7)
    words = [bytes(rng.choice(b"abcdefgh") for _ in range(rng.randrange(2, 8))) for _ in range(200)]
    text = b"".join(b" ".join(rng.choice(words) for _ in range(10)) + b"\n" for _ in range(6000))
    return [
        ("Theme/Theme.ini", b"[theme]\nname=blue\nversion=3\n"),
        ("Theme/Images/Background.png", rng.randbytes(70_000)),
        ("Theme/Images/Icons/Close.PNG", rng.randbytes(900)),
        ("Theme/Sounds/Click.wav", text),
        ("Theme/Empty.txt", b""),
        ("Theme/One.txt", b"1"),
        ("Theme/lower/case.txt", b"lower case name\n" * 50),
    ]


class Unseekable(io.RawIOBase):
    """A file that can only be written in order: zipfile then follows each
    item's data with a data descriptor."""

    def __init__(self, out):
        self.out = out

    def writable(self):
        return True

    def write(self, data):
        return self.out.write(data)


def sh(*command, cwd=None):
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_archives(work):
    """The archives, as {label: path}, each checked to be what it claims."""
    source = os.path.join(work, "source")
    for name, data in theme_tree():
        os.makedirs(os.path.join(source, os.path.dirname(name)), exist_ok=True)
        with open(os.path.join(source, name), "wb") as f:
            f.write(data)
    for tool in ("zip", "7z", "bsdtar"):
        if not shutil.which(tool):
            sys.exit("check_consumers: %s is not installed" % tool)
    archives = {}

    def made(label):
        path = os.path.join(work, label + ".zip")
        archives[label] = path
        return path

    sh("zip", "-r", "-X", made("zip-deflated"), "Theme", cwd=source)
    sh("zip", "-r", "-X", "-0", made("zip-stored"), "Theme", cwd=source)
    sh("7z", "a", "-tzip", made("7z-deflated"), "Theme", cwd=source)
    sh("7z", "a", "-tzip", "-mx0", made("7z-stored"), "Theme", cwd=source)
    sh("bsdtar", "--format", "zip", "-cf", made("bsdtar-deflated"), "Theme", cwd=source)
    sh("bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf", made("bsdtar-stored"), "Theme",
       cwd=source)
    for label, compression in (("python-stored", zipfile.ZIP_STORED), ("python-deflated", zipfile.ZIP_DEFLATED)):
        with zipfile.ZipFile(made(label), "w", compression) as archive:
            archive.writestr(zipfile.ZipInfo("Theme/Dir/", date_time=DATE), b"")
            for name, data in theme_tree():
                archive.writestr(zipfile.ZipInfo(name, date_time=DATE), data, compress_type=compression)
    with open(made("python-descriptors"), "wb") as out:
        with zipfile.ZipFile(Unseekable(out), "w", zipfile.ZIP_DEFLATED) as archive:
            for name, data in theme_tree():
                archive.writestr(zipfile.ZipInfo(name, date_time=DATE), data, compress_type=zipfile.ZIP_DEFLATED)
    with open(archives["python-deflated"], "rb") as f:
        plain = f.read()
    with open(made("python-stub"), "wb") as f:
        f.write(STUB + plain)  # offsets as the archive had them, not counting the stub

    def infos(label):
        with zipfile.ZipFile(archives[label]) as archive:
            return [info for info in archive.infolist() if not info.is_dir()]

    for label in archives:
        methods = {info.compress_type for info in infos(label)}
        wanted = {zipfile.ZIP_STORED} if label.endswith("stored") else {zipfile.ZIP_DEFLATED}
        if not wanted <= methods:
            sys.exit("check_consumers: %s is not %s" % (label, label.split("-")[-1]))
    for label in ("bsdtar-deflated", "python-descriptors"):
        if not any(info.flag_bits & 0x08 for info in infos(label)):
            sys.exit("check_consumers: %s has no data descriptor" % label)
    return archives


def ascii_lower(name):
    return "".join(c.lower() if "A" <= c <= "Z" else c for c in name)


def expected_items(path):
    """(name as stored, bytes) for every entry, in the central directory's order."""
    with open(path, "rb") as f, zipfile.ZipFile(f) as archive:
        return [(info.filename, archive.read(info)) for info in archive.infolist()]


class Checker:
    def __init__(self, prefix, work):
        self.tvhmake = os.path.join(prefix, "bin", "tvhmake")
        self.tvhinfo = os.path.join(prefix, "bin", "tvhinfo")
        self.work = work
        self.failures = []
        self.compared = 0

    def fail(self, message):
        self.failures.append(message)
        print("FAILED: " + message, file=sys.stderr)

    def run(self, command):
        process = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if process.returncode != 0:
            self.fail("%s exited %d: %s" % (" ".join(map(os.fsdecode, command)), process.returncode,
                                           process.stderr.decode(errors="replace").strip()))
        return process.stdout

    def outdir(self):
        path = os.path.join(self.work, "out")
        shutil.rmtree(path, ignore_errors=True)
        os.mkdir(path)
        return path

    def read_all(self, program, package, items, from_index):
        """Every item by the names the library gives, then by the names as
        stored: each one's bytes as zipfile reads them."""
        by_key = {ascii_lower(name): data for name, data in items}
        out = self.outdir()
        lines = self.run([program, package, out]).decode().splitlines()
        if lines[:1] != ["# from index: %d" % from_index]:
            self.fail("%s on %s: %r, not from index %d" % (program, package, lines[:1], from_index))
        listed = [line.split("\t", 2) for line in lines[1:]]
        if sorted(name for _, _, name in listed) != sorted(by_key):
            self.fail("%s on %s lists %s, zipfile %s" % (program, package, [n for _, _, n in listed], sorted(by_key)))
        for position, size, name in listed:
            self.compare(program, package, name, os.path.join(out, position), by_key.get(name), int(size))
        out = self.outdir()
        names = [name for name, _ in items]
        lines = self.run([program, package, out] + names).decode().splitlines()[1:]
        if len(lines) != len(items):
            self.fail("%s on %s read %d of %d items by their stored names" % (program, package, len(lines), len(items)))
        for position, (name, data) in enumerate(items):
            self.compare(program, package, name, os.path.join(out, str(position)), data, len(data))

    def compare(self, program, package, name, path, expected, size):
        self.compared += 1
        got = open(path, "rb").read() if os.path.exists(path) else None
        if expected is None or got != expected or size != len(expected):
            self.fail("%s on %s: %s differs from zipfile's bytes" % (program, package, name))

    def whole_output(self, command, expected, what):
        self.compared += 1
        if self.run(command) != expected:
            self.fail("%s: other bytes than zipfile's" % what)

    def package(self, package, read_alls, package_cats):
        items = expected_items(package)
        index = os.path.splitext(package)[0] + (b".tvh" if isinstance(package, bytes) else ".tvh")
        for from_index in (0, 1):
            if from_index:
                self.run([self.tvhmake, package])
            elif os.path.exists(index):
                os.remove(index)
            for program in read_alls:
                self.read_all(program, package, items, from_index)
            for program in package_cats:
                self.whole_output([program, package], b"".join(data for _, data in items),
                                  "%s %s (every item)" % (program, package))
                self.whole_output([program, package] + [name for name, _ in items],
                                  b"".join(data for _, data in items), "%s %s NAME..." % (program, package))
            for name, data in items:
                self.whole_output([self.tvhinfo, "cat", package, name], data,
                                  "tvhinfo cat %s %s" % (package, name))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("prefix")
    parser.add_argument("work")
    parser.add_argument("--read-all", action="append", default=[])
    parser.add_argument("--package-cat", action="append", default=[])
    parser.add_argument("--check-c-interface", action="append", default=[])
    options = parser.parse_args()
    work = os.path.join(os.path.abspath(options.work), "consumers")  # made afresh
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.environ.pop("TZ", None)
    archives = make_archives(work)
    checker = Checker(options.prefix, work)
    for label, path in archives.items():
        checker.package(path, options.read_all, options.package_cat)

    # A file name that is not UTF-8 (Latin-1 "thème.zip"): POSIX takes its bytes.
    latin1 = os.path.join(os.fsencode(work), b"th\xe9me.zip")
    shutil.copyfile(archives["python-deflated"], latin1)
    for program in options.check_c_interface:
        checker.run([program, latin1, "Theme/Sounds/Click.wav"])
    checker.package(latin1, options.read_all, options.package_cat)
    if not os.path.exists(os.path.join(os.fsencode(work), b"th\xe9me.tvh")):
        checker.fail("tvhmake wrote no index beside th\\xe9me.zip")

    if checker.failures:
        print("check_consumers: %d failures" % len(checker.failures), file=sys.stderr)
        return 1
    print("check_consumers: %d archives, %d comparisons with zipfile, %d programs: all equal"
          % (len(archives) + 1, checker.compared,
             len(options.read_all) + len(options.package_cat) + len(options.check_c_interface)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
