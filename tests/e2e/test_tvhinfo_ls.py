"""End-to-end tests of `tvhinfo ls` and `tvhinfo test` on archives from
real writers, compared with Python's zipfile: the names as stored one a
line, the -l columns, the JSON documents; what ls reads (the end record and
the directory, never an item nor the index); test's line for each entry that
does not read and its summary, for each way an entry can fail, and exit 2,
never a false report, when a read of the package fails; several packages.

Environment: TVHINFO and TVHMAKE are the programs; TVH_EMULATOR (optional) a
command that runs them (wine for the Windows build).
"""
import calendar
import io
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zipmodel  # noqa: E402
from e2e_support import (EMULATOR, ON_WINDOWS, Workdir, item_table, make_zip, run, theme_tree,  # noqa: E402
                         tvhinfo_args)
from e2e_support import load_tests  # noqa: E402,F401 (unittest runs the shard TVH_SHARD names)

TVHINFO = os.environ.get("TVHINFO", "")
TVHMAKE = os.environ.get("TVHMAKE", "")
DATE = (2021, 6, 1, 8, 0, 0)
METHODS = {0: "stored", 8: "deflated", 12: "bzip2", 14: "lzma"}


def stored_name(info):
    """The name's bytes as the archive stores them (zipfile decodes them as
    CP437 without the UTF-8 flag), read as UTF-8."""
    return info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437").decode("utf-8")


def zipfile_package(entries, compression=zipfile.ZIP_DEFLATED):
    return make_zip(entries, compression, date_time=DATE)


class ToolTest(Workdir):
    def setUp(self):
        super().setUp()
        if not TVHINFO:
            self.skipTest("TVHINFO is not set")

    def info(self, *args, prefix=(), **kwargs):
        env = kwargs.pop("env", None)
        process = run(list(prefix) + EMULATOR + [TVHINFO] + tvhinfo_args(args), cwd=self.dir, env=env, **kwargs)
        out = process.stdout.replace(b"\r\n", b"\n") if ON_WINDOWS else process.stdout
        err = process.stderr.replace(b"\r\n", b"\n") if ON_WINDOWS and process.stderr else process.stderr
        return process.returncode, out, err

    def write_tree(self, files):
        for name, data in files:
            os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
            self.write(name, data)

    def real_packages(self):
        """Packages of one tree by every writer at hand, each (name, made)."""
        self.write_tree(theme_tree())
        made = []
        if shutil.which("zip"):
            self.sh("zip", "-r", "-q", "infozip.zip", "Theme")
            made.append("infozip.zip")
        if shutil.which("7z"):
            self.sh("7z", "a", "-tzip", "7z.zip", "Theme")
            made.append("7z.zip")
        if shutil.which("bsdtar"):
            self.sh("bsdtar", "--format", "zip", "-cf", "bsdtar.zip", "Theme")
            made.append("bsdtar.zip")
        with zipfile.ZipFile(self.path("python.zip"), "w", zipfile.ZIP_DEFLATED) as archive:
            for name, data in theme_tree():
                archive.writestr(zipfile.ZipInfo(name, date_time=DATE), data)
        made.append("python.zip")
        return made


class LsTest(ToolTest):
    def test_names_as_stored_one_a_line_for_every_writer(self):
        for package in self.real_packages():
            with self.subTest(package=package), zipfile.ZipFile(self.path(package)) as archive:
                infos = archive.infolist()
                code, out, err = self.info("ls", package)
                self.assertEqual((code, err), (0, b""))
                self.assertEqual(out.decode("utf-8").split("\n")[:-1], [stored_name(info) for info in infos])

    def test_long_columns_against_zipfile(self):
        for package in self.real_packages():
            with self.subTest(package=package), zipfile.ZipFile(self.path(package)) as archive:
                infos = archive.infolist()
                code, out, _ = self.info("ls", "-l", package)
                self.assertEqual(code, 0)
                lines = out.decode("utf-8").split("\n")[:-1]
                self.assertEqual(lines[0], "      size  compressed  method     modified              crc32     name")
                for info, line in zip(infos, lines[1:]):
                    self.assertEqual(line[67:], stored_name(info))
                    size, compressed, method, modified, crc = line[:65].split()
                    self.assertEqual((int(size), int(compressed), method, int(crc, 16)),
                                     (info.file_size, info.compress_size, METHODS[info.compress_type], info.CRC))
                    # The DOS time, read as local time (the tests run in UTC).
                    self.assertEqual(modified, "%04d-%02d-%02dT%02d:%02d:%02dZ" % info.date_time)

    def test_exact_output_and_json(self):
        entries = [("Theme.ini", b"[theme]\n"), ("Images/", b""), ("Images/Back.png", b"P" * 2000)]
        self.write("t.zip", zipfile_package(entries))
        code, out, err = self.info("ls", "-l", "t.zip")
        self.assertEqual((code, err), (0, b""))
        crc = [zlib.crc32(data) for _, data in entries]
        compressed = len(zlib.compress(b"P" * 2000, 6)) - 6
        self.assertEqual(out, (
            b"      size  compressed  method     modified              crc32     name\n"
            b"         8          10  deflated   2021-06-01T08:00:00Z  %08x  Theme.ini\n"
            b"         0           2  deflated   2021-06-01T08:00:00Z  %08x  Images/\n"
            b"      2000  %10d  deflated   2021-06-01T08:00:00Z  %08x  Images/Back.png\n")
            % (crc[0], crc[1], compressed, crc[2]))
        code, out, _ = self.info("--json", "ls", "t.zip")
        doc = json.loads(out)
        self.assertEqual((doc["package"], doc["kind"], doc["count"]), ("t.zip", "zip", 3))
        self.assertEqual(doc["items"][2], {
            "position": 2, "name": "Images/Back.png", "size": 2000, "compressedSize": compressed, "method": 8,
            "methodName": "deflated", "crc32": crc[2],
            "modified": {"fileTime": (calendar.timegm(DATE + (0, 0, 0)) + 11644473600) * 10**7,
                         "utc": "2021-06-01T08:00:00Z"},
            "directory": False, "encrypted": False})
        self.assertTrue(doc["items"][1]["directory"])

    def test_names_are_shown_as_tvhinfo_shows_names(self):
        hostile = "a\x1b[31mRED\x07\r\nfake line.txt"
        raw = b"caf\xe9.txt"  # Latin-1, no UTF-8 flag: the byte is kept and escaped
        data = bytearray(zipfile_package([(hostile, b"x"), ("caf?.txt", b"y"), ("plain \u00e9.png", b"z")]))
        for at in (m.start() for m in re.finditer(re.escape(b"caf?.txt"), bytes(data))):
            data[at:at + len(raw)] = raw
        self.write("h.zip", bytes(data))
        code, out, _ = self.info("ls", "h.zip")
        self.assertEqual(code, 0)
        self.assertEqual(out, b'"a\\e[31mRED\\x07\\r\\nfake line.txt"\n"caf\\udce9.txt"\nplain \xc3\xa9.png\n')
        doc = json.loads(self.info("--json", "ls", "h.zip")[1])
        self.assertEqual([i["name"] for i in doc["items"]], [hostile, "caf\udce9.txt", "plain \u00e9.png"])

    def test_item_table_packages(self):
        self.write("t.pkg", item_table([b"logo.png;10;20", b"caf\xe9;-3;4"]))
        self.assertEqual(self.info("ls", "t.pkg")[:2], (0, b"logo.png\ncaf\xc3\xa9\n"))
        self.assertEqual(self.info("ls", "-l", "t.pkg")[:2],
                         (0, b"    number1     number2  name\n         10          20  logo.png\n"
                             b"         -3           4  caf\xc3\xa9\n"))
        doc = json.loads(self.info("--json", "ls", "t.pkg")[1])
        self.assertEqual((doc["kind"], doc["items"][0]), ("item-table", {"name": "logo.png", "number1": 10,
                                                                         "number2": 20}))

    def test_a_directory_damaged_partway(self):
        data = bytearray(zipfile_package([("a.txt", b"1"), ("b.txt", b"2"), ("c.txt", b"3")]))
        second = data.find(b"PK\x01\x02", data.find(b"PK\x01\x02") + 1)
        data[second:second + 4] = b"XXXX"  # the second central header's signature
        self.write("d.zip", bytes(data))
        code, out, err = self.info("ls", "d.zip")
        self.assertEqual((code, out), (2, b"a.txt\n"))
        self.assertEqual(err, b"tvhinfo: d.zip: the central directory is damaged: entry 1 of 3 cannot be read "
                              b"(no central header where the entry before it ends); the entries before it are listed\n")
        doc = json.loads(self.info("--json", "ls", "d.zip")[1])
        self.assertEqual(([i["name"] for i in doc["items"]], doc["damage"][:35]),
                         (["a.txt"], "the central directory is damaged: e"))

    def test_several_packages(self):
        # After --packages; a package among the NAMEs matches nothing, and
        # the message says how to give several.
        self.write("a.zip", zipfile_package([("One.txt", b"1")]))
        self.write("b.zip", zipfile_package([("Two.txt", b"2"), ("Three.txt", b"3")]))
        code, out, err = self.info("ls", "--packages", "a.zip", "missing.zip", "b.zip")
        self.assertEqual(code, 9)
        self.assertEqual(out, b"a.zip:\nOne.txt\n\nb.zip:\nTwo.txt\nThree.txt\n")
        self.assertEqual(err, b"tvhinfo: cannot read missing.zip: cannot open: no such file\n")
        self.assertEqual(self.info("ls", "--packages", "a.zip", "b.zip")[0], 0)
        self.assertEqual(self.info("ls", "a.zip", "b.zip"), (11, b"", b"tvhinfo: a.zip: b.zip: no item matches "
                                                                     b"(it names a file: give several packages after "
                                                                     b"--packages)\n"))
        docs = json.loads(self.info("--json", "ls", "--packages", "a.zip", "b.zip")[1])
        self.assertEqual([[i["name"] for i in doc["items"]] for doc in docs], [["One.txt"], ["Two.txt", "Three.txt"]])

    @unittest.skipUnless(not ON_WINDOWS and shutil.which("strace"), "traces the reads with strace")
    def test_reads_the_end_record_and_the_directory_alone(self):
        # Items far larger than the directory, and an index beside them.
        self.write("big.zip", zipfile_package([("item%d.bin" % i, os.urandom(200_000)) for i in range(20)],
                                              zipfile.ZIP_STORED))
        run([TVHMAKE, "big.zip"], cwd=self.dir, stdout=subprocess.DEVNULL, check=True)
        data = self.read("big.zip")
        end = zipmodel.find_end_record(data)
        directory_offset = struct.unpack_from("<I", data, end + 16)[0]
        for args in (["ls", "big.zip"], ["ls", "-l", "big.zip"], ["--json", "ls", "big.zip"]):
            with self.subTest(args=args):
                env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
                trace = ["strace", "-f", "-qq", "-e", "trace=openat,stat,newfstatat"]
                code, _, err = self.info(*args, prefix=trace, env=env)
                self.assertEqual(code, 0)
                self.assertNotIn(b"big.tvh", err)  # the index is not even looked at
                trace = ["strace", "-f", "-qq", "-e", "trace=read,pread64", "-P", os.path.realpath(self.path("big.zip"))]
                code, _, err = self.info(*args, prefix=trace, env=env)
                self.assertEqual(code, 0)
                offsets = [int(m.group(1)) for m in re.finditer(r"pread64\([^\n]*, (\d+)\) = ", err.decode())]
                self.assertTrue(offsets)
                self.assertGreaterEqual(min(offsets), directory_offset)


class TestCommandTest(ToolTest):
    def test_every_writer_reads_whole(self):
        for package in self.real_packages():
            with self.subTest(package=package):
                count = len(zipfile.ZipFile(self.path(package)).infolist())
                self.assertEqual(self.info("test", package),
                                 (0, b"%s: %d items, all good\n" % (package.encode(), count), b""))

    def test_each_way_an_entry_fails(self):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            for name, data, method in [("Good.txt", b"good " * 100, zipfile.ZIP_DEFLATED),
                                       ("Dir/Readme.TXT", b"shadowed and damaged", zipfile.ZIP_STORED),
                                       ("dir/readme.txt", b"the key's last", zipfile.ZIP_STORED),
                                       ("Local.txt", b"local header", zipfile.ZIP_STORED),
                                       ("Crc.txt", b"data " * 300, zipfile.ZIP_DEFLATED),
                                       ("Bzip2.txt", b"bz" * 100, zipfile.ZIP_BZIP2)]:
                archive.writestr(zipfile.ZipInfo(name, date_time=DATE), data, compress_type=method)
        data = bytearray(buffer.getvalue())
        data[data.find(b"shadowed and damaged")] ^= 1  # no name reaches it: the later item takes its key
        local = data.rfind(b"PK\x03\x04", 0, data.find(b"Local.txt"))
        data[local + 14] ^= 0xFF  # the local header's CRC
        crc_local = data.rfind(b"PK\x03\x04", 0, data.find(b"Crc.txt"))
        data[crc_local + 30 + len("Crc.txt") + 5] ^= 0x55  # inside the deflated data
        self.write("t.zip", bytes(data))
        code, out, err = self.info("test", "t.zip")
        self.assertEqual((code, err), (2, b""))
        self.assertEqual(out.split(b"\n")[:-2], [
            b"t.zip: Dir/Readme.TXT: damaged: its data fails its CRC-32 or size check",
            b"t.zip: Local.txt: damaged: its local header disagrees with its central header, or its data runs past "
            b"the end of the file",
            b"t.zip: Crc.txt: damaged: its data fails its CRC-32 or size check",
            b"t.zip: Bzip2.txt: compressed with method 12, neither stored nor deflated: not tested"])
        self.assertEqual(out.split(b"\n")[-2], b"t.zip: 6 items, 4 bad")
        doc = json.loads(self.info("--json", "test", "t.zip")[1])
        self.assertEqual((doc["count"], doc["good"]), (6, 2))
        self.assertEqual([(b["position"], b["name"], b["reason"]) for b in doc["bad"]],
                         [(1, "Dir/Readme.TXT", "data-damaged"), (3, "Local.txt", "headers-damaged"),
                          (4, "Crc.txt", "data-damaged"), (5, "Bzip2.txt", "unsupported-method")])

    def test_encrypted_items(self):
        self.tool("zip")
        self.write_tree(theme_tree())
        self.sh("zip", "-r", "-q", "-P", "secret", "locked.zip", "Theme")
        code, out, _ = self.info("test", "locked.zip")
        self.assertEqual(code, 1)
        self.assertIn(b"locked.zip: Theme/Theme.ini: encrypted: not tested\n", out)

    def test_a_directory_damaged_partway_and_unreadable_packages(self):
        data = bytearray(zipfile_package([("a.txt", b"1"), ("b.txt", b"2"), ("c.txt", b"3")]))
        second = data.find(b"PK\x01\x02", data.find(b"PK\x01\x02") + 1)
        data[second:second + 4] = b"XXXX"
        self.write("d.zip", bytes(data))
        self.assertEqual(self.info("test", "d.zip"), (2, (
            b"d.zip: the central directory is damaged: entry 1 of 3 cannot be read (no central header where the "
            b"entry before it ends), nor any after it\nd.zip: 3 items, 2 bad\n"), b""))
        self.write("t.pkg", item_table([b"a;1;2"]))
        self.assertEqual(self.info("test", "t.pkg"), (9, b"", b"tvhinfo: cannot test t.pkg: an item-table package "
                                                             b"holds no item data (tvhinfo items lists its items)\n"))

    def test_several_packages_and_the_worst_exit_code(self):
        self.write("good.zip", zipfile_package([("a.txt", b"1")]))
        bad = bytearray(zipfile_package([("b.txt", b"2" * 50)], zipfile.ZIP_STORED))
        bad[bad.find(b"2" * 50)] = ord("3")
        self.write("bad.zip", bytes(bad))
        self.assertEqual(self.info("test", "--packages", "good.zip", "bad.zip"), (2, (
            b"good.zip: 1 item, all good\nbad.zip: b.txt: damaged: its data fails its CRC-32 or size check\n"
            b"bad.zip: 1 item, 1 bad\n"), b""))
        code, out, err = self.info("test", "--packages", "bad.zip", "none.zip", "good.zip")
        self.assertEqual(code, 9)
        self.assertEqual(err, b"tvhinfo: cannot read none.zip: cannot open: no such file\n")
        self.assertTrue(out.endswith(b"good.zip: 1 item, all good\n"))
        docs = json.loads(self.info("--json", "test", "--packages", "good.zip", "bad.zip")[1])
        self.assertEqual([(d["package"], d["good"], len(d["bad"])) for d in docs], [("good.zip", 1, 0), ("bad.zip", 0, 1)])

    @unittest.skipIf(ON_WINDOWS, "a pseudo-terminal")
    def test_no_progress_line_for_a_package_read_at_once(self):
        import pty
        self.write("t.zip", zipfile_package([("a%d.txt" % i, b"x" * i) for i in range(50)]))
        controller, terminal = pty.openpty()
        try:
            process = run([TVHINFO, "test", "t.zip"], cwd=self.dir, stderr=terminal)
        finally:
            os.close(terminal)
        os.set_blocking(controller, False)
        try:
            shown = os.read(controller, 4096)
        except (BlockingIOError, OSError):
            shown = b""
        os.close(controller)
        self.assertEqual((process.returncode, process.stdout, shown), (0, b"t.zip: 50 items, all good\n", b""))

    @unittest.skipUnless(not ON_WINDOWS and shutil.which("strace"), "injects read errors with strace")
    def test_every_read_failing_gives_exit_9(self):
        # One thread, so that every run makes the same reads in the same order.
        entries = [("d/item%d.bin" % i, bytes([i]) * (1000 * i)) for i in range(40)] + [("big.bin", os.urandom(600_000))]
        self.write("t.zip", zipfile_package(entries))
        trace = ["strace", "-f", "-qq", "-P", os.path.realpath(self.path("t.zip")), "-e", "trace=read,pread64"]
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        code, _, err = self.info("test", "-j", "1", "t.zip", prefix=trace, env=env)
        self.assertEqual(code, 0)
        reads = sum(1 for line in err.splitlines() if b"read(" in line or b"pread64(" in line)
        self.assertGreaterEqual(reads, 4)
        for n in range(1, reads + 1):
            with self.subTest(read=n):
                failing = trace + ["-o", "/dev/null", "-e", "inject=read,pread64:error=EIO:when=%d" % n]
                code, out, err = self.info("test", "-j", "1", "t.zip", prefix=failing, env=env)
                self.assertEqual(code, 9, err)
                self.assertEqual(out, b"")  # never an item reported bad for it
                self.assertTrue(err.startswith(b"tvhinfo: cannot read t.zip: "), err)
                self.assertEqual(err.count(b"\n"), 1, err)
        # Several threads make more or fewer reads from run to run: every read
        # from the n-th on fails (the directory's, then the first items').
        for n in (2, 3):
            with self.subTest(threads="default", reads_from=n):
                failing = trace + ["-o", "/dev/null", "-e", "inject=read,pread64:error=EIO:when=%d+" % n]
                code, out, err = self.info("test", "t.zip", prefix=failing, env=env)
                self.assertEqual((code, out), (9, b""), err)
        code, _, err = self.info("test", "-j", "0", "t.zip")
        self.assertEqual(code, 10)
        self.assertTrue(err.startswith(b"tvhinfo: test: "), err)


if __name__ == "__main__":
    if not TVHINFO or not TVHMAKE:
        sys.exit("TVHINFO and TVHMAKE must name the programs")
    unittest.main(verbosity=2)
