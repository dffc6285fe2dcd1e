"""Fault injection against the real tvhmake: packages that change or vanish
between runs, huge sparse files, saves that fail part-way (file-size limit,
full file system), hostile lengths under a small address-space limit, and the
peak memory of a large archive.

Environment as for test_tvhmake.py. TVH_SANITIZED set means the program is
built with sanitizers, which reserve far more address space than any small
RLIMIT_AS allows; the tests that need that limit then skip.
"""
import io
import os
import shutil
import signal
import struct
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_tvhmake as e2e  # noqa: E402
import zipmodel  # noqa: E402
from e2e_support import mount_tmpfs, run  # noqa: E402
from e2e_support import load_tests  # noqa: E402,F401 (unittest runs the shard TVH_SHARD names)

from test_tvhmake import BANNER, OK, TVHMAKE, console, create_error, make_zip, open_error  # noqa: E402

POSIX = not e2e.ON_WINDOWS
SANITIZED = bool(os.environ.get("TVH_SANITIZED"))
GiB = 1 << 30
MiB = 1 << 20
ADDRESS_LIMIT = 256 * MiB
NOBODY = 65534


def limits(address_space=None, file_size=None):
    """A preexec_fn that applies resource limits in the child only. SIGXFSZ
    keeps its default action (ending the process): the program must not let
    a write past the file-size limit happen."""
    def apply():
        import resource
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        if address_space is not None:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
        if file_size is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))
    return apply


def many_items(count, name="item%05d"):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for i in range(count):
            archive.writestr(zipfile.ZipInfo(name % i, date_time=(2020, 1, 1, 0, 0, 0)), b"")
    return buffer.getvalue()


class FaultCase(e2e.ToolTest):
    def run_limited(self, args, **limit):
        process = run([TVHMAKE] + list(args), cwd=self.dir, preexec_fn=limits(**limit))
        return process.returncode, process.stdout

    def assertLimitedRun(self, args, code, message, **limit):
        self.assertEqual(self.run_limited(args, **limit), (code, BANNER + message))

    def sparse(self, name, size, tail=b""):
        """A file of `size` bytes that takes no disk: a hole, then `tail`."""
        with open(self.path(name), "wb") as f:
            f.truncate(size - len(tail))
            f.seek(size - len(tail))
            f.write(tail)
        return name


class PackageChangesBetweenRunsTest(FaultCase):
    """The index is written by a first run; then the package changes."""

    def mutations(self):
        good = make_zip([("a.png", b"1" * 100), ("b.png", b"2" * 100)])
        end = good.rfind(b"PK\x05\x06")
        return good, {
            "deleted": None,
            "emptied": b"",
            "cut_in_half": good[: len(good) // 2],
            "end_record_cut": good[: end + 10],
            "front_cut": good[40:],  # the directory points past its own start
        }

    def test_index_present_stays_byte_identical(self):
        good, cases = self.mutations()
        for name, data in cases.items():
            with self.subTest(name):
                package = self.write(name + ".zip", good)
                self.assertRun([package], 0, OK)
                index = self.read(name + ".tvh")
                if data is None:
                    os.remove(self.path(package))
                else:
                    self.write(package, data)
                self.assertRun([package], 1, open_error(0x80004005))
                self.assertEqual(self.read(name + ".tvh"), index)
        self.assertFalse([n for n in self.listing() if ".tmp" in n])

    def test_without_index_nothing_is_written(self):
        good, cases = self.mutations()
        for name, data in cases.items():
            with self.subTest(name):
                package = self.write(name + ".zip", good)
                self.assertRun([package], 0, OK)
                os.remove(self.path(name + ".tvh"))
                if data is None:
                    os.remove(self.path(package))
                else:
                    self.write(package, data)
                self.assertRun([package], 1, open_error(0x80004005))
                self.assertNotIn(name + ".tvh", self.listing())

    def test_items_cut_off_with_directory_intact(self):
        # Local headers zeroed, central directory and end record intact: a
        # trusted index is kept as it was; without one the walk leaves the
        # unreadable items out.
        good = make_zip([("a.png", b"1" * 100), ("b.png", b"2" * 100)])
        hollow = b"\0" * good.find(b"PK\x01\x02") + good[good.find(b"PK\x01\x02"):]
        self.write("t.zip", good)
        self.assertRun(["t.zip"], 0, OK)
        index = self.read("t.tvh")
        self.write("t.zip", hollow)
        self.assertRun(["t.zip"], 0, OK)
        self.assertEqual(self.read("t.tvh"), index)
        os.remove(self.path("t.tvh"))
        self.assertRun(["t.zip"], 0, OK)
        self.assertEqual(self.read("t.tvh"), b"")


class HugeFileTest(FaultCase):
    """Packages of 3 GiB, made sparse: nothing of them is buffered whole.
    Natively they run under a small address-space limit, where an attempt to
    buffer them would show as "8007000e" instead."""

    def cases(self):
        archive = make_zip([("a", b"1")])
        return {
            # (what ends the file, tvhmake's exit code and message)
            "holes": (b"", 1, open_error(0x80004005)),
            # An archive after 3 GiB of other bytes (a large stub) is read.
            "zip_at_end": (archive, 0, OK),
            "table_at_end": (b"x;1;2|" + b"tbl;0".ljust(30, b"\0"), 1, open_error(0x80004005)),
        }

    def test_three_gib(self):
        for name, (tail, code, message) in self.cases().items():
            with self.subTest(name):
                package = self.sparse(name + ".zip", 3 * GiB, tail)
                if SANITIZED or not POSIX:
                    self.assertRun([package], code, message)
                else:
                    self.assertLimitedRun([package], code, message, address_space=ADDRESS_LIMIT)
                self.assertEqual(name + ".tvh" in self.listing(), code == 0)
        self.assertEqual(zipmodel.read_index(self.read("zip_at_end.tvh")),
                         zipmodel.expected_index(make_zip([("a", b"1")])))

    @unittest.skipUnless(POSIX, "resource limits are POSIX")
    @unittest.skipIf(SANITIZED, "sanitizers need more address space than the limit")
    def test_table_as_large_as_the_file_runs_out_of_memory_cleanly(self):
        # A 1 GiB table is a legal request, bounded by the file's size; under
        # the limit it cannot be had.
        package = self.sparse("big.pkg", GiB, b"tbl;0".ljust(30, b"\0"))
        self.assertLimitedRun([package], 1, open_error(0x8007000E), address_space=ADDRESS_LIMIT)


@unittest.skipUnless(POSIX, "resource limits are POSIX")
@unittest.skipIf(SANITIZED, "sanitizers need more address space than the limit")
class HostileLengthTest(FaultCase):
    """Lengths that ask for far more than the file holds, run under a 256 MiB
    address-space limit. Nothing is allocated for them: a name longer than
    the rest of the index file is a record cut short (the load succeeds and
    the archive is not walked), where an attempt to allocate would fail the
    load and make the program walk the archive."""

    def test_index_name_lengths(self):
        before = zipmodel.write_index([("kept", 1, 2, 3)])
        for name_bytes in [0x10000000, 0x40000000, 0x7FFFFFFD]:
            with self.subTest(hex(name_bytes)):
                self.write("h.zip", make_zip([("walked", b"1")]))
                self.write("h.tvh", before + struct.pack("<I", name_bytes) + b"abcd" * 8)
                self.assertLimitedRun(["h.zip"], 0, OK, address_space=ADDRESS_LIMIT)
                self.assertEqual(zipmodel.read_index(self.read("h.tvh")), [("kept", 1, 2, 3)])

    def test_table_offsets(self):
        cases = {
            "beyond": (b"tbl;2147483647", 0x8007000E),
            "far_beyond": (b"tbl;99999999999999", 0x8007000E),
            "negative": (b"tbl;-2147483648", 0x80004005),
        }
        for name, (trailer, code) in cases.items():
            with self.subTest(name):
                self.write(name + ".pkg", b"x" * 100 + trailer.ljust(30, b"\0"))
                self.assertLimitedRun([name + ".pkg"], 1, open_error(code), address_space=ADDRESS_LIMIT)

    def test_end_record_claiming_every_item(self):
        # 65,535 items announced by a 22-byte file.
        self.write("claim.zip", b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 0xFFFF, 0xFFFF, 0, 0, 0))
        self.assertLimitedRun(["claim.zip"], 0, OK, address_space=ADDRESS_LIMIT)
        self.assertEqual(self.read("claim.tvh"), b"")


@unittest.skipUnless(POSIX, "file-size limits are POSIX")
class SaveFailsPartWayTest(FaultCase):
    """The save stops at a file-size limit: the previous index (or its
    absence) survives exactly and no temporary file is left."""

    def test_file_size_limits(self):
        package = many_items(2000)
        size = len(zipmodel.write_index(zipmodel.expected_index(package)))
        old = zipmodel.write_index([("old", 1, 2, 3)]) + b"\xff\xff\xff\xff"  # unreadable: the walk runs
        for limit in [0, 1, 15, 4096, size - 1]:
            for previous in [old, None]:
                with self.subTest(limit=limit, previous=previous is not None):
                    self.write("p.zip", package)
                    if previous is None:
                        if os.path.exists(self.path("p.tvh")):
                            os.remove(self.path("p.tvh"))
                    else:
                        self.write("p.tvh", previous)
                    self.assertLimitedRun(["p.zip"], 1, create_error(0x80004005), file_size=limit)
                    expected = ["p.tvh", "p.zip"] if previous is not None else ["p.zip"]
                    self.assertEqual(self.listing(), expected)
                    if previous is not None:
                        self.assertEqual(self.read("p.tvh"), previous)
        # A limit the index just fits under.
        self.assertLimitedRun(["p.zip"], 0, OK, file_size=size)
        self.assertIndexMatchesModel("p.zip", "p.tvh")


@unittest.skipUnless(POSIX, "mounting a file system is POSIX")
class FullFileSystemTest(FaultCase):
    """A small RAM file system, filled up: the save fails with the old index
    intact; once space is freed the same run succeeds. Needs the right to
    mount (root)."""

    def setUp(self):
        super().setUp()
        self.mount = os.path.join(self.dir, "fs")
        os.mkdir(self.mount)
        mount_tmpfs(self, self.mount)

    def fill(self, name):
        with open(os.path.join(self.mount, name), "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 4096)
            except OSError:
                pass

    def test_full_disk(self):
        self.write("fs/p.zip", many_items(1000))
        old = zipmodel.write_index([("old", 1, 2, 3)]) + b"\xff\xff\xff\xff"
        self.write("fs/p.tvh", old)
        self.fill("filler")
        self.assertRun(["fs/p.zip"], 1, create_error(0x80004005))
        self.assertEqual(self.read("fs/p.tvh"), old)
        self.assertEqual(sorted(os.listdir(self.mount)), ["filler", "p.tvh", "p.zip"])
        os.remove(os.path.join(self.mount, "filler"))
        self.assertRun(["fs/p.zip"], 0, OK)
        # The record read before the unreadable one stays; the walk adds the rest.
        self.assertEqual(zipmodel.read_index(self.read("fs/p.tvh")),
                         [("old", 1, 2, 3)] + zipmodel.expected_index(self.read("fs/p.zip")))


class IndexPathIsADirectoryTest(FaultCase):
    def test_item_table_save_into_a_directory(self):
        self.write("lib.pkg", e2e.item_table([b"a;1;2"]))
        os.mkdir(self.path("lib.tvh"))
        self.write("lib.tvh/keep", b"x")
        self.assertRun(["lib.pkg"], 1, create_error(0x80004005))
        self.assertEqual(self.read("lib.tvh/keep"), b"x")
        self.assertEqual(self.listing(), ["lib.pkg", "lib.tvh"])


@unittest.skipUnless(POSIX, "permission bits are POSIX")
class ReadOnlyDirectoryTest(FaultCase):
    """Runs as an ordinary user: as root, as the user nobody (setpriv), since
    root may write any directory."""

    def test_read_only_directory(self):
        command = [TVHMAKE, "ro/p.zip"]
        if os.geteuid() == 0:
            if not shutil.which("setpriv"):
                self.skipTest("root ignores permission bits, and setpriv is missing")
            command = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + command
            os.chmod(self.dir, 0o755)
        os.mkdir(self.path("ro"))
        self.write("ro/p.zip", make_zip([("a", b"1")]))
        self.write("ro/p.tvh", b"\xff\xff\xff\xff")
        os.chmod(self.path("ro"), 0o555)
        self.addCleanup(os.chmod, self.path("ro"), 0o755)
        process = run(command, cwd=self.dir)
        self.assertEqual((process.returncode, process.stdout), (1, BANNER + create_error(1)))
        self.assertEqual(self.read("ro/p.tvh"), b"\xff\xff\xff\xff")
        self.assertEqual(sorted(os.listdir(self.path("ro"))), ["p.tvh", "p.zip"])


@unittest.skipUnless(POSIX and os.path.exists("/usr/bin/time"), "needs /usr/bin/time -v")
@unittest.skipIf(SANITIZED, "sanitizers change the memory profile")
class PeakMemoryTest(FaultCase):
    """Peak resident memory of a 65,535-item archive, walked and then loaded
    from its index; reported on stderr."""

    LIMIT_KIB = 32 * 1024

    def peak_kib(self, package):
        process = run(["/usr/bin/time", "-v", TVHMAKE, package], cwd=self.dir)
        self.assertEqual(process.stdout, console(BANNER + OK))
        for line in process.stderr.decode(errors="replace").splitlines():
            if "Maximum resident set size" in line:
                return int(line.split(":")[1])
        self.fail("no peak memory in /usr/bin/time output")

    def test_65535_items(self):
        self.write("many.zip", many_items(65535, "Themes/Default/Item%05d.png"))
        walked = self.peak_kib("many.zip")
        loaded = self.peak_kib("many.zip")
        sys.stderr.write("\npeak memory, 65,535 items: walk %d KiB, index load %d KiB\n" % (walked, loaded))
        self.assertLess(walked, self.LIMIT_KIB)
        self.assertLess(loaded, self.LIMIT_KIB)


if __name__ == "__main__":
    if not TVHMAKE:
        sys.exit("TVHMAKE must name the tvhmake program")
    unittest.main(verbosity=2)
