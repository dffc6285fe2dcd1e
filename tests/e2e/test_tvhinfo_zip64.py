"""End-to-end tests of tvhinfo on Zip64 archives: 70,000 items from
zipfile, forced Zip64, hand-made records at the edges, and an item larger
than an index holds; 64-bit sizes in ls -l and --json; test, cat, extract
and verify.

Environment: as test_tvhinfo.py.
"""
import os
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zip64cases  # noqa: E402
from e2e_support import tvhinfo_args  # noqa: E402
from e2e_support import load_tests  # noqa: E402,F401 (unittest runs the shard TVH_SHARD names)
from test_tvhinfo import TVHINFO, InfoTest  # noqa: E402

SMALL = [("Theme.ini", b"[theme]\n"), ("a/B.png", b"png" * 100), ("c.txt", b"")]


class Zip64Test(InfoTest):
    def tvhinfo(self, *args):
        return self.info(*tvhinfo_args(args))

    def test_70000_items(self):
        data = zip64cases.zipfile_many(70000)
        self.write("many.zip", data)
        with zipfile.ZipFile(self.path("many.zip")) as archive:
            names = [info.filename for info in archive.infolist()]
        code, out, err = self.tvhinfo("ls", "-1", "many.zip")
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out.decode("utf-8").splitlines(), names)
        self.assertEqual(self.tvhinfo("test", "many.zip"), (0, b"many.zip: 70000 items, all good\n", b""))
        self.assertEqual(self.info_json("ls", "many.zip")["count"], 70000)
        # Through an index of 70,000 records, and by walking.
        last = names[-1]
        with zipfile.ZipFile(self.path("many.zip")) as archive:
            expected = archive.read(last)
        self.assertEqual(self.tvhinfo("cat", "many.zip", last), (0, expected, b""))
        self.make_index("many.zip")
        self.assertEqual(self.tvhinfo("cat", "many.zip", last), (0, expected, b""))
        code, out, _ = self.tvhinfo("verify", "many.zip")
        self.assertEqual(code, 0)
        self.assertIn(b"index many.tvh: 70000 entries; zip package: 70000 items, 70000 entries\n", out)

    def test_forced_zip64_extracts_as_zipfile_reads(self):
        self.write("forced.zip", zip64cases.zipfile_forced(SMALL))
        os.mkdir(self.path("out"))
        code, _, err = self.run_program(TVHINFO, *tvhinfo_args(["extract", "-q", "forced.zip", "-d", "out"]))
        self.assertEqual((code, err), (0, b""))
        for name, data in SMALL:
            self.assertEqual(self.read(os.path.join("out", *name.split("/"))), data)

    def test_records_at_the_edges(self):
        small = zip64cases.zipfile_stored(SMALL)
        for name, (data, expect) in zip64cases.edge_cases(small).items():
            with self.subTest(name):
                package = name + ".zip"
                self.write(package, data)
                code, out, err = self.tvhinfo("test", package)
                if expect.result != "OK":
                    self.assertEqual((code, out), (9, b""))
                    self.assertTrue(err.startswith(b"tvhinfo: cannot read %s: %s (at byte " % (
                        package.encode(), expect.detail.encode())), err)
                    continue
                damaged = len(SMALL) - expect.count if name == "field-cut-short" else 0
                if damaged:
                    self.assertEqual(code, 2)
                    self.assertIn(b"damaged: its central header marks a size or offset as held in a Zip64 field "
                                  b"that lacks it\n", out)
                else:
                    self.assertEqual((code, err), (0, b""))
                    self.assertEqual(out, b"%s: %d items, all good\n" % (package.encode(), expect.count))

    def test_an_item_larger_than_an_index_holds(self):
        self.write("big.zip", zip64cases.over_2_gib(SMALL))
        items = self.info_json("ls", "-l", "big.zip")["items"]
        self.assertEqual([(i["name"], i["size"]) for i in items], [("Theme.ini", 8), ("a/B.png", 300),
                                                                   ("c.txt", 3 << 30)])
        code, out, _ = self.tvhinfo("ls", "-l", "big.zip")
        self.assertEqual(code, 0)
        self.assertIn(b"3221225472", out)
        # Its headers say 3 GiB; the file holds none of it.
        code, out, _ = self.tvhinfo("test", "big.zip")
        self.assertEqual(code, 2)
        self.assertIn(b"big.zip: c.txt: damaged", out)
        self.assertEqual(self.tvhinfo("cat", "big.zip", "Theme.ini"), (0, b"[theme]\n", b""))
        code, out, err = self.tvhinfo("verify", "big.zip")
        self.assertEqual(code, 1)
        self.assertIn(b"an index cannot hold this package: its item c.txt is larger than 2 GiB - 1 bytes\n",
                      out + err)
        self.assertEqual(self.info_json("verify", "big.zip", code=1)["unfit"],
                         "an index cannot hold this package: its item c.txt is larger than 2 GiB - 1 bytes")


if __name__ == "__main__":
    if not TVHINFO:
        sys.exit("TVHINFO and TVHMAKE must name the programs")
    unittest.main(verbosity=2)
