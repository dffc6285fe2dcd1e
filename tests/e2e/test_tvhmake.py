"""End-to-end tests: run the real tvhmake and compare its stdout bytes, exit
code and the index file's bytes.

Environment: TVHMAKE is the program; TVH_EMULATOR (optional) a command that
runs it (wine for the Windows build), in which case stdout is expected in the
C runtime's text mode ("\n" written as "\r\n").
"""
import io
import os
import shutil
import signal
import struct
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zip64cases  # noqa: E402
import zipmodel  # noqa: E402
from e2e_support import EMULATOR, ON_WINDOWS, Workdir, item_table, make_zip, run  # noqa: E402
from e2e_support import load_tests  # noqa: E402,F401 (unittest runs the shard TVH_SHARD names)

TVHMAKE = os.environ.get("TVHMAKE", "")

BANNER = (b"\n\rTVH Maker -- Morvane Library header maker for ZIP themes."
          b"\n\rUsage 'tvhmake.exe <file>' where the file is compressed theme.Output is <file>.tvh")
OK = b"\n\r TVH created OK !"
NO_INPUT = b"\n\rerror:no input file"


def open_error(code):
    return b"\n\rError opening ZIP %x" % code


def create_error(code):
    return b"\n\rError creating TVH %x" % code


def console(text):
    return text.replace(b"\n", b"\r\n") if ON_WINDOWS else text


class ToolTest(Workdir):
    """Runs tvhmake in the test's scratch directory."""

    def run_tool(self, *args, **kwargs):
        process = run(EMULATOR + [TVHMAKE] + list(args), cwd=self.dir, **kwargs)
        return process.returncode, process.stdout

    def assertRun(self, args, code, message):
        result = self.run_tool(*args)
        self.assertEqual(result, (code, console(BANNER + message)))

    def assertIndexMatchesModel(self, package, index_name):
        expected = zipmodel.expected_index(self.read(package))
        actual = zipmodel.read_index(self.read(index_name))
        self.assertEqual(actual, expected)
        return actual


class DriverTest(ToolTest):
    def test_no_argument(self):
        self.assertRun([], 1, NO_INPUT)
        self.assertEqual(self.listing(), [])

    def test_missing_file_creates_nothing(self):
        self.assertRun(["absent.zip"], 1, open_error(0x80004005))
        self.assertEqual(self.listing(), [])

    def test_only_the_first_argument_counts(self):
        self.write("blue.zip", make_zip([("a.png", b"1")]))
        self.assertRun(["blue.zip", "absent.zip", "--help"], 0, OK)
        self.assertEqual(self.listing(), ["blue.tvh", "blue.zip"])

    def test_zip_without_dot_walks_then_refuses_the_save(self):
        self.write("blue", make_zip([("a.png", b"1")]))
        self.assertRun(["blue"], 1, create_error(1))
        self.assertEqual(self.listing(), ["blue"])

    def test_package_named_like_an_index_is_never_overwritten(self):
        package = make_zip([("a.png", b"1")])
        self.write("theme.TVH", package)
        self.assertRun(["theme.TVH"], 1, create_error(1))
        self.assertEqual(self.read("theme.TVH"), package)
        self.assertEqual(self.listing(), ["theme.TVH"])

    def test_empty_file_is_neither_kind(self):
        self.write("empty.zip", b"")
        self.assertRun(["empty.zip"], 1, open_error(0x80004005))
        self.assertEqual(self.listing(), ["empty.zip"])


class ZipIndexTest(ToolTest):
    def test_walk_writes_records_in_directory_order(self):
        self.write("blue.zip", make_zip([("Images/Back.PNG", b"x" * 10), ("sounds/", b""), ("Readme.txt", b"hi")]))
        self.assertRun(["blue.zip"], 0, OK)
        records = self.assertIndexMatchesModel("blue.zip", "blue.tvh")
        self.assertEqual([r[:3] for r in records],
                         [("images/back.png", 0, 10), ("sounds/", 1, 0), ("readme.txt", 2, 2)])

    def test_exact_index_bytes(self):
        self.write("t.zip", make_zip([("A", b"abc")]))
        self.assertRun(["t.zip"], 0, OK)
        data = self.read("t.zip")
        central = data.find(b"PK\x01\x02")
        self.assertEqual(self.read("t.tvh"), b"\x02\0\0\0a\0" + struct.pack("<iiI", 0, 3, central))

    def test_names_that_differ_by_case_keep_first_place_and_last_value(self):
        self.write("c.zip", make_zip([("Dir/Readme.TXT", b"1"), ("x", b"22"), ("dir/readme.txt", b"333")]))
        self.assertRun(["c.zip"], 0, OK)
        records = self.assertIndexMatchesModel("c.zip", "c.tvh")
        self.assertEqual([r[:3] for r in records], [("dir/readme.txt", 2, 3), ("x", 1, 2)])

    def test_empty_archive_gives_empty_index(self):
        self.write("e.zip", make_zip([]))
        self.assertRun(["e.zip"], 0, OK)
        self.assertEqual(self.read("e.tvh"), b"")

    def test_existing_index_is_trusted_and_written_back(self):
        self.write("s.zip", make_zip([("a", b"1")]))
        stale = [("z", 5, 6, 7), ("Y", 1, 2, 3), ("z", 8, 9, 10)]
        self.write("s.tvh", zipmodel.write_index(stale))
        self.assertRun(["s.zip"], 0, OK)
        # A load keeps each key's first place with its last value; the save
        # lower-cases what it writes.
        self.assertEqual(zipmodel.read_index(self.read("s.tvh")), [("z", 8, 9, 10), ("y", 1, 2, 3)])

    def test_an_index_that_no_longer_fits_is_used_and_warned_of(self):
        """The index is trusted as described (the same output, exit code and
        index bytes), and standard error names the index to delete."""
        self.write("s.zip", make_zip([("a.png", b"1"), ("b.png", b"22")]))
        self.assertRun(["s.zip"], 0, OK)
        made = self.read("s.tvh")
        clean = run(EMULATOR + [TVHMAKE, "s.zip"], cwd=self.dir)
        self.assertEqual((clean.returncode, clean.stdout, clean.stderr), (0, console(BANNER + OK), b""))
        # The theme re-zipped with one item more: its directory moved.
        self.write("s.zip", make_zip([("a.png", b"1"), ("new.png", b"333"), ("b.png", b"22")]))
        stale = run(EMULATOR + [TVHMAKE, "s.zip"], cwd=self.dir)
        self.assertEqual((stale.returncode, stale.stdout), (0, console(BANNER + OK)))
        self.assertEqual(self.read("s.tvh"), made)
        self.assertIn(b"tvhmake: warning: s.tvh no longer fits s.zip", stale.stderr)
        self.assertIn(b"delete it", stale.stderr)
        self.assertEqual(stale.stderr.count(b"\n"), 1, stale.stderr)

    def test_an_item_changed_in_place_is_warned_of(self):
        """An item shrunk (or grown) by a few bytes moves the directory so
        little that every old offset still lies inside it: the entries first
        and last in the directory no longer find their central headers."""
        for first, second in ((b"hello world\n", b"hello\n"), (b"hello\n", b"hello world, again\n")):
            with self.subTest(first=first, second=second):
                self.write("s.zip", make_zip([("a.txt", first), ("b.txt", b"bbbb\n")]))
                if os.path.exists(self.path("s.tvh")):
                    os.remove(self.path("s.tvh"))
                self.assertRun(["s.zip"], 0, OK)
                made = self.read("s.tvh")
                self.write("s.zip", make_zip([("a.txt", second), ("b.txt", b"bbbb\n")]))
                stale = run(EMULATOR + [TVHMAKE, "s.zip"], cwd=self.dir)
                self.assertEqual((stale.returncode, stale.stdout), (0, console(BANNER + OK)))
                self.assertEqual(self.read("s.tvh"), made)
                self.assertIn(b"tvhmake: warning: s.tvh no longer fits s.zip", stale.stderr)

    def test_empty_index_file_means_no_items(self):
        self.write("s.zip", make_zip([("a", b"1")]))
        self.write("s.tvh", b"")
        self.assertRun(["s.zip"], 0, OK)
        self.assertEqual(self.read("s.tvh"), b"")

    def test_index_cut_inside_a_value_keeps_that_record_zero_filled(self):
        self.write("s.zip", make_zip([("a", b"1")]))
        full = zipmodel.write_index([("a", 1, 2, 3), ("b", 4, 5, 6)])
        self.write("s.tvh", full[:-5])
        self.assertRun(["s.zip"], 0, OK)
        self.assertEqual(zipmodel.read_index(self.read("s.tvh")), [("a", 1, 2, 3), ("b", 4, 5, 0)])

    def test_index_with_impossible_name_length_is_rewalked_then_saved(self):
        self.write("s.zip", make_zip([("a", b"1")]))
        self.write("s.tvh", zipmodel.write_index([("q", 1, 1, 1)]) + b"\xff\xff\xff\xff")
        self.assertRun(["s.zip"], 0, OK)
        # The records read before the failure stay; the walk adds the rest.
        self.assertEqual(zipmodel.read_index(self.read("s.tvh")),
                         [("q", 1, 1, 1)] + zipmodel.expected_index(self.read("s.zip")))

    def test_index_path_that_is_a_directory_fails_the_save_and_stays(self):
        self.write("d.zip", make_zip([("a", b"1")]))
        os.mkdir(self.path("d.tvh"))
        self.assertRun(["d.zip"], 1, create_error(0x80004005))
        self.assertEqual(self.listing(), ["d.tvh", "d.zip"])
        self.assertEqual(os.listdir(self.path("d.tvh")), [])

    def test_dot_in_directory_name_only(self):
        os.mkdir(self.path("themes.old"))
        self.write("themes.old/blue", make_zip([("a", b"1")]))
        self.assertRun(["themes.old/blue"], 1, create_error(1))
        self.assertEqual(self.listing(), ["themes.old"])

    def test_index_lands_next_to_the_package(self):
        os.mkdir(self.path("a.b"))
        self.write("a.b/c.d.zip", make_zip([("x", b"1")]))
        self.assertRun(["a.b/c.d.zip"], 0, OK)
        self.assertIndexMatchesModel("a.b/c.d.zip", "a.b/c.d.tvh")

    def test_names_are_cleaned_as_delivered(self):
        names = ["C:\\themes\\a.png", "/abs/x", "\\\\server\\share\\f", "C:D:x", "a/../b", "a/b/../../c",
                 "..\\x", "dir/", "Grüße/ÄÖÜ.txt", "日本/名前.PNG"]
        self.write("n.zip", make_zip([(n, b"1") for n in names]))
        self.assertRun(["n.zip"], 0, OK)
        records = self.assertIndexMatchesModel("n.zip", "n.tvh")
        self.assertEqual([r[0] for r in records][:8],
                         ["themes\\a.png", "abs/x", "server\\share\\f", "x", "b", "../c", "..\\x", "dir/"])
        self.assertIn("grüße/ÄÖÜ.txt", [r[0] for r in records])

    def test_deflated_archive(self):
        self.write("d.zip", make_zip([("big.txt", b"abc" * 10000), ("small", b"")], zipfile.ZIP_DEFLATED))
        self.assertRun(["d.zip"], 0, OK)
        self.assertEqual([r[:3] for r in self.assertIndexMatchesModel("d.zip", "d.tvh")],
                         [("big.txt", 0, 30000), ("small", 1, 0)])

    def test_stub_before_the_archive(self):
        self.write("s.zip", b"MZ" + b"\0" * 998 + make_zip([("a", b"1"), ("b", b"22")]))
        self.assertRun(["s.zip"], 0, OK)
        records = self.assertIndexMatchesModel("s.zip", "s.tvh")
        data = self.read("s.zip")
        # Offsets count as the archive stores them, without the stub.
        (directory_offset,) = struct.unpack_from("<I", data, zipmodel.find_end_record(data) + 16)
        self.assertEqual([r[3] for r in records], [directory_offset, directory_offset + 47])

    def test_item_whose_local_header_disagrees_is_left_out(self):
        data = bytearray(make_zip([("a", b"1"), ("b", b"2"), ("c", b"3")]))
        second_local = data.find(b"PK\x03\x04", 1)
        data[second_local + 22] ^= 0xFF  # uncompressed size in the local header
        self.write("m.zip", bytes(data))
        self.assertRun(["m.zip"], 0, OK)
        self.assertEqual([r[0] for r in self.assertIndexMatchesModel("m.zip", "m.tvh")], ["a", "c"])

    def test_second_run_loads_and_rewrites_identically(self):
        self.write("r.zip", make_zip([("B", b"1"), ("a", b"2")]))
        self.assertRun(["r.zip"], 0, OK)
        first = self.read("r.tvh")
        self.assertRun(["r.zip"], 0, OK)
        self.assertEqual(self.read("r.tvh"), first)

    def test_no_temporary_file_is_left(self):
        self.write("t.zip", make_zip([("a", b"1")]))
        self.assertRun(["t.zip"], 0, OK)
        self.assertEqual(self.listing(), ["t.tvh", "t.zip"])


    @unittest.skipIf(ON_WINDOWS or not sys.platform.startswith("linux"), "access-time handling is Linux's")
    def test_walk_and_load_leave_the_owners_package_access_time(self):
        # An access time older than the change time: a plain read would move it
        # on a relatime mount too.
        self.write("t.zip", make_zip([("a%d" % i, b"x" * 100) for i in range(50)]))
        stamp = 1_000_000_000
        os.utime(self.path("t.zip"), ns=(stamp * 10**9, stamp * 10**9))
        for _ in range(2):  # the walk, then the load
            self.assertRun(["t.zip"], 0, OK)
            self.assertEqual(os.stat(self.path("t.zip")).st_atime_ns, stamp * 10**9)


class ItemTableTest(ToolTest):
    def test_item_table_package_gives_empty_index(self):
        self.write("lib.pkg", item_table([b"a;1;2", b"b;3;4"]))
        self.write("lib.tvh", zipmodel.write_index([("old", 1, 2, 3)]))
        self.assertRun(["lib.pkg"], 0, OK)
        self.assertEqual(self.read("lib.tvh"), b"")

    def test_failures_of_the_table_route(self):
        cases = {
            "short": b"tbl;0" + b" " * 25,                      # 30 bytes
            "no_tag": b"x" * 100,
            "letter": b"x" * 70 + b"tbl;x tbl;10".ljust(30, b" "),
            "at_end": b"x" * 70 + b"tbl;100".ljust(30, b" "),  # T == size
            "negative": b"x" * 70 + b"tbl;-5".ljust(30, b" "),
        }
        for name, data in cases.items():
            with self.subTest(name):
                self.write(name + ".pkg", data)
                self.assertRun([name + ".pkg"], 1, open_error(0x80004005))
        self.write("beyond.pkg", b"x" * 70 + b"tbl;101".ljust(30, b" "))
        self.assertRun(["beyond.pkg"], 1, open_error(0x8007000E))
        self.assertFalse([n for n in self.listing() if n.endswith(".tvh")])

    def test_table_of_separators_only(self):
        self.write("bars.pkg", item_table([b"", b"", b""], pad_with_nul=False))
        self.assertRun(["bars.pkg"], 0, OK)


class RealWritersTest(ToolTest):
    """Archives made by real ZIP writers at test time."""

    def tool(self, name):
        path = shutil.which(name)
        if not path:
            self.skipTest(name + " is not installed")
        return path

    def tree(self):
        for name, data in [("Theme/Back.PNG", os.urandom(3000)), ("Theme/sounds/Click.WAV", b"RIFF" * 500),
                           ("Theme/Readme.txt", b"read me\n" * 100), ("Theme/empty.dat", b"")]:
            os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
            self.write(name, data)

    def check(self, package):
        self.assertRun([package], 0, OK)
        index = package.rsplit(".", 1)[0] + ".tvh"
        records = self.assertIndexMatchesModel(package, index)
        self.assertTrue(records)
        return records

    def sh(self, *command):
        run(command, cwd=self.dir, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_info_zip(self):
        zip_tool = self.tool("zip")
        self.tree()
        self.sh(zip_tool, "-r", "plain.zip", "Theme")
        self.sh(zip_tool, "-r", "-X", "noextra.zip", "Theme")
        self.sh(zip_tool, "-r", "comment.zip", "Theme")
        run([zip_tool, "-z", "comment.zip"], cwd=self.dir, input=b"A theme by somebody\n" * 50, check=True,
            stdout=subprocess.DEVNULL)
        for package in ["plain.zip", "noextra.zip", "comment.zip"]:
            with self.subTest(package):
                self.check(package)
        stub = b"#!/bin/sh\nexit 0\n" * 40
        self.write("stub.zip", stub + self.read("plain.zip"))
        self.sh(self.tool("zip"), "-A", "stub.zip")  # adjust offsets as zip -A does for self-extractors
        self.check("stub.zip")
        self.write("raw.zip", stub + self.read("plain.zip"))  # offsets not adjusted: prepended bytes
        self.check("raw.zip")

    def test_bsdtar_data_descriptors(self):
        self.tree()
        self.sh(self.tool("bsdtar"), "--format", "zip", "-cf", "bsd.zip", "Theme")
        self.check("bsd.zip")

    def test_7z(self):
        self.tree()
        self.sh(self.tool("7z"), "a", "-tzip", "seven.zip", "Theme")
        self.check("seven.zip")
        self.sh(self.tool("7z"), "a", "-tzip", "-mm=BZip2", "bzip.zip", "Theme")
        names = [r[0] for r in self.check("bzip.zip")]
        self.assertNotIn("theme/readme.txt", names)  # compressed with a method the reader skips

    def test_65535_items(self):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            for i in range(65535):
                archive.writestr(zipfile.ZipInfo("Item%05d.bin" % i, date_time=(2020, 1, 1, 0, 0, 0)), b"")
        self.write("many.zip", buffer.getvalue())
        records = self.check("many.zip")
        self.assertEqual(len(records), 65535)

    def test_zip64_archives(self):
        # zipfile's 70,000 realistic items (a Zip64 end record, the end
        # record's counts 0xFFFF), zipfile's force_zip64, and zip -fz: one
        # record per item, in directory order.
        self.write("many.zip", zip64cases.zipfile_many(70000))
        self.assertEqual(len(self.check("many.zip")), 70000)
        self.write("forced.zip", zip64cases.zipfile_forced([("Theme.ini", b"x"), ("a/B.png", b"png" * 100)]))
        self.assertEqual(len(self.check("forced.zip")), 2)
        if shutil.which("zip"):
            self.write("a.txt", b"hello\n")
            self.sh(self.tool("zip"), "-q", "-fz", "fz.zip", "a.txt")
            self.check("fz.zip")

    def test_zip64_records_at_the_edges(self):
        small = zip64cases.zipfile_stored([("Theme.ini", b"x"), ("a/B.png", b"png" * 100), ("c.txt", b"")])
        for name, (data, expect) in zip64cases.edge_cases(small).items():
            with self.subTest(name):
                self.write(name + ".zip", data)
                if expect.indexed:
                    self.assertRun([name + ".zip"], 0, OK)
                    self.assertIndexMatchesModel(name + ".zip", name + ".tvh")
                else:
                    self.assertRun([name + ".zip"], 1, open_error(0x80004005))
                    self.assertNotIn(name + ".tvh", self.listing())

    def test_archives_this_reader_cannot_read_whole_are_refused(self):
        # A comment that puts the end record beyond the search window, and
        # an item larger than an index holds: never an index of part of the
        # archive.
        commented = io.BytesIO()
        with zipfile.ZipFile(commented, "w") as archive:
            archive.writestr(zipfile.ZipInfo("Theme.ini", date_time=(2020, 1, 1, 0, 0, 0)), b"x")
            archive.comment = b"c" * 65535
        packages = {"comment": commented.getvalue(), "big": zip64cases.over_2_gib([("a", b"1"), ("b", b"")])}
        for name, data in packages.items():
            with self.subTest(name):
                self.write(name + ".zip", data)
                self.assertRun([name + ".zip"], 1, open_error(0x80004005))
                self.assertNotIn(name + ".tvh", self.listing())
        # Refused at its end record, the package leaves its index alone.
        index = self.read_index_of_a_small_archive()
        self.write("comment.tvh", index)
        self.assertRun(["comment.zip"], 1, open_error(0x80004005))
        self.assertEqual(self.read("comment.tvh"), index)

    def read_index_of_a_small_archive(self):
        self.write("small.zip", make_zip([("a.png", b"1" * 100)]))
        self.assertRun(["small.zip"], 0, OK)
        return self.read("small.tvh")


class BadInputTest(ToolTest):
    def test_malformed_archives_fall_back_and_fail_cleanly(self):
        good = make_zip([("a", b"1"), ("b", b"2")])
        end = good.rfind(b"PK\x05\x06")
        cases = {
            "truncated": good[: len(good) // 2],
            "no_end_record": good[:end],
            "disk_one": good[: end + 4] + b"\x01\x00" + good[end + 6:],
            "offset_past_end": good[: end + 16] + struct.pack("<I", 0x7FFFFF00) + good[end + 20:],
            "end_record_only_in_comment": good[:end] + b"\x00" * 10,
            # The signature nearest to the end wins, even inside the comment.
            "signature_in_comment": good[:-2] + struct.pack("<H", 30) + b"PK\x05\x06" + b"\x01" * 26,
        }
        for name, data in cases.items():
            with self.subTest(name):
                self.write(name + ".zip", data)
                self.assertRun([name + ".zip"], 1, open_error(0x80004005))
        self.assertFalse([n for n in self.listing() if n.endswith(".tvh")])

    def test_bad_central_signature_stops_the_walk(self):
        data = bytearray(make_zip([("a", b"1"), ("b", b"2"), ("c", b"3")]))
        second = data.find(b"PK\x01\x02", data.find(b"PK\x01\x02") + 1)
        data[second + 3] = 0x09
        self.write("bad.zip", bytes(data))
        self.assertRun(["bad.zip"], 0, OK)
        self.assertEqual([r[0] for r in self.assertIndexMatchesModel("bad.zip", "bad.tvh")], ["a"])

    def test_directory_as_package(self):
        os.mkdir(self.path("dir.zip"))
        self.assertRun(["dir.zip"], 1, open_error(0x80004005))

    @unittest.skipIf(ON_WINDOWS, "FIFOs are POSIX")
    def test_fifo_does_not_hang(self):
        os.mkfifo(self.path("pipe.zip"))
        self.assertRun(["pipe.zip"], 1, open_error(0x80004005))

    @unittest.skipIf(ON_WINDOWS, "device files are POSIX")
    def test_dev_zero(self):
        self.assertRun(["/dev/zero"], 1, open_error(0x80004005))

    @unittest.skipIf(ON_WINDOWS, "path bytes are POSIX")
    def test_path_that_is_not_utf8_keeps_its_bytes(self):
        name = b"th\xe9me.zip"
        with open(os.path.join(self.dir.encode(), name), "wb") as f:
            f.write(make_zip([("a", b"1")]))
        process = run([TVHMAKE.encode(), name], cwd=self.dir)
        self.assertEqual((process.returncode, process.stdout), (0, BANNER + OK))
        self.assertIn(b"th\xe9me.tvh", os.listdir(self.dir.encode()))

    @unittest.skipIf(ON_WINDOWS, "file-size limits are POSIX")
    def test_save_failing_part_way_keeps_the_old_index(self):
        import resource
        self.write("big.zip", make_zip([("item%04d" % i, b"") for i in range(2000)]))
        old = zipmodel.write_index([("old", 1, 2, 3)])
        self.write("big.tvh", old + b"\xff\xff\xff\xff")  # unreadable: the walk runs and saves

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        process = run([TVHMAKE, "big.zip"], cwd=self.dir, preexec_fn=limit)
        self.assertEqual((process.returncode, process.stdout), (1, BANNER + create_error(0x80004005)))
        self.assertEqual(self.read("big.tvh"), old + b"\xff\xff\xff\xff")
        self.assertEqual(self.listing(), ["big.tvh", "big.zip"])


if __name__ == "__main__":
    if not TVHMAKE:
        sys.exit("TVHMAKE must name the tvhmake program")
    unittest.main(verbosity=2)
