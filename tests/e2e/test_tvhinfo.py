"""End-to-end tests of tvhinfo: run the real program and compare its stdout
bytes, exit codes and JSON documents; make sure it never writes a file.

Environment: TVHINFO and TVHMAKE are the programs; TVH_EMULATOR (optional) a
command that runs them (wine for the Windows build), in which case stdout is
in the C runtime's text mode ("\n" written as "\r\n").
"""
import calendar
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import unicodedata
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import splitviews  # noqa: E402
import zipmodel  # noqa: E402
from e2e_support import EMULATOR, ON_WINDOWS, Workdir, item_table, run, run_in_terminal, terminal_text  # noqa: E402
from e2e_support import load_tests  # noqa: E402,F401 (unittest runs the shard TVH_SHARD names)

TVHINFO = os.environ.get("TVHINFO", "")
TVHMAKE = os.environ.get("TVHMAKE", "")
# Built with sanitizers: they reserve far more address space than a small
# RLIMIT_AS allows, and hold freed memory back, so memory bounds do not apply.
SANITIZED = bool(os.environ.get("TVH_SANITIZED"))
MiB = 1 << 20

DATE = (2020, 5, 17, 12, 30, 4)
# The same moment as a file time; the tests run with TZ=UTC.
DATE_TICKS = (calendar.timegm(DATE + (0, 0, 0)) + 11644473600) * 10**7
DATE_ISO = "2020-05-17T12:30:04Z"


def make_zip(entries, system=0):
    """ZIP bytes from (name, data, external attributes) triples."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data, attributes in entries:
            info = zipfile.ZipInfo(name, date_time=DATE)
            info.create_system = system
            info.external_attr = attributes
            archive.writestr(info, data)
    return buffer.getvalue()


def limited(address_space):
    """A preexec_fn that limits the child's address space."""
    def apply():
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
    return apply


class InfoTest(Workdir):
    """Runs tvhinfo (and tvhmake to make indexes) in a scratch directory."""

    def run_program(self, program, *args):
        process = run(EMULATOR + [program] + list(args), cwd=self.dir)
        out = process.stdout.replace(b"\r\n", b"\n") if ON_WINDOWS else process.stdout
        err = process.stderr.replace(b"\r\n", b"\n") if ON_WINDOWS and process.stderr else process.stderr
        return process.returncode, out, err

    def info(self, *args):
        """Runs tvhinfo and checks that it changed no file."""
        before = self.snapshot()
        result = self.run_program(TVHINFO, *args)
        self.assertEqual(self.snapshot(), before, "tvhinfo changed the directory")
        return result

    def info_json(self, *args, code=0):
        status, out, err = self.info("--json", *args)
        self.assertEqual(status, code, err)
        return json.loads(out.decode("utf-8"))

    def make_index(self, package):
        status, _, _ = self.run_program(TVHMAKE, package)
        self.assertEqual(status, 0)


class UsageTest(InfoTest):
    def test_usage_errors_go_to_stderr_with_exit_10(self):
        for args in ([], ["show", "x"], ["index"], ["items", "a", "b"], ["verify", "--nope", "a"]):
            with self.subTest(args=args):
                code, out, err = self.info(*args)
                self.assertEqual((code, out), (10, b""))
                self.assertTrue(err.strip())

    def test_help_and_version(self):
        code, out, _ = self.info("--help")
        self.assertEqual(code, 0)
        for command in (b"index", b"items", b"verify", b"--json"):
            self.assertIn(command, out)
        self.assertEqual(self.info("--version")[:2], (0, b"tvhinfo 2.0.0\n"))

    def test_json_flag_before_or_after_the_command(self):
        self.write("a.tvh", zipmodel.write_index([("x", 0, 1, 2)]))
        self.assertEqual(self.info("--json", "index", "a.tvh"), self.info("index", "a.tvh", "--json"))

    def test_path_that_looks_like_a_windows_option(self):
        code, _, err = self.info("items", "/nonexistent-dir/blue.zip")
        self.assertEqual(code, 9)
        self.assertIn(b"cannot read", err)


class IndexCommandTest(InfoTest):
    RECORDS = [("theme.ini", 0, 49, 985), ("images/a.png", 1, 1032, 1040), ("theme.ini", 2, -1, 4294967295)]

    def test_text_lists_every_record_in_file_order(self):
        self.write("t.tvh", zipmodel.write_index(self.RECORDS))
        code, out, err = self.info("index", "t.tvh")
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out, (
            b"      byte       index        size    central  name\n"
            b"         0           0          49        985  theme.ini\n"
            b"        34           1        1032       1040  images/a.png\n"
            b"        74           2          -1 4294967295  theme.ini\n"
            b"3 records\n"))

    def test_json_keeps_duplicates_and_numbers(self):
        doc = self.info_json("index", "t.tvh") if self.write("t.tvh", zipmodel.write_index(self.RECORDS)) else None
        self.assertEqual([(r["name"], r["index"], r["uncompressedSize"], r["centralHeaderOffset"])
                          for r in doc["records"]], self.RECORDS)
        self.assertEqual([r["offset"] for r in doc["records"]], [0, 34, 74])
        self.assertEqual((doc["count"], doc["damage"], doc["loadResult"]), (3, None, 0))

    def test_empty_index(self):
        self.write("e.tvh", b"")
        self.assertEqual(self.info("index", "e.tvh")[:2], (0, b"      byte       index        size    central  name\n0 records\n"))

    def test_damaged_files_show_what_loads_and_where_it_stops(self):
        good = zipmodel.write_index([("a", 0, 1, 2)])  # 18 bytes
        second = zipmodel.write_index([("bb", 1, 5, 6)])  # 20 bytes
        cases = [
            ("length-cut", good + b"\x04\x00", 1, 18, 0),
            ("name-cut", good + struct.pack("<I", 40) + b"abcd", 1, 18, 0),
            ("name-too-long", good + b"\xff\xff\xff\xff" + second, 1, 18, 0x80004005),
            ("value-missing", good + second[:8], 1, 18, 0),
            ("value-cut", good + second[:-4], 2, 18, 0),
        ]
        for reason, blob, count, offset, load in cases:
            with self.subTest(reason=reason):
                self.write("d.tvh", blob)
                doc = self.info_json("index", "d.tvh", code=2)
                self.assertEqual(doc["count"], count)
                self.assertEqual((doc["damage"]["reason"], doc["damage"]["offset"]), (reason, offset))
                self.assertEqual(doc["loadResult"], load)
                code, out, _ = self.info("index", "d.tvh")
                self.assertEqual(code, 2)
                self.assertIn(b"%d record" % count, out)
                self.assertIn(b"\ndamaged at byte %d: " % offset, out)
        # The record whose values are cut short loads with zeros.
        self.assertEqual(doc["records"][1]["centralHeaderOffset"], 0)
        self.assertEqual(doc["records"][1]["uncompressedSize"], 5)

    def test_names_are_unicode_and_lone_surrogates_escaped(self):
        names = ["th\u00e9me/\u6f22.png", "emoji\U0001F600", "bad\udce9byte", "\ufdd0marker"]
        self.write("u.tvh", zipmodel.write_index([(n, i, 0, 0) for i, n in enumerate(names)]))
        code, out, _ = self.info("--json", "index", "u.tvh")
        self.assertEqual(code, 0)
        self.assertIn(b'"bad\\udce9byte"', out)
        self.assertIn("th\u00e9me/\u6f22.png".encode(), out)  # plain UTF-8, not escaped
        self.assertEqual([r["name"] for r in json.loads(out)["records"]], names)

    def test_missing_index_file(self):
        code, out, err = self.info("index", "none.tvh")
        self.assertEqual((code, out), (9, b""))
        self.assertIn(b"none.tvh", err)
        self.assertEqual(self.info_json("index", "none.tvh", code=9)["file"], "none.tvh")


class ItemsCommandTest(InfoTest):
    def test_zip_items_as_the_archive_api_delivers_them(self):
        self.write("p.zip", make_zip([("Theme.ini", b"[theme]", 0x21), ("Images/", b"", 0x10),
                                      ("c:\\x\\..\\y.png", b"12345", 0x20)]))
        doc = self.info_json("items", "p.zip")
        self.assertEqual((doc["kind"], doc["count"]), ("zip", 3))
        first = doc["items"][0]
        self.assertEqual(first, {
            "position": 0, "result": 0, "index": 0, "name": "Theme.ini", "attributes": 0x21,
            "attributeLetters": "RA",
            "modificationTime": {"fileTime": DATE_TICKS, "utc": DATE_ISO},
            "accessTime": {"fileTime": DATE_TICKS, "utc": DATE_ISO},
            "creationTime": {"fileTime": DATE_TICKS, "utc": DATE_ISO},
            "compressedSize": 7, "uncompressedSize": 7})
        self.assertEqual([(i["name"], i["attributeLetters"]) for i in doc["items"]],
                         [("Theme.ini", "RA"), ("Images/", "D"), ("y.png", "A")])

        code, out, _ = self.info("items", "p.zip")
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith(b"3 items\n#0 Theme.ini\n"))
        self.assertIn(b"  attributes  0x00000021 RA\n", out)
        self.assertIn(b"  modified    %d  %s\n" % (DATE_TICKS, DATE_ISO.encode()), out)
        self.assertIn(b"#2 y.png\n", out)
        self.assertIn(b"  size        5  compressed 5\n", out)

    def test_unix_made_items(self):
        self.write("u.zip", make_zip([("ro", b"", 0o100444 << 16), ("dir/", b"", 0o40755 << 16)], system=3))
        doc = self.info_json("items", "u.zip")
        self.assertEqual([(i["attributes"], i["attributeLetters"]) for i in doc["items"]], [(0x21, "RA"), (0x30, "DA")])

    def test_item_that_fails_shows_its_result_code(self):
        data = bytearray(make_zip([("a", b"1", 0), ("b", b"2", 0), ("c", b"3", 0)]))
        second_local = data.find(b"PK\x03\x04", 1)
        data[second_local + 14] ^= 0xFF  # the local CRC no longer matches
        third_local = data.find(b"PK\x03\x04", second_local + 1)
        data[third_local + 28: third_local + 30] = b"\xff\xff"  # the local extra field runs past the end
        self.write("bad.zip", bytes(data))
        doc = self.info_json("items", "bad.zip")
        self.assertEqual(doc["items"][1], {"position": 1, "result": 0x700,
                                           "message": "Zipfile is corrupt or not a zipfile"})
        self.assertEqual(doc["items"][2], {"position": 2, "result": 0x800, "message": "Error reading file"})
        self.assertEqual(doc["items"][0]["name"], "a")
        out = self.info("items", "bad.zip")[1]
        self.assertIn(b"\n#1 failed: 0x00000700 Zipfile is corrupt or not a zipfile\n", out)
        self.assertTrue(out.endswith(b"\n#2 failed: 0x00000800 Error reading file\n"), out)

    def test_item_table_package(self):
        self.write("t.pkg", item_table([b"logo.png;10;20", b"caf\xe9;-3;4", b"nonum"]))
        doc = self.info_json("items", "t.pkg")
        self.assertEqual(doc["kind"], "item-table")
        self.assertEqual(doc["items"], [{"name": "logo.png", "number1": 10, "number2": 20},
                                        {"name": "caf\u00e9", "number1": -3, "number2": 4},
                                        {"name": "nonum", "number1": 0, "number2": 0}])
        code, out, _ = self.info("items", "t.pkg")
        self.assertEqual(code, 0)
        self.assertEqual(out, (b"item table: 3 items\n    number1     number2  name\n"
                               b"         10          20  logo.png\n"
                               b"         -3           4  caf\xc3\xa9\n"
                               b"          0           0  nonum\n"))

    def test_unreadable_packages(self):
        self.write("junk.zip", b"no archive here" * 10)
        self.write("cut.zip", make_zip([("a", b"1", 0)])[:-30])
        # Only items, which lists item-table packages, names them.
        table = b"; nor is it an item-table package (0x80004005)"
        cases = [
            ("junk.zip", b"not a ZIP archive: no end of central directory record", table),
            ("cut.zip", b"no end of central directory record: a ZIP archive cut short", table),
            ("missing.zip", b"cannot open: no such file", b""),
        ]
        os.mkdir(self.path("dir.zip"))
        cases.append(("dir.zip", b"cannot open: it is a directory", b""))
        for name, zip_why, table_why in cases:
            for command in ("items", "verify"):
                why = zip_why + (table_why if command == "items" else b"")
                with self.subTest(name=name, command=command):
                    code, out, err = self.info(command, name)
                    self.assertEqual((code, out), (9, b""))
                    self.assertEqual(err, b"tvhinfo: cannot read %s: %s\n" % (name.encode(), why))
                    doc = self.info_json(command, name, code=9)
                    self.assertEqual(doc, {"package": name, "error": "cannot read %s: %s" % (name, why.decode())})

    def test_archives_this_reader_cannot_read_whole_fail_every_command(self):
        good = make_zip([("Theme.ini", b"x", 0)])
        # A comment that puts the end record beyond the search window.
        self.write("comment.zip", good[:-2] + struct.pack("<H", 65535) + b"c" * 65535)
        whys = {"comment.zip": b"the archive comment is longer than this reader takes (65,513 bytes at most)"}
        os.mkdir(self.path("out"))
        for name, why in whys.items():
            for command in (["ls"], ["test"], ["verify"], ["items"], ["cat", None, "Theme.ini"],
                            ["extract", None, "out"]):
                args = [name if a is None else a for a in command] if None in command else command + [name]
                with self.subTest(name=name, command=command[0]):
                    expected = b"tvhinfo: cannot read %s: %s\n" % (name.encode(), why)
                    self.assertEqual(self.info(*args), (9, b"", expected))

    @unittest.skipIf(ON_WINDOWS, "a POSIX path may hold bytes that are not UTF-8; a Windows path is UTF-16")
    def test_path_that_is_not_utf8_keeps_its_bytes(self):
        with open(os.path.join(self.dir.encode(), b"th\xe9me.zip"), "wb") as f:
            f.write(make_zip([("a", b"1", 0)]))
        process = run([TVHINFO.encode(), b"--json", b"items", b"th\xe9me.zip"], cwd=self.dir)
        self.assertEqual(process.returncode, 0)
        self.assertIn(b'"package": "th\\udce9me.zip"', process.stdout)
        self.assertEqual(json.loads(process.stdout)["items"][0]["name"], "a")


class VerifyCommandTest(InfoTest):
    ITEMS = [("Theme.ini", b"[theme]\n", 0x20), ("images/a.png", b"A" * 100, 0x20), ("b.wav", b"B" * 50, 0x20)]

    def indexed_package(self):
        self.write("t.zip", make_zip(self.ITEMS))
        self.make_index("t.zip")
        return self.read("t.tvh")

    def test_fresh_index_agrees(self):
        self.indexed_package()
        self.assertEqual(self.info("verify", "t.zip")[:2][0], 0)
        doc = self.info_json("verify", "t.zip")
        self.assertEqual((doc["agree"], doc["missing"], doc["extra"], doc["changed"], doc["shadowed"]),
                         (True, [], [], [], []))
        self.assertEqual((doc["kind"], doc["items"], doc["indexed"], doc["index"]), ("zip", 3, 3, "t.tvh"))

    def test_stale_index_after_adding_removing_and_resizing(self):
        cases = {
            "added": self.ITEMS + [("new.txt", b"n", 0x20)],
            "removed": self.ITEMS[:2],
            "resized": [self.ITEMS[0], ("images/a.png", b"A" * 101, 0x20), self.ITEMS[2]],
        }
        for change, items in cases.items():
            with self.subTest(change=change):
                index = self.indexed_package()
                self.write("t.zip", make_zip(items))
                doc = self.info_json("verify", "t.zip", code=1)
                self.assertFalse(doc["agree"])
                names = {key: [e["name"] for e in doc[key]] for key in ("missing", "extra", "changed")}
                code, out, _ = self.info("verify", "t.zip")
                self.assertEqual(code, 1)
                self.assertEqual(self.read("t.tvh"), index)
                # Items sit before the central directory: any change moves it,
                # and with it every central header offset that follows.
                if change == "added":
                    self.assertEqual(names, {"missing": ["new.txt"], "extra": [],
                                             "changed": ["theme.ini", "images/a.png", "b.wav"]})
                    self.assertEqual(doc["missing"][0]["index"], 3)
                    self.assertIn(b"\nmissing  new.txt  index 3  size 1  central ", out)
                elif change == "removed":
                    self.assertEqual(names, {"missing": [], "extra": ["b.wav"], "changed": ["theme.ini", "images/a.png"]})
                    self.assertIn(b"\nextra    b.wav  index 2  size 50  central ", out)
                else:
                    self.assertEqual(names, {"missing": [], "extra": [], "changed": ["theme.ini", "images/a.png", "b.wav"]})
                    a = doc["changed"][1]
                    self.assertEqual((a["index"]["uncompressedSize"], a["archive"]["uncompressedSize"]), (100, 101))
                    self.assertEqual(a["archive"]["centralHeaderOffset"], a["index"]["centralHeaderOffset"] + 1)
                    self.assertIn(b"\nchanged  images/a.png  index file: index 1  size 100", out)
                self.assertTrue(out.endswith(b" changed\n"))
                os.remove(self.path("t.tvh"))

    def test_split_views(self):
        # Packages on which one reader could see other bytes than another:
        # changed after indexing (the index's offsets are no longer those of
        # the directory's own chain of headers), or made with a local header
        # that disagrees with its central one. What cat, test, verify and
        # tvhmake answer; no read gives other bytes than zipfile's.
        stale_line = b"p.zip: the index file p.tvh no longer fits the package (delete it, or run tvhinfo refresh)\n"
        stale_cat = (b"tvhinfo: cannot read a1.txt from p.zip: the index file is stale: it no longer describes the"
                     b" package; delete p.tvh (tvhmake then makes it anew)\n")
        stale_make = (b"tvhmake: warning: p.tvh no longer fits p.zip (it was made for an earlier state of the"
                      b" package); delete it and run tvhmake again\n")
        extra_damage = (b"damaged: bad extra field in its %s header: block 0x5455 at byte 6 states 9 bytes of data,"
                        b" 4 follow")
        bad_extra = splitviews.stored_zip([("a0.txt", b"zero\n"), ("a1.txt", b"one\n", splitviews.BAD_EXTRA),
                                           ("a2.txt", b"two\n", b"", splitviews.BAD_EXTRA)])
        # (package, change after indexing, cat a1.txt, test's stdout and exit,
        # verify's last line and exit, tvhmake's stderr)
        cases = {
            "a copy of the old directory in a comment": (
                splitviews.theme(), splitviews.forged_directory_copy, (1, b"", stale_cat),
                (1, stale_line + b"p.zip: 8 items, all good\n"),
                (1, b"the index differs: 0 missing, 0 extra, 7 changed\n"), stale_make),
            "a name length changed in the directory": (
                splitviews.theme(), splitviews.name_length_changed, (1, b"", stale_cat),
                (2, b"p.zip: a3.txtP: damaged: its local header disagrees with its central header, or its data runs"
                    b" past the end of the file\np.zip: the central directory is damaged: entry 4 of 8 cannot be read"
                    b" (no central header where the entry before it ends), nor any after it\n" + stale_line +
                    b"p.zip: 8 items, 5 bad\n"),
                (1, b"the index differs: 0 missing, 5 extra, 0 changed\n"), stale_make),
            "a local name that differs": (
                splitviews.local_name_changed(splitviews.theme(), 1), None,
                (2, b"", b"tvhinfo: cannot read a1.txt from p.zip: damaged: the data fails its CRC-32, inflates beyond"
                         b" its size or ends short, or the archive is cut short\n"),
                (2, b"p.zip: a1.txt: damaged: its local header names it b1.txt\np.zip: 8 items, 1 bad\n"),
                (0, b"the index agrees with the package\n"), b""),
            "extra fields whose blocks do not fill them": (
                bad_extra, None, (0, b"one\n", b""),
                (2, b"p.zip: a1.txt: " + extra_damage % b"local" + b"\np.zip: a2.txt: " + extra_damage % b"central" +
                    b"\np.zip: 3 items, 2 bad\n"),
                (0, b"the index agrees with the package\n"), b""),
        }
        for what, (package, change, cat, test, verify, make) in cases.items():
            with self.subTest(what):
                for name in ("p.zip", "p.tvh"):
                    if os.path.exists(self.path(name)):
                        os.remove(self.path(name))
                self.write("p.zip", package)
                self.make_index("p.zip")
                if change:
                    self.write("p.zip", change(package))
                index = self.read("p.tvh")
                try:
                    with zipfile.ZipFile(self.path("p.zip")) as archive:
                        self.assertEqual(cat[1], archive.read("a1.txt") if cat[0] == 0 else cat[1])
                except zipfile.BadZipFile:
                    pass  # zipfile refuses the whole archive: a damaged directory, an extra field it cannot parse
                self.assertEqual(self.info("cat", "p.zip", "a1.txt"), cat)
                self.assertEqual(self.info("test", "p.zip")[:2], test)
                code, out, _ = self.info("verify", "p.zip")
                self.assertEqual((code, out[out.rfind(b"\n", 0, -1) + 1:]), verify)
                made = self.run_program(TVHMAKE, "p.zip")
                self.assertEqual((made[0], made[2]), (0, make))
                self.assertEqual(self.read("p.tvh"), index)

    def test_no_index(self):
        self.write("t.zip", make_zip(self.ITEMS))
        code, out, err = self.info("verify", "t.zip")
        self.assertEqual((code, out), (1, b""))
        self.assertIn(b"no index file t.tvh", err)
        self.write("nodot", make_zip(self.ITEMS))
        doc = self.info_json("verify", "nodot", code=1)
        self.assertEqual((doc["agree"], doc["index"], doc["indexResult"]), (False, None, 1))

    def test_damaged_index_does_not_agree(self):
        index = self.indexed_package()
        self.write("t.tvh", index + b"\xff\xff\xff\xff")
        doc = self.info_json("verify", "t.zip", code=1)
        self.assertEqual((doc["agree"], doc["indexResult"], doc["missing"]), (False, 0x80004005, []))

    def test_damaged_index_whose_entries_agree(self):
        index = self.indexed_package()
        self.write("t.tvh", index + b"abc")  # tvhmake never leaves bytes after the last record
        code, out, _ = self.info("verify", "t.zip")
        self.assertEqual(code, 1)
        self.assertEqual(out.split(b"\n")[1:], [
            b"the index file is damaged at byte %d: the file ends 3 byte(s) into a name length; "
            b"that record is not loaded" % len(index),
            b"the entries agree, but the index file is damaged at byte %d" % len(index), b""])
        doc = self.info_json("verify", "t.zip", code=1)
        self.assertEqual((doc["agree"], doc["indexResult"], doc["missing"], doc["extra"], doc["changed"]),
                         (False, 0, [], [], []))
        self.assertEqual((doc["damage"]["offset"], doc["damage"]["reason"]), (len(index), "length-cut"))
        self.assertEqual(self.info_json("index", "t.tvh", code=2)["damage"]["offset"], len(index))

    def test_index_with_its_last_record_cut_short(self):
        index = self.indexed_package()
        last = len(index) - (4 + 2 * len("b.wav") + 12)
        cases = [
            # The values lose their last four bytes: the record loads with a
            # central header offset of zero.
            ("value-cut", index[:-4], [], ["b.wav"]),
            # The name is cut: the record does not load.
            ("name-cut", index[:last + 6], ["b.wav"], []),
        ]
        for reason, blob, missing, changed in cases:
            with self.subTest(reason=reason):
                self.write("t.tvh", blob)
                doc = self.info_json("verify", "t.zip", code=1)
                self.assertEqual((doc["damage"]["reason"], doc["damage"]["offset"]), (reason, last))
                self.assertEqual(([e["name"] for e in doc["missing"]], [e["name"] for e in doc["changed"]]),
                                 (missing, changed))
                code, out, _ = self.info("verify", "t.zip")
                self.assertEqual(code, 1)
                self.assertIn(b"\nthe index file is damaged at byte %d: " % last, out)
                self.assertTrue(out.endswith(b"the index differs: %d missing, 0 extra, %d changed\n"
                                             % (len(missing), len(changed))))

    def test_item_table_package_wants_an_empty_index(self):
        self.write("t.pkg", item_table([b"a;1;2"]))
        self.make_index("t.pkg")
        self.assertEqual(self.read("t.tvh"), b"")
        doc = self.info_json("verify", "t.pkg")
        self.assertEqual((doc["kind"], doc["items"], doc["shadowed"]), ("item-table", 1, []))
        self.write("t.tvh", zipmodel.write_index([("a", 0, 1, 2)]))
        self.assertEqual([e["name"] for e in self.info_json("verify", "t.pkg", code=1)["extra"]], ["a"])

    def test_unreadable_package(self):
        self.write("junk.zip", b"junk")
        self.write("junk.tvh", b"")
        code, out, err = self.info("verify", "junk.zip")
        self.assertEqual((code, out), (9, b""))
        self.assertIn(b"cannot read", err)
        self.assertEqual(self.info("verify", "gone.zip")[0], 9)


def walked_key(raw):
    """The index key of an item whose stored name is `raw` (bytes)."""
    return zipmodel.ascii_lower(zipmodel.clean_name(zipmodel.convert_name(raw))).split("\0")[0]


def expected_shadowed(data):
    """(key, index, stored name, kept index) of each item that a later item
    under the same key shadows, as verify lists them: by key in the order of
    the keys' first items, then in directory order. Every item must be one
    the walk keeps."""
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        raws = [info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
                for info in archive.infolist()]
    groups = {}
    for index, raw in enumerate(raws):
        groups.setdefault(walked_key(raw), []).append((index, raw))
    return [(key, index, raw.decode("utf-8", "surrogateescape"), members[-1][0])
            for key, members in groups.items() for index, raw in members[:-1]]


class ShadowedItemsTest(InfoTest):
    """Names that clean and lower-case to one key: the index keeps the last
    item under it, at the first one's place; verify lists the others and
    what shadows them, and the exit code stays the comparison's."""

    ITEMS = [("Dir/Readme.TXT", b"first"), ("Theme.ini", b"[theme]"), ("dir/readme.txt", b"second"),
             ("C:\\x\\a", b"drive"), ("x\\a", b"plain"), ("DIR/README.txt", b"third")]

    def shadowed_of(self, doc):
        return [(s["key"], s["index"], s["storedName"], s["kept"]["index"]) for s in doc["shadowed"]]

    def test_text_and_json(self):
        self.write("s.zip", make_zip([(name, data, 0x20) for name, data in self.ITEMS]))
        self.make_index("s.zip")
        code, out, err = self.info("verify", "s.zip")
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out, (
            b"index s.tvh: 3 entries; zip package: 6 items, 3 entries\n"
            b"shadowed dir/readme.txt  index 0  Dir/Readme.TXT  by index 5  DIR/README.txt\n"
            b"shadowed dir/readme.txt  index 2  dir/readme.txt  by index 5  DIR/README.txt\n"
            b"shadowed x\\a  index 3  C:\\x\\a  by index 4  x\\a\n"
            b"the index agrees with the package\n"))
        doc = self.info_json("verify", "s.zip")
        self.assertTrue(doc["agree"])
        self.assertEqual(doc["shadowed"][2], {"key": "x\\a", "index": 3, "name": "x\\a", "storedName": "C:\\x\\a",
                                              "kept": {"index": 4, "name": "x\\a", "storedName": "x\\a"}})
        self.assertEqual(self.shadowed_of(doc), expected_shadowed(self.read("s.zip")))
        # The index holds the kept item at the first one's place.
        self.assertEqual(zipmodel.read_index(self.read("s.tvh"))[0][:2], ("dir/readme.txt", 5))
        self.assertEqual(self.run_program(TVHINFO, "cat", "s.zip", "Dir/Readme.TXT")[:2], (0, b"third"))

        # Shadowing alone changes no exit code; a stale index still fails.
        self.write("s.zip", make_zip([(name, data, 0x20) for name, data in self.ITEMS[:-1]]))
        code, out, _ = self.info("verify", "s.zip")
        self.assertEqual(code, 1)
        self.assertIn(b"\nshadowed dir/readme.txt  index 0  Dir/Readme.TXT  by index 2  dir/readme.txt\n", out)
        self.assertTrue(out.endswith(b"\nthe index differs: 0 missing, 0 extra, 3 changed\n"), out)

    def test_items_the_walk_leaves_out_shadow_nothing(self):
        data = bytearray(make_zip([("a.txt", b"1", 0), ("A.TXT", b"2", 0)]))
        second_local = data.find(b"PK\x03\x04", 1)
        data[second_local + 14] ^= 0xFF  # the local CRC no longer matches
        self.write("s.zip", bytes(data))
        self.make_index("s.zip")
        self.assertEqual(self.info_json("verify", "s.zip")["shadowed"], [])

    def tree(self, names):
        for name in names:
            path = os.path.join(self.dir.encode(), name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(name)

    def check_written(self, package):
        data = self.read(package)
        expected = expected_shadowed(data)
        self.assertTrue(expected, "the writer kept no pair")
        self.make_index(package)
        doc = self.info_json("verify", package)
        self.assertTrue(doc["agree"])
        self.assertEqual(self.shadowed_of(doc), expected)
        code, out, _ = self.info("verify", package)
        self.assertEqual(code, 0)
        self.assertEqual(out.count(b"\nshadowed "), len(expected))

    # Two files whose names differ in case only: a case-sensitive file system.
    CASES = [b"Theme/Readme.TXT", b"Theme/readme.txt", b"Theme/Images/Back.png", b"Theme/images/back.png"]

    @unittest.skipIf(ON_WINDOWS, "needs a case-sensitive file system")
    def test_info_zip(self):
        zip_tool = shutil.which("zip")
        if not zip_tool:
            self.skipTest("zip is not installed")
        # Latin-1 names, stored as they are: each stray byte reads as U+FFFD,
        # so the two give one key.
        self.tree(self.CASES + [b"Theme/caf\xe9.txt", b"Theme/caf\xe8.txt"])
        run([zip_tool, "-r", "-q", "t.zip", "Theme"], cwd=self.dir, check=True, env=dict(os.environ, LC_ALL="C"))
        self.check_written("t.zip")
        latin = [stored for key, _, stored, _ in expected_shadowed(self.read("t.zip")) if key == "theme/caf\ufffd.txt"]
        self.assertEqual(len(latin), 1)
        self.assertIn(latin[0], ("Theme/caf\udce9.txt", "Theme/caf\udce8.txt"))

    @unittest.skipIf(ON_WINDOWS, "needs a case-sensitive file system")
    def test_7z(self):
        seven = shutil.which("7z")
        if not seven:
            self.skipTest("7z is not installed")
        self.tree(self.CASES)
        run([seven, "a", "-tzip", "t.zip", "Theme"], cwd=self.dir, check=True, stdout=subprocess.DEVNULL)
        self.check_written("t.zip")


@unittest.skipUnless(not ON_WINDOWS and shutil.which("strace"), "injects read errors with strace")
class ReadErrorTest(InfoTest):
    """A read of the package that fails (EIO) anywhere ends items and verify
    with exit 9 and one line saying so: never an item left out."""

    def run_failing(self, args, package, n=None):
        trace = ["strace", "-f", "-qq", "-P", os.path.realpath(self.path(package)), "-e", "trace=read,pread64"]
        if n is not None:
            trace += ["-o", "/dev/null", "-e", "inject=read,pread64:error=EIO:when=%d" % n]
        # LeakSanitizer cannot run under a tracer; the rest of a sanitized build can.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        process = run(trace + [TVHINFO] + args, cwd=self.dir, env=env)
        return process.returncode, process.stdout, process.stderr

    def test_every_read_failing_gives_exit_9(self):
        # Items far apart, so that the walk reads its local headers one by one.
        self.write("t.zip", make_zip([("a%d.bin" % i, bytes([i]) * 70000, 0x20) for i in range(4)]
                                     + [("A0.BIN", b"again", 0x20)]))
        self.make_index("t.zip")
        self.check_every_read(["items", "t.zip"], ["verify", "t.zip"], ["--json", "items", "t.zip"],
                              ["--json", "verify", "t.zip"])
        # Without an index the open walks the archive too.
        os.remove(self.path("t.tvh"))
        self.check_every_read(["items", "t.zip"], ["--json", "items", "t.zip"])

    def check_every_read(self, *commands):
        for args in commands:
            _, _, trace = self.run_failing(args, "t.zip")
            reads = sum(1 for line in trace.splitlines() if b"read(" in line or b"pread64(" in line)
            self.assertGreaterEqual(reads, 4, args)
            for n in range(1, reads + 1):
                with self.subTest(args=args, read=n):
                    code, out, err = self.run_failing(args, "t.zip", n)
                    self.assertEqual(code, 9, err)
                    self.assertTrue(err.startswith(b"tvhinfo: cannot read t.zip: "), err)
                    self.assertIn(b"read", err[len(b"tvhinfo: cannot read t.zip: "):])
                    self.assertEqual(err.count(b"\n"), 1, err)
                    if args[0] == "--json":
                        self.assertIn("error", json.loads(out))


# A name that would recolour and retitle the terminal and print a line of
# its own, were it printed raw; and how the text output shows it.
HOSTILE = "a\x1b[31mRED\x1b]0;title\x07\r\nfake line.txt"
HOSTILE_SHOWN = '"a\\e[31mRED\\e]0;title\\x07\\r\\nfake line.txt"'
# The categories a terminal does not simply show: controls (C0, DEL, C1),
# format characters (bidi controls, zero-width characters), separators.
UNSHOWABLE = {"Cc", "Cf", "Zl", "Zp"}


class HostileNamesTest(InfoTest):
    """Names from untrusted packages and index files reach the terminal only
    as printable text, and every JSON document holds them as they are."""

    # (ZIP item name, as the text output shows it)
    NAMES = [
        (HOSTILE, HOSTILE_SHOWN),
        ("evil\u202egnp.exe", '"evil\\u202egnp.exe"'),
        ("c1\u0085\u009b[2J\u200b", '"c1\\u0085\\u009b[2J\\u200b"'),
        ('say "hi"\tdel\x7f', '"say \\"hi\\"\\tdel\\x7f"'),
        ("plain name \u00e9.png", "plain name \u00e9.png"),
    ]

    def assertShowable(self, out):
        text = out.decode("utf-8")  # strict: a lone surrogate must come out escaped
        self.assertEqual([c for c in text if c != "\n" and unicodedata.category(c) in UNSHOWABLE], [])

    def hostile_package(self, name="h.zip", extra=()):
        self.write(name, make_zip([(n, b"x", 0x20) for n, _ in self.NAMES] + list(extra)))
        return name

    def test_items_text(self):
        self.hostile_package()
        code, out, err = self.info("items", "h.zip")
        self.assertEqual((code, err), (0, b""))
        self.assertShowable(out)
        self.assertEqual([line for line in out.split(b"\n") if line.startswith(b"#")],
                         [b"#%d %s" % (i, shown.encode()) for i, (_, shown) in enumerate(self.NAMES)])
        self.assertEqual(out.count(b"\n"), 1 + 7 * len(self.NAMES))

    def test_items_of_an_item_table(self):
        # Table names are single bytes; 0x81 is no Windows-1252 character.
        self.write("t.pkg", item_table([b"a\x1b[2Jb;1;2", b"c\x81d;3;4"]))
        code, out, _ = self.info("items", "t.pkg")
        self.assertEqual(code, 0)
        self.assertShowable(out)
        names = [line[25:] for line in out.split(b"\n")[2:-1]]
        self.assertEqual(names, [b'"a\\e[2Jb"', b'"c\\u0081d"'])
        self.assertEqual([i["name"] for i in self.info_json("items", "t.pkg")["items"]], ["a\x1b[2Jb", "c\x81d"])

    def test_index_text_of_a_made_index(self):
        self.hostile_package()
        self.make_index("h.zip")
        code, out, _ = self.info("index", "h.tvh")
        self.assertEqual(code, 0)
        self.assertShowable(out)
        # Names are stored lower-cased; every escape is lower-case already.
        self.assertEqual([line[47:] for line in out.split(b"\n")[1:-2]],
                         [zipmodel.ascii_lower(shown).encode() for _, shown in self.NAMES])
        self.assertTrue(out.endswith(b"\n%d records\n" % len(self.NAMES)))

    def test_index_text_of_names_no_package_holds(self):
        records = [("\udce9lone\ud800", '"\\udce9lone\\ud800"'), ("bom\ufeff\u2028", '"bom\\ufeff\\u2028"'),
                   ("tag\U000e0041", '"tag\\U000e0041"'), ("back\\slash", "back\\slash"), ("", '""'),
                   ("\x00after nul", '""'), ("\ufdd0", "\ufdd0"), ('"quoted"', '"\\"quoted\\""'),
                   ('in "quotes"', 'in "quotes"')]
        self.write("n.tvh", zipmodel.write_index([(name, i, 0, 0) for i, (name, _) in enumerate(records)]))
        code, out, _ = self.info("index", "n.tvh")
        self.assertEqual(code, 0)
        self.assertShowable(out)
        self.assertEqual([line[47:].decode() for line in out.split(b"\n")[1:-2]], [shown for _, shown in records])
        doc = self.info_json("index", "n.tvh")
        self.assertEqual([r["name"] for r in doc["records"]], [name.split("\x00")[0] for name, _ in records])

    def test_verify_text_lists_escaped_names(self):
        self.hostile_package()
        self.make_index("h.zip")
        # One hostile item gone, one new: every other item's central header moves.
        self.write("h.zip", make_zip([(n, b"x", 0x20) for n, _ in self.NAMES[1:]] + [("new\x1b[K\r.txt", b"n", 0x20)]))
        code, out, _ = self.info("verify", "h.zip")
        self.assertEqual(code, 1)
        self.assertShowable(out)
        lines = out.split(b"\n")
        self.assertIn(b'missing  "new\\e[k\\r.txt"  index %d  size 1  central ' % (len(self.NAMES) - 1), out)
        self.assertIn(b"\nextra    %s  index 0  size 1  central " % zipmodel.ascii_lower(HOSTILE_SHOWN).encode(), out)
        changed = [line.split(b"  index file: ")[0] for line in lines if line.startswith(b"changed  ")]
        self.assertEqual(changed, [b"changed  " + zipmodel.ascii_lower(shown).encode() for _, shown in self.NAMES[1:]])
        self.assertEqual(lines[-2], b"the index differs: 1 missing, 1 extra, %d changed" % (len(self.NAMES) - 1))

        doc = self.info_json("verify", "h.zip", code=1)
        self.assertEqual([e["name"] for e in doc["missing"]], ["new\x1b[k\r.txt"])
        self.assertEqual([e["name"] for e in doc["extra"]], [zipmodel.ascii_lower(HOSTILE)])
        self.assertEqual([e["name"] for e in doc["changed"]], [zipmodel.ascii_lower(n) for n, _ in self.NAMES[1:]])
        self.assertEqual([e["index"]["name"] for e in doc["changed"]], [e["name"] for e in doc["changed"]])

    def test_every_json_document_parses_with_the_names_as_they_are(self):
        self.hostile_package()
        self.make_index("h.zip")
        names = [n for n, _ in self.NAMES]
        self.assertEqual([i["name"] for i in self.info_json("items", "h.zip")["items"]], names)
        self.assertEqual([r["name"] for r in self.info_json("index", "h.tvh")["records"]],
                         [zipmodel.ascii_lower(n) for n in names])
        self.assertTrue(self.info_json("verify", "h.zip")["agree"])

    @unittest.skipIf(ON_WINDOWS, "Windows file names cannot hold control characters")
    def test_paths_in_lines_and_messages(self):
        package = "t\x1b[2J\u202e.zip"
        self.hostile_package(package)
        code, out, err = self.info("verify", package)
        self.assertEqual((code, out), (1, b""))
        self.assertEqual(err, b'tvhinfo: no index file "t\\e[2J\\u202e.tvh"\n')
        self.make_index(package)
        code, out, _ = self.info("verify", package)
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith(b'index "t\\e[2J\\u202e.tvh": 5 entries;'))
        self.assertEqual(self.info_json("verify", package)["index"], "t\x1b[2J\u202e.tvh")
        for args, message in ((["items", "\x1b]0;x\x07.zip"], b'cannot read "\\e]0;x\\x07.zip": cannot open'),
                              (["index", "\r\n.tvh"], b'cannot open index file "\\r\\n.tvh"'),
                              (["verify", "\x9b.zip"], b'cannot read "\\u009b.zip": cannot open')):
            with self.subTest(args=args):
                code, out, err = self.info(*args)
                self.assertEqual((code, out), (9, b""))
                self.assertShowable(err)
                self.assertTrue(err.startswith(b"tvhinfo: " + message), err)
                self.assertIn(" %s" % args[1], self.info_json(*args, code=9)["error"])

    def test_paths_holding_fdd0_come_out_as_themselves(self):
        # U+FDD0 once marked lone surrogates inside the JSON writer.
        for stem in ("fdd0_\ufdd0", "fdd0_\ufdd0beef", "\ufdd0\ufdd0x"):
            with self.subTest(stem=stem):
                package = self.write(stem + ".zip", make_zip([("a", b"1", 0)]))
                doc = self.info_json("verify", package, code=1)
                self.assertEqual((doc["package"], doc["index"]), (package, stem + ".tvh"))
                self.assertEqual(doc["error"], "no index file %s.tvh" % stem)
                doc = self.info_json("index", stem + ".tvh", code=9)
                self.assertEqual((doc["file"], doc["error"]), (stem + ".tvh", "cannot open index file %s.tvh: no such file" % stem))
                doc = self.info_json("items", stem + ".pkg", code=9)
                self.assertTrue(doc["error"].startswith("cannot read %s.pkg: " % stem), doc["error"])

    @unittest.skipIf(ON_WINDOWS, "a POSIX path may hold bytes that are not UTF-8; a Windows path is UTF-16")
    def test_path_bytes_that_are_not_utf8_beside_fdd0(self):
        self.write("x.zip", make_zip([("a", b"1", 0)]))
        os.rename(self.path("x.zip"), os.path.join(self.dir.encode(), b"fdd0_\xef\xb7\x90\xe9.zip"))
        process = run([TVHINFO.encode(), b"--json", b"verify", b"fdd0_\xef\xb7\x90\xe9.zip"], cwd=self.dir)
        self.assertEqual(process.returncode, 1)
        doc = json.loads(process.stdout)
        self.assertEqual(doc["error"], "no index file fdd0_\ufdd0\udce9.tvh")
        self.assertEqual(process.stderr, b'tvhinfo: no index file "fdd0_\xef\xb7\x90\\udce9.tvh"\n')


class TerminalTest(InfoTest):
    """Names and messages as a user sees them in a terminal, which under Wine
    is a Windows console: the same text as through a pipe, non-ASCII names
    included (bytes written to a console would be read in its code page)."""

    # Characters of the Basic Multilingual Plane only: Wine's console shows
    # each half of a surrogate pair as U+FFFD in a Unix terminal, where
    # Windows' own console shows the character.
    NAMES = ["Th\u00e8me/\u00dcn\u00efcode.txt", "\u65e5\u672c\u8a9e/\u30c6\u30fc\u30de.ini",
             "na\u00efve caf\u00e9 \u0410\u0411\u0412.png"]

    def shown(self, *args):
        """Exit code and the text tvhinfo leaves on a terminal's screen."""
        code, shown = run_in_terminal(EMULATOR + [TVHINFO] + list(args), cwd=self.dir)
        return code, terminal_text(shown)

    def through_a_pipe(self, *args):
        code, out, err = self.info(*args)
        return code, (out + err).replace(b"\r", b"").decode("utf-8")

    def test_names_in_listings(self):
        self.write("p.zip", make_zip([(name, b"x", 0) for name in self.NAMES]))
        self.make_index("p.zip")
        lowered = [zipmodel.ascii_lower(name) for name in self.NAMES]
        for args, names in ((["items", "p.zip"], self.NAMES), (["index", "p.tvh"], lowered), (["verify", "p.zip"], [])):
            with self.subTest(args=args):
                code, text = self.shown(*args)
                self.assertEqual((code, text), self.through_a_pipe(*args))
                for name in names:
                    self.assertIn(name, text)

    def test_a_message_naming_an_item(self):
        self.write("p.zip", make_zip([(name, b"x", 0) for name in self.NAMES]))
        missing = "Th\u00e8me/\u00e9t\u00e9 \u65e5.txt"
        self.assertEqual(self.shown("cat", "p.zip", missing),
                         (11, "tvhinfo: cannot read %s from p.zip: no such item\n" % missing))


@unittest.skipIf(ON_WINDOWS or SANITIZED, "address-space limits (RLIMIT_AS) need a native build without "
                                         "sanitizers: they would limit Wine itself, or the sanitizers' reservations")
class MemoryTest(InfoTest):
    """Records stream: memory does not grow with their number; and running
    out of memory is a clean exit 4 in both forms."""

    def run_limited(self, args, limit, stdout=subprocess.DEVNULL):
        process = run([TVHINFO] + args, cwd=self.dir, stdout=stdout, preexec_fn=limited(limit))
        return process.returncode, process.stderr

    def test_a_million_records_in_64_mib(self):
        self.write("m.tvh", struct.pack("<IiiI", 0, 1, 2, 3) * 10**6)  # empty names
        with open(self.path("m.json"), "wb") as out:
            self.assertEqual(self.run_limited(["--json", "index", "m.tvh"], 64 * MiB, out), (0, b""))
        with open(self.path("m.json"), "rb") as f:
            head = f.read(200)
            f.seek(-80, os.SEEK_END)
            tail = f.read()
        self.assertTrue(head.startswith(b'{\n  "file": "m.tvh",\n  "records": [\n    {\n      "name": "",\n'), head)
        self.assertTrue(tail.endswith(b'  ],\n  "count": 1000000,\n  "damage": null,\n  "loadResult": 0\n}\n'), tail)
        self.assertEqual(self.run_limited(["index", "m.tvh"], 64 * MiB), (0, b""))

    def test_items_of_a_full_directory_in_64_mib(self):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            for i in range(65535):
                archive.writestr(zipfile.ZipInfo("dir%03d/item%05d.png" % (i // 100, i), date_time=DATE), b"")
        self.write("many.zip", buffer.getvalue())
        for args in (["items", "many.zip"], ["--json", "items", "many.zip"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_limited(args, 64 * MiB), (0, b""))

    def test_out_of_memory_is_exit_4_in_both_forms(self):
        # One record whose name the file holds in full: 512 MiB, sparse.
        with open(self.path("huge.tvh"), "wb") as f:
            f.write(struct.pack("<I", 512 * MiB))
            f.truncate(4 + 512 * MiB + 12)
        self.write("huge.zip", make_zip([("a", b"1", 0)]))
        for args in (["index", "huge.tvh"], ["verify", "huge.zip"]):
            for form in ([], ["--json"]):
                with self.subTest(args=form + args):
                    self.assertEqual(self.run_limited(form + args, 256 * MiB), (4, b"tvhinfo: out of memory\n"))


if __name__ == "__main__":
    if not TVHINFO or not TVHMAKE:
        sys.exit("TVHINFO and TVHMAKE must name the programs")
    unittest.main(verbosity=2)
