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
import struct
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zipmodel  # noqa: E402
from e2e_support import EMULATOR, ON_WINDOWS, Workdir, item_table, run  # noqa: E402

TVHINFO = os.environ.get("TVHINFO", "")
TVHMAKE = os.environ.get("TVHMAKE", "")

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


class InfoTest(Workdir):
    """Runs tvhinfo (and tvhmake to make indexes) in a scratch directory."""

    def snapshot(self):
        return {name: self.read(name) for name in sorted(os.listdir(self.dir))}

    def run_program(self, program, *args):
        process = run(EMULATOR + [program] + list(args), cwd=self.dir)
        out = process.stdout.replace(b"\r\n", b"\n") if ON_WINDOWS else process.stdout
        return process.returncode, out, process.stderr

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
    def test_usage_errors_go_to_stderr_with_exit_2(self):
        for args in ([], ["show", "x"], ["index"], ["items", "a", "b"], ["verify", "--nope", "a"]):
            with self.subTest(args=args):
                code, out, err = self.info(*args)
                self.assertEqual((code, out), (2, b""))
                self.assertTrue(err.strip())

    def test_help_and_version(self):
        code, out, _ = self.info("--help")
        self.assertEqual(code, 0)
        for command in (b"index", b"items", b"verify", b"--json"):
            self.assertIn(command, out)
        self.assertEqual(self.info("--version")[:2], (0, b"tvhinfo 1.0.0\n"))

    def test_json_flag_before_or_after_the_command(self):
        self.write("a.tvh", zipmodel.write_index([("x", 0, 1, 2)]))
        self.assertEqual(self.info("--json", "index", "a.tvh"), self.info("index", "a.tvh", "--json"))

    def test_path_that_looks_like_a_windows_option(self):
        code, _, err = self.info("items", "/nonexistent-dir/blue.zip")
        self.assertEqual(code, 2)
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
                doc = self.info_json("index", "d.tvh", code=1)
                self.assertEqual(doc["count"], count)
                self.assertEqual((doc["damage"]["reason"], doc["damage"]["offset"]), (reason, offset))
                self.assertEqual(doc["loadResult"], load)
                code, out, _ = self.info("index", "d.tvh")
                self.assertEqual(code, 1)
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
        self.assertEqual((code, out), (2, b""))
        self.assertIn(b"none.tvh", err)
        self.assertEqual(self.info_json("index", "none.tvh", code=2)["file"], "none.tvh")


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
        data = bytearray(make_zip([("a", b"1", 0), ("b", b"2", 0)]))
        second_local = data.find(b"PK\x03\x04", 1)
        data[second_local + 14] ^= 0xFF  # the local CRC no longer matches
        self.write("bad.zip", bytes(data))
        doc = self.info_json("items", "bad.zip")
        self.assertEqual(doc["items"][1], {"position": 1, "result": 0x700,
                                           "message": "Zipfile is corrupt or not a zipfile"})
        self.assertEqual(doc["items"][0]["name"], "a")
        out = self.info("items", "bad.zip")[1]
        self.assertIn(b"\n#1 failed: 0x00000700 Zipfile is corrupt or not a zipfile\n", out)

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
        for name in ("junk.zip", "missing.zip"):
            with self.subTest(name=name):
                code, out, err = self.info("items", name)
                self.assertEqual((code, out), (2, b""))
                self.assertIn(b"cannot read", err)
                self.assertIn("error", self.info_json("items", name, code=2))

    @unittest.skipIf(ON_WINDOWS, "path bytes are POSIX")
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
        self.assertEqual((doc["agree"], doc["missing"], doc["extra"], doc["changed"]), (True, [], [], []))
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

    def test_item_table_package_wants_an_empty_index(self):
        self.write("t.pkg", item_table([b"a;1;2"]))
        self.make_index("t.pkg")
        self.assertEqual(self.read("t.tvh"), b"")
        self.assertEqual(self.info_json("verify", "t.pkg")["kind"], "item-table")
        self.write("t.tvh", zipmodel.write_index([("a", 0, 1, 2)]))
        self.assertEqual([e["name"] for e in self.info_json("verify", "t.pkg", code=1)["extra"]], ["a"])

    def test_unreadable_package(self):
        self.write("junk.zip", b"junk")
        self.write("junk.tvh", b"")
        code, out, err = self.info("verify", "junk.zip")
        self.assertEqual((code, out), (2, b""))
        self.assertIn(b"cannot read", err)
        self.assertEqual(self.info("verify", "gone.zip")[0], 2)


if __name__ == "__main__":
    if not TVHINFO or not TVHMAKE:
        sys.exit("TVHINFO and TVHMAKE must name the programs")
    unittest.main(verbosity=2)
