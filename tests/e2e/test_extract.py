"""End-to-end tests of `tvhinfo extract`: archives from real writers written
out byte for byte as Python's zipfile reads them, with their folders and
times; NAME patterns; files in the way, replaced only with -o; and hostile
archives: names that climb out of the directory (zip-slip) or clean to
nothing, links the directory holds or an archive stores, a name that is a
file and a directory, modes with special bits; damaged items, failing reads
and signals that end the program, which leave no file, whole or partial.
Every test checks that nothing outside the target directory changed.

Environment: TVHINFO and TVHMAKE are the programs; TVH_EMULATOR (optional) a
command that runs them (wine for the Windows build).
"""
import json
import os
import shutil
import signal
import stat
import struct
import subprocess
import sys
import time
import unittest
import warnings
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import EMULATOR, ON_WINDOWS, Workdir, make_zip, run, theme_tree  # noqa: E402
from e2e_support import load_tests  # noqa: E402,F401 (unittest runs the shard TVH_SHARD names)
import splitviews  # noqa: E402

TVHINFO = os.environ.get("TVHINFO", "")
TVHMAKE = os.environ.get("TVHMAKE", "")
DATE = (2021, 6, 1, 8, 0, 0)
# 2020-05-17T12:30:04Z: the files of the tree that real writers pack.
TREE_TIME = 1589718604
LARGEST_HELD = 16 << 20


def package(entries, compression=zipfile.ZIP_DEFLATED):
    return make_zip(entries, compression, date_time=DATE)


class ExtractTest(Workdir):
    def setUp(self):
        super().setUp()
        if not TVHINFO:
            self.skipTest("TVHINFO is not set")
        # Packages and the target live in "work"; "outside" must stay as it is.
        os.mkdir(self.path("work"))
        os.mkdir(self.path("outside"))
        self.write("outside/keep.txt", b"keep")
        self.addCleanup(self.assert_outside_untouched)

    def assert_outside_untouched(self):
        self.assertEqual(self.tree("outside"), {"keep.txt": b"keep"})
        self.assertEqual(sorted(os.listdir(self.dir)), ["outside", "work"])

    def tree(self, where):
        """Every file under `where` with its bytes, every folder as None, and
        every link as ("link", target)."""
        found = {}
        root = self.path(where)
        for folder, dirs, files in os.walk(root):
            for name in dirs + files:
                path = os.path.join(folder, name)
                key = os.path.relpath(path, root).replace(os.sep, "/")
                if os.path.islink(path):
                    found[key] = ("link", os.readlink(path))
                elif os.path.isdir(path):
                    found[key] = None
                else:
                    with open(path, "rb") as f:
                        found[key] = f.read()
        return found

    def extract(self, *args):
        process = run(EMULATOR + [TVHINFO, "extract"] + list(args), cwd=self.path("work"))
        out = process.stdout.replace(b"\r\n", b"\n") if ON_WINDOWS else process.stdout
        err = process.stderr.replace(b"\r\n", b"\n") if ON_WINDOWS and process.stderr else process.stderr
        return process.returncode, out, err

    def put(self, name, data):
        return self.write("work/" + name, data)

    def sh(self, *command):
        super().sh(*command, cwd=self.path("work"))


class RealWritersTest(ExtractTest):
    def write_tree(self):
        for name, data in theme_tree():
            os.makedirs(os.path.dirname(self.path("work/" + name)), exist_ok=True)
            self.put(name, data)
            os.utime(self.path("work/" + name), (TREE_TIME, TREE_TIME))

    def check(self, name, exact_times):
        with zipfile.ZipFile(self.path("work/" + name)) as archive:
            expected = {}
            for info in archive.infolist():
                stored = info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437").decode("utf-8")
                expected[stored.rstrip("/")] = None if info.is_dir() else archive.read(info)
        code, out, err = self.extract(name, "-d", "out")
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out, b"%s: %d items written to out\n" % (name.encode(), len(expected)))
        self.assertEqual(self.tree("work/out"), expected)
        for file_name, data in expected.items():
            if data is not None:
                mtime = os.stat(self.path("work/out/" + file_name)).st_mtime
                # Exact from a "UT" block; from the DOS time (two seconds) otherwise.
                self.assertLessEqual(abs(mtime - TREE_TIME), 0 if exact_times else 2, file_name)
        shutil.rmtree(self.path("work/out"))

    def test_info_zip_7z_and_bsdtar(self):
        self.write_tree()
        writers = [("zip", ["zip", "-r", "-q", "infozip.zip", "Theme"], "infozip.zip", True),
                   ("zip", ["zip", "-r", "-q", "-0", "stored.zip", "Theme"], "stored.zip", True),
                   ("7z", ["7z", "a", "-tzip", "7z.zip", "Theme"], "7z.zip", False),
                   ("bsdtar", ["bsdtar", "--format", "zip", "-cf", "bsdtar.zip", "Theme"], "bsdtar.zip", True)]
        ran = 0
        for tool, command, name, exact in writers:
            if shutil.which(tool):
                self.sh(*command)
                with self.subTest(writer=name):
                    self.check(name, exact)
                ran += 1
        if ran == 0:
            self.skipTest("no ZIP writer is installed")

    def test_large_items_whole_and_streamed(self):
        big = bytes(range(251)) * (LARGEST_HELD // 251 + 4000)
        for compression in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
            with self.subTest(compression=compression):
                self.put("big.zip", package([("big.bin", big), ("small.txt", b"small")], compression))
                code, _, _ = self.extract("big.zip", "-d", "out", "-o")
                self.assertEqual(code, 0)
                self.assertEqual(self.tree("work/out"), {"big.bin": big, "small.txt": b"small"})


class SelectionTest(ExtractTest):
    ENTRIES = [("Theme.ini", b"[theme]"), ("Images/", b""), ("Images/Back.png", b"png"),
               ("Images/Icons/Star.png", b"star"), ("Sounds/Click.wav", b"wav")]

    def test_patterns_select_by_stored_name_or_path(self):
        self.put("t.zip", package(self.ENTRIES))
        code, out, _ = self.extract("t.zip", "Images/*", "*.wav", "-d", "out")
        self.assertEqual((code, out), (0, b"t.zip: 4 items written to out\n"))
        self.assertEqual(self.tree("work/out"), {"Images": None, "Images/Back.png": b"png", "Images/Icons": None,
                                                 "Images/Icons/Star.png": b"star", "Sounds": None,
                                                 "Sounds/Click.wav": b"wav"})
        code, out, _ = self.extract("t.zip", "theme.ini", "Theme.in?", "-d", "out2")
        self.assertEqual((code, out), (11, b"t.zip: theme.ini: no item matches\nt.zip: 1 item written to out2\n"))
        self.assertEqual(self.tree("work/out2"), {"Theme.ini": b"[theme]"})

    def test_files_in_the_way_are_replaced_only_with_o(self):
        self.put("t.zip", package(self.ENTRIES))
        os.makedirs(self.path("work/out/Images"))
        self.put("out/Theme.ini", b"mine")
        self.put("out/Images/Back.png", b"mine too")
        code, out, _ = self.extract("t.zip", "-d", "out")
        self.assertEqual(code, 1)
        self.assertEqual(out, b"t.zip: Theme.ini: already exists; not replaced (-o replaces files, -n skips them)\n"
                              b"t.zip: Images/Back.png: already exists; not replaced (-o replaces files, -n skips them)\n"
                              b"t.zip: 3 of 5 items written to out, 2 not\n")
        self.assertEqual(self.tree("work/out")["Theme.ini"], b"mine")
        self.assertEqual(self.extract("t.zip", "-d", "out", "-o")[:2], (0, b"t.zip: 5 items written to out\n"))
        self.assertEqual(self.tree("work/out")["Images/Back.png"], b"png")

    def test_several_packages_into_one_directory(self):
        self.put("a.zip", package([("a/One.txt", b"1"), ("Shared.txt", b"from a")]))
        self.put("b.zip", package([("b/Two.txt", b"2"), ("Shared.txt", b"from b")]))
        code, out, err = self.extract("-d", "out", "--packages", "a.zip", "b.zip", "none.zip")
        self.assertEqual(code, 9)
        self.assertEqual(out, b"a.zip: 2 items written to out\n"
                              b"b.zip: Shared.txt: already exists; not replaced (-o replaces files, -n skips them)\n"
                              b"b.zip: 1 of 2 items written to out, 1 not\n")
        self.assertEqual(err, b"tvhinfo: cannot read none.zip: cannot open: no such file\n")
        self.assertEqual(self.tree("work/out")["Shared.txt"], b"from a")
        code, out, _ = self.extract("-d", "sel", "--packages", "a.zip", "b.zip", "--", "*/*.txt")
        self.assertEqual(code, 0)
        self.assertEqual(self.tree("work/sel"), {"a": None, "a/One.txt": b"1", "b": None, "b/Two.txt": b"2"})

    def test_json(self):
        self.put("t.zip", package(self.ENTRIES))
        os.makedirs(self.path("work/out"))
        self.put("out/Theme.ini", b"mine")
        code, out, _ = self.extract("--json", "t.zip", "-d", "out", "Theme.ini", "Nothing*")
        self.assertEqual(code, 11)
        self.assertEqual(json.loads(out), {
            "package": "t.zip", "directory": "out", "selected": 1, "written": 0,
            "failed": [{"position": 0, "name": "Theme.ini", "path": "Theme.ini", "reason": "exists",
                        "message": "already exists; not replaced (-o replaces files, -n skips them)"}],
            "shadowed": [], "unmatched": ["Nothing*"]})

    def test_a_directory_that_cannot_be_made(self):
        self.put("t.zip", package(self.ENTRIES))
        self.put("file", b"a file")
        self.assertEqual(self.extract("t.zip", "-d", "file"),
                         (50, b"", b"tvhinfo: cannot make the directory file: not a directory\n"))


class DuplicateNamesTest(ExtractTest):
    """Items that go to one path (ASCII case aside): the last is written, as
    `cat` and the library read that name; the others are shadowed, which is
    no failure."""

    def cat(self, *args):
        process = run(EMULATOR + [TVHINFO, "cat"] + list(args), cwd=self.path("work"))
        return process.returncode, process.stdout

    def put_package(self, name, entries):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # zipfile warns of the duplicate name it writes
            self.put(name, package(entries))

    def test_the_last_copy_is_written_as_cat_reads_it(self):
        self.put_package("dup.zip", [("dup.txt", b"first copy"), ("other.txt", b"other"), ("dup.txt", b"last copy")])
        self.assertEqual(self.cat("dup.zip", "dup.txt"), (0, b"last copy"))
        for replace in ([], ["-o"]):
            with self.subTest(replace=replace):
                shutil.rmtree(self.path("work/out"), ignore_errors=True)
                code, out, err = self.extract("dup.zip", "-d", "out", *replace)
                self.assertEqual((code, out, err),
                                 (0, b"dup.zip: 2 items written to out, 1 shadowed by a later item of the same name\n",
                                  b""))
                self.assertEqual(self.tree("work/out"), {"dup.txt": b"last copy", "other.txt": b"other"})

    def test_names_that_differ_in_ascii_case_are_one_path(self):
        # Their key is one: the last item is written, under its own name.
        self.put_package("case.zip", [("Dir/Readme.TXT", b"first"), ("x/A.txt", b"a1"), ("dir/readme.txt", b"second"),
                                      ("DIR/README.txt", b"third"), ("x/A.txt", b"a2")])
        self.assertEqual(self.cat("case.zip", "Dir/Readme.TXT"), (0, b"third"))
        code, out, _ = self.extract("case.zip", "-d", "out")
        self.assertEqual((code, out),
                         (0, b"case.zip: 2 items written to out, 3 shadowed by later items of the same names\n"))
        self.assertEqual(self.tree("work/out"), {"DIR": None, "DIR/README.txt": b"third", "x": None,
                                                 "x/A.txt": b"a2"})

    def test_failures_and_shadowed_items_are_counted_apart(self):
        self.put_package("dup.zip", [("dup.txt", b"first copy"), ("keep.txt", b"new"), ("dup.txt", b"last copy")])
        os.makedirs(self.path("work/out"))
        self.put("out/keep.txt", b"mine")
        code, out, _ = self.extract("dup.zip", "-d", "out")
        self.assertEqual((code, out), (1, b"dup.zip: keep.txt: already exists; not replaced (-o replaces files, -n skips them)\n"
                                          b"dup.zip: 1 of 2 items written to out, 1 not,"
                                          b" 1 shadowed by a later item of the same name\n"))
        self.assertEqual(self.tree("work/out"), {"dup.txt": b"last copy", "keep.txt": b"mine"})
        code, out, _ = self.extract("--json", "dup.zip", "-d", "out2")
        self.assertEqual(code, 0)
        self.assertEqual(json.loads(out), {
            "package": "dup.zip", "directory": "out2", "selected": 3, "written": 2, "failed": [],
            "shadowed": [{"position": 0, "name": "dup.txt", "path": "dup.txt", "by": 2}], "unmatched": []})


class HostileArchiveTest(ExtractTest):
    def test_names_that_climb_out_land_inside(self):
        self.put("slip.zip", package([
            ("../../outside/keep.txt", b"slip 1"), ("../outside/new.txt", b"slip 2"), ("/abs/x.txt", b"absolute"),
            ("C:\\Windows\\y.txt", b"drive"), ("a/../../../z.txt", b"climb"), ("..\\..\\w.txt", b"backslash"),
            ("\\\\server\\share\\v.txt", b"unc")]))
        code, out, _ = self.extract("slip.zip", "-d", "out")
        self.assertEqual((code, out), (0, b"slip.zip: 7 items written to out\n"))
        self.assertEqual(self.tree("work/out"), {
            "outside": None, "outside/keep.txt": b"slip 1", "outside/new.txt": b"slip 2", "abs": None,
            "abs/x.txt": b"absolute", "Windows": None, "Windows/y.txt": b"drive", "z.txt": b"climb",
            "w.txt": b"backslash", "server": None, "server/share": None, "server/share/v.txt": b"unc"})

    def test_names_that_clean_to_nothing_are_skipped(self):
        # As unzip skips them: a note each, and the exit code of an entry
        # that -n skips.
        self.put("u.zip", splitviews.stored_zip([("..", b"up"), (".", b"here"), ("a/..", b"a and up"),
                                                  ("ok.txt", b"ok")]))
        code, out, _ = self.extract("u.zip", "-d", "out")
        self.assertEqual((code, out), (0, b"u.zip: ..: skipped: its name is empty once cleaned\n"
                                          b"u.zip: .: skipped: its name is empty once cleaned\n"
                                          b"u.zip: a/..: skipped: its name is empty once cleaned\n"
                                          b"u.zip: 1 item written to out, 3 skipped (their names are empty once"
                                          b" cleaned)\n"))
        self.assertEqual(self.tree("work/out"), {"ok.txt": b"ok"})
        code, out, _ = self.extract("u.zip", "-d", "out2", "--json")
        self.assertEqual(code, 0)
        self.assertEqual([e["name"] for e in json.loads(out)["unnamed"]], ["..", ".", "a/.."])

    @unittest.skipIf(ON_WINDOWS, "Unix modes")
    def test_execute_bits_as_stored_never_the_special_ones(self):
        modes = {"run.sh": 0o100755, "setuid": 0o104755, "plain.txt": 0o100644, "setgid": 0o102770,
                 "sticky": 0o101711, "owner-only": 0o100700, "link": 0o120777}
        self.put("m.zip", splitviews.stored_zip([(name, b"#!/bin/sh\n", b"", b"", mode)
                                                 for name, mode in modes.items()]))
        process = run([TVHINFO, "extract", "m.zip", "-d", "out"], cwd=self.path("work"),
                      preexec_fn=lambda: os.umask(0o022))
        self.assertEqual(process.returncode, 0, process.stdout)
        # Read and write as the umask allows; execute as stored and allowed.
        written = {name: stat.S_IMODE(os.lstat(self.path("work/out/" + name)).st_mode) for name in modes}
        self.assertEqual(written, {"run.sh": 0o755, "setuid": 0o755, "plain.txt": 0o644, "setgid": 0o754,
                                   "sticky": 0o755, "owner-only": 0o744, "link": 0o644})

    def test_a_name_that_is_a_file_and_a_folder(self):
        self.put("both.zip", package([("f", b"file"), ("f/g", b"under a file"), ("d/", b""), ("d", b"over a folder"),
                                      ("e/x", b"in a folder"), ("e", b"over it")]))
        for replace in ([], ["-o"]):
            with self.subTest(replace=replace):
                code, out, _ = self.extract("both.zip", "-d", "out", *replace)
                self.assertEqual(code, 1)
                lines = out.split(b"\n")
                self.assertIn(b"both.zip: f/g: f is a file, not a directory", lines)
                # A folder never gives way to a file, nor a file to a folder.
                self.assertEqual([line.split(b": ")[1] for line in lines[:-2]], [b"f/g", b"d", b"e"])
                self.assertEqual(self.tree("work/out")["d"], None)
                self.assertEqual(self.tree("work/out")["e/x"], b"in a folder")

    @unittest.skipIf(ON_WINDOWS, "symbolic links")
    def test_links_the_directory_holds_are_never_followed(self):
        os.makedirs(self.path("work/out"))
        os.symlink(self.path("outside"), self.path("work/out/link"))
        os.symlink(self.path("outside/keep.txt"), self.path("work/out/keep.txt"))
        self.put("t.zip", package([("link/payload.txt", b"through a link"), ("link/", b""),
                                   ("keep.txt", b"over a link")]))
        code, out, _ = self.extract("t.zip", "-d", "out")
        self.assertEqual(code, 1)
        self.assertEqual(out, b"t.zip: link/payload.txt: link is a symbolic link; not followed\n"
                              b"t.zip: link/: link is a symbolic link; not followed\n"
                              b"t.zip: keep.txt: already exists; not replaced (-o replaces files, -n skips them)\n"
                              b"t.zip: 0 of 3 items written to out, 3 not\n")
        # With -o the link to a file is replaced by the file: its target stays.
        code, _, _ = self.extract("t.zip", "keep.txt", "-d", "out", "-o")
        self.assertEqual(code, 0)
        self.assertEqual(self.tree("work/out"), {"link": ("link", self.path("outside")), "keep.txt": b"over a link"})

    @unittest.skipIf(ON_WINDOWS, "symbolic links")
    def test_links_an_archive_stores_are_written_as_files(self):
        zip_tool = self.tool("zip")
        os.makedirs(self.path("work/src"))
        os.symlink(self.path("outside"), self.path("work/src/ln"))
        self.sh(zip_tool, "-q", "--symlinks", "links.zip", "src/ln")
        with zipfile.ZipFile(self.path("work/links.zip"), "a") as archive:
            archive.writestr(zipfile.ZipInfo("src/ln/payload.txt", date_time=DATE), b"through the stored link")
        code, out, _ = self.extract("links.zip", "-d", "out")
        self.assertEqual(code, 1)
        self.assertEqual(out, b"links.zip: src/ln/payload.txt: src/ln is a file, not a directory\n"
                              b"links.zip: 1 of 2 items written to out, 1 not\n")
        self.assertEqual(self.tree("work/out"), {"src": None, "src/ln": self.path("outside").encode()})

    def test_damaged_items_leave_no_file(self):
        big = bytes(range(256)) * (LARGEST_HELD // 256 + 1000)  # written out in pieces
        data = bytearray(package([("Good.txt", b"good"), ("Bad.txt", b"bad data " * 100), ("Big.bin", big)],
                                 zipfile.ZIP_STORED))
        data[data.find(b"bad data")] ^= 1
        data[data.find(big) + len(big) - 1] ^= 0xFF  # the big item's last byte
        self.put("d.zip", bytes(data))
        code, out, _ = self.extract("d.zip", "-d", "out")
        self.assertEqual(code, 2)
        self.assertEqual(out, b"d.zip: Bad.txt: damaged: its data fails its CRC-32 or size check; nothing written\n"
                              b"d.zip: Big.bin: damaged: its data fails its CRC-32 or size check; nothing written\n"
                              b"d.zip: 1 of 3 items written to out, 2 not\n")
        self.assertEqual(self.tree("work/out"), {"Good.txt": b"good"})  # no temporary file either

    @unittest.skipIf(ON_WINDOWS, "POSIX signals")
    def test_a_signal_that_ends_the_program_leaves_no_temporary_file(self):
        # An item of 512 MiB of zeros, deflated: the program is still writing
        # it, under a temporary name, when the signal comes. After a full
        # flush every chunk deflates to the same bytes.
        chunk, count = bytes(1 << 24), 32
        deflate = zlib.compressobj(1, zlib.DEFLATED, -15)
        block = deflate.compress(chunk) + deflate.flush(zlib.Z_FULL_FLUSH)
        data = block * count + deflate.flush()
        size, crc = len(chunk) * count, 0
        for _ in range(count):
            crc = zlib.crc32(chunk, crc)
        name = b"zeros.bin"
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x5AC1, crc, len(data), size, len(name), 0)
        central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0x5AC1, crc, len(data), size,
                              len(name), 0, 0, 0, 0, 0, 0) + name
        self.put("big.zip", local + name + data + central +
                 struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local + name + data), 0))
        signals = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)

        def default_signals():
            for number in signals:
                signal.signal(number, signal.SIG_DFL)

        for number in signals:
            with self.subTest(signal=number.name):
                out = self.path("work/out-" + number.name)
                process = subprocess.Popen([TVHINFO, "extract", "big.zip", "-d", out], cwd=self.path("work"),
                                           stdout=subprocess.DEVNULL, preexec_fn=default_signals)
                try:
                    deadline = time.monotonic() + 60
                    while not (os.path.isdir(out) and os.listdir(out)) and process.poll() is None:
                        self.assertLess(time.monotonic(), deadline, "no temporary file appeared")
                        time.sleep(0.005)
                    self.assertIsNone(process.poll(), "the program ended before the signal")
                    self.assertTrue(os.listdir(out)[0].endswith(".part"), os.listdir(out))
                    process.send_signal(number)
                    self.assertEqual(process.wait(timeout=60), -number)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                self.assertEqual(os.listdir(out), [])

    @unittest.skipUnless(not ON_WINDOWS and shutil.which("strace"), "injects read errors with strace")
    def test_a_read_that_fails_leaves_whole_files_only(self):
        entries = [("d/item%d.bin" % i, bytes([i]) * (30000 * i)) for i in range(12)]
        self.put("t.zip", package(entries, zipfile.ZIP_STORED))
        trace = ["strace", "-f", "-qq", "-P", os.path.realpath(self.path("work/t.zip")), "-e", "trace=read,pread64"]
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        process = run(trace + [TVHINFO, "extract", "t.zip", "-d", "out"], cwd=self.path("work"), env=env)
        self.assertEqual(process.returncode, 0)
        reads = sum(1 for line in process.stderr.splitlines() if b"read(" in line or b"pread64(" in line)
        whole = dict(entries)
        for n in range(1, reads + 1):
            with self.subTest(read=n):
                shutil.rmtree(self.path("work/out"), ignore_errors=True)
                failing = trace + ["-o", "/dev/null", "-e", "inject=read,pread64:error=EIO:when=%d" % n]
                process = run(failing + [TVHINFO, "extract", "t.zip", "-d", "out"], cwd=self.path("work"), env=env)
                self.assertEqual(process.returncode, 9)
                self.assertTrue(process.stderr.startswith(b"tvhinfo: cannot read t.zip: "), process.stderr)
                written = self.tree("work/out") if os.path.exists(self.path("work/out")) else {}
                for name, data in written.items():
                    self.assertEqual(data, None if name == "d" else whole[name], name)


if __name__ == "__main__":
    if not TVHINFO or not TVHMAKE:
        sys.exit("TVHINFO and TVHMAKE must name the programs")
    unittest.main(verbosity=2)
