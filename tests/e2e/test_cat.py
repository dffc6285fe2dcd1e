"""End-to-end tests of `tvhinfo cat PACKAGE NAME`: the bytes of each item of
archives from real writers, compared byte for byte with Python's zipfile;
stale indexes made the way users make them; every result's exit code and
message; and that nothing but the item is written, no file included.

Environment: TVHINFO and TVHMAKE are the programs; TVH_EMULATOR (optional) a
command that runs them (wine for the Windows build). Standard output is
compared raw: cat writes bytes, not text, on every platform.
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import splitviews  # noqa: E402
import zipmodel  # noqa: E402
from e2e_support import EMULATOR, ON_WINDOWS, Workdir, run  # noqa: E402
from e2e_support import load_tests  # noqa: E402,F401 (unittest runs the shard TVH_SHARD names)

TVHINFO = os.environ.get("TVHINFO", "")
TVHMAKE = os.environ.get("TVHMAKE", "")
DATE = (2021, 6, 1, 8, 0, 0)
# Items larger than this are written out as they are decoded.
LARGEST_HELD = 16 << 20


def raw_name(info):
    """The bytes an archive stores for a name, as zipfile decoded them."""
    return info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")


def key_of(raw):
    """The index key of an item named `raw`, as the walk makes it."""
    return zipmodel.ascii_lower(zipmodel.clean_name(zipmodel.convert_name(raw))).split("\0")[0]


def central_headers(data):
    """(name bytes, central header offset, method) of every item."""
    end = zipmodel.find_end_record(data)
    (_, _, _, count, _, cd_size, cd_offset, _) = struct.unpack_from("<4sHHHHIIH", data, end)
    prepended = end - cd_offset - cd_size
    out = []
    offset = cd_offset
    for _ in range(count):
        at = offset + prepended
        method = struct.unpack_from("<H", data, at + 10)[0]
        nlen, xlen, clen = struct.unpack_from("<HHH", data, at + 28)
        out.append((data[at + 46: at + 46 + nlen], offset, method))
        offset += 46 + nlen + xlen + clen
    return out


def theme_tree():
    """Files of a theme, with line ends and bytes that text mode would change."""
    noise = bytes((i * 7919 + (i >> 5)) & 0xFF for i in range(40000))
    return [
        ("Theme/Theme.ini", b"[Theme]\r\nName=Blue\nLines=\r\r\n\n"),
        ("Theme/Images/Back.PNG", b"\x89PNG\r\n\x1a\n" + noise),
        ("Theme/Sounds/Click.WAV", b"RIFF" + bytes(range(256)) * 300),
        ("Theme/Fonts/Title.ttf", noise[:7] * 3000),
        ("Theme/empty.dat", b""),
        ("Theme/Text/Th\u00e8me \u00dcnicode.txt", "Gr\u00fc\u00dfe\n".encode() * 50),
    ]


class CatTest(Workdir):
    def setUp(self):
        super().setUp()
        if not TVHINFO:
            self.skipTest("TVHINFO is not set")

    def cat(self, package, name, *extra, strace=None):
        """Runs tvhinfo cat (under `strace`, a command, if given); checks that
        it changed no file."""
        before = self.snapshot()
        command = EMULATOR + [TVHINFO, "cat", package, name] + list(extra)
        if strace is None:
            process = run(command, cwd=self.dir)
        else:
            # LeakSanitizer cannot run under a tracer; the rest of a sanitized build can.
            env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
            process = run(strace + command, cwd=self.dir, env=env)
        self.assertEqual(self.snapshot(), before, "tvhinfo cat changed the directory")
        return process.returncode, process.stdout, process.stderr

    def make_index(self, package):
        run(EMULATOR + [TVHMAKE, package], cwd=self.dir, stdout=subprocess.DEVNULL, check=True)

    def write_tree(self, files):
        for name, data in files:
            os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
            self.write(name, data)

    def assert_fails(self, result, code, message):
        status, out, err = result
        self.assertEqual((status, out), (code, b""), err)
        self.assertEqual(err.count(b"\n"), 1, err)
        self.assertTrue(err.startswith(b"tvhinfo: "), err)
        self.assertIn(message, err)

    def assert_every_item_as_zipfile_reads_it(self, package, with_index):
        """Each item, asked for by its name as stored and in lower case, gives
        exactly the bytes zipfile reads."""
        index = package.rsplit(".", 1)[0] + ".tvh"
        if with_index and not os.path.exists(self.path(index)):
            self.make_index(package)
        if not with_index and os.path.exists(self.path(index)):
            os.remove(self.path(index))
        with zipfile.ZipFile(self.path(package)) as archive:
            items = [(raw_name(info), archive.read(info)) for info in archive.infolist()]
        self.assertTrue(items)
        for name, data in items:
            asked = [name] if name == name.lower() else [name, name.lower()]
            for given in asked:
                with self.subTest(package=package, index=with_index, name=given):
                    status, out, err = self.cat(package, given)
                    self.assertEqual((status, err), (0, b""))
                    self.assertTrue(out == data, "%d bytes instead of %d" % (len(out), len(data)))


class RealWritersTest(CatTest):
    """Archives made by real writers, stored and deflated."""

    def check_both_ways(self, package):
        self.assert_every_item_as_zipfile_reads_it(package, with_index=False)
        self.assert_every_item_as_zipfile_reads_it(package, with_index=True)

    def test_info_zip(self):
        zip_tool = self.tool("zip")
        self.write_tree(theme_tree())
        self.sh(zip_tool, "-r", "deflated.zip", "Theme")
        self.sh(zip_tool, "-r", "-0", "stored.zip", "Theme")
        for package in ("deflated.zip", "stored.zip"):
            self.check_both_ways(package)

    def test_7z(self):
        seven = self.tool("7z")
        self.write_tree(theme_tree())
        self.sh(seven, "a", "-tzip", "deflated.zip", "Theme")
        self.sh(seven, "a", "-tzip", "-mx0", "stored.zip", "Theme")
        for package in ("deflated.zip", "stored.zip"):
            self.check_both_ways(package)

    def test_bsdtar_with_data_descriptors(self):
        bsdtar = self.tool("bsdtar")
        self.write_tree(theme_tree())
        self.sh(bsdtar, "--format", "zip", "-cf", "deflated.zip", "Theme")
        self.sh(bsdtar, "--format", "zip", "--options", "zip:compression=store", "-cf", "stored.zip", "Theme")
        for package in ("deflated.zip", "stored.zip"):
            self.check_both_ways(package)

    def test_python_zipfile(self):
        for compression, package in ((zipfile.ZIP_DEFLATED, "deflated.zip"), (zipfile.ZIP_STORED, "stored.zip")):
            with zipfile.ZipFile(self.path(package), "w", compression) as archive:
                for name, data in theme_tree():
                    archive.writestr(zipfile.ZipInfo(name, date_time=DATE), data, compress_type=compression)
                archive.writestr(zipfile.ZipInfo("Theme/Dir/", date_time=DATE), b"")
            self.check_both_ways(package)

    def test_info_zip_from_standard_input(self):
        # zip writes an item it reads from standard input with local sizes of
        # 0xFFFFFFFF and the real ones in a Zip64 block; the central header
        # holds the plain sizes.
        zip_tool = self.tool("zip")
        data = b"from standard input\n" * 300
        for package, options in (("piped.zip", []), ("piped-stored.zip", ["-0"])):
            run([zip_tool, "-q"] + options + [package, "-"], cwd=self.dir, input=data, check=True)
            with zipfile.ZipFile(self.path(package)) as archive:
                self.assertEqual(archive.read("-"), data)
            self.check_both_ways(package)
            index = zipmodel.read_index(self.read(package.replace(".zip", ".tvh")))
            self.assertEqual([record[0] for record in index], ["-"])

    def test_bytes_ahead_of_the_archive(self):
        zip_tool = self.tool("zip")
        self.write_tree(theme_tree())
        self.sh(zip_tool, "-r", "plain.zip", "Theme")
        stub = b"MZ" + b"\x90" * 3000
        self.write("raw.exe.zip", stub + self.read("plain.zip"))  # offsets as the archive had them
        self.write("adjusted.zip", stub + self.read("plain.zip"))
        self.sh(zip_tool, "-A", "adjusted.zip")  # offsets counted from the start of the file
        for package in ("raw.exe.zip", "adjusted.zip"):
            self.check_both_ways(package)

    def test_large_items_whole_and_streamed(self):
        zip_tool = self.tool("zip")
        big = bytes(range(251)) * (LARGEST_HELD // 251 + 4000)  # beyond what cat holds
        medium = os.urandom(3 << 20)
        self.write_tree([("Big/stream.bin", big), ("Big/random.bin", medium), ("Big/zeros.bin", bytes(20 << 20))])
        self.sh(zip_tool, "-r", "deflated.zip", "Big")
        self.sh(zip_tool, "-r", "-0", "stored.zip", "Big")
        for package in ("deflated.zip", "stored.zip"):
            self.assert_every_item_as_zipfile_reads_it(package, with_index=True)


class StaleIndexTest(CatTest):
    """An index made, then the theme changed as users change themes: every
    read gives the item's bytes as the archive now holds them, or says the
    index is stale; never the bytes of another item."""

    def assert_right_bytes_or_stale(self, package, index_records):
        now = {}
        try:
            with zipfile.ZipFile(self.path(package)) as archive:
                for info in archive.infolist():
                    now[key_of(raw_name(info))] = archive.read(info)
        except zipfile.BadZipFile:
            pass  # a damaged directory: no item may read
        stale = 0
        for name, _, _, _ in index_records:
            with self.subTest(name=name):
                status, out, err = self.cat(package, name.encode("utf-8"))
                if status == 0:
                    self.assertIn(name, now)
                    self.assertTrue(out == now[name], "other bytes for " + name)
                else:
                    stale += 1
                    self.assert_fails((status, out, err), 1, b"stale")
                    self.assertIn(b"delete theme.tvh", err)
        return stale

    def test_changes_made_with_zip_and_by_rewriting(self):
        zip_tool = self.tool("zip")
        tree = theme_tree()
        self.write_tree(tree)
        self.sh(zip_tool, "-r", "original.zip", "Theme")
        original = self.read("original.zip")

        def update(name, data):
            # zip -u takes a file only when it is newer than the archive's item.
            self.write(name, data)
            later = os.path.getmtime(self.path(name)) + 120
            os.utime(self.path(name), (later, later))
            self.sh(zip_tool, "-u", "theme.zip", name)

        changes = {
            "zip -u, one item longer": lambda: update("Theme/Theme.ini", b"[Theme]\nName=Red and longer\n"),
            "zip -u, same size other bytes": lambda: update(
                "Theme/Sounds/Click.WAV", bytes(b ^ 0x5A for b in self.read("Theme/Sounds/Click.WAV"))),
            "zip -d, one item gone": lambda: self.sh(zip_tool, "-d", "theme.zip", "Theme/Images/Back.PNG"),
            "zip, one item added": lambda: (self.write("Theme/New.txt", b"new item\n"),
                                            self.sh(zip_tool, "theme.zip", "Theme/New.txt")),
            "rewritten in reverse order": lambda: self.rewrite_reversed("theme.zip"),
            # The index's offsets still inside the directory, first and last
            # entries in place: only the directory's chain of headers tells.
            "a copy of the old directory in a comment, one header re-pointed": lambda: self.write(
                "theme.zip", splitviews.forged_directory_copy(self.read("theme.zip"))),
            "a name length changed in the directory": lambda: self.write(
                "theme.zip", splitviews.name_length_changed(self.read("theme.zip"), 2)),
        }
        for what, change in changes.items():
            with self.subTest(change=what):
                self.write_tree(tree)
                if os.path.exists(self.path("Theme/New.txt")):
                    os.remove(self.path("Theme/New.txt"))
                self.write("theme.zip", original)
                if os.path.exists(self.path("theme.tvh")):
                    os.remove(self.path("theme.tvh"))
                self.make_index("theme.zip")
                records = zipmodel.read_index(self.read("theme.tvh"))
                change()
                stale = self.assert_right_bytes_or_stale("theme.zip", records)
                self.assertGreater(stale, 0, "no read noticed the change")
                if what == "zip, one item added":
                    # The directory moved: the index no longer fits, which
                    # the open sees; said so, with what to do.
                    status, out, err = self.cat("theme.zip", "Theme/New.txt")
                    self.assert_fails((status, out, err), 1, b"stale")
                    self.assertIn(b"delete theme.tvh", err)

    def rewrite_reversed(self, package):
        with zipfile.ZipFile(self.path(package)) as archive:
            items = [(info, archive.read(info)) for info in archive.infolist()]
        with zipfile.ZipFile(self.path(package), "w", zipfile.ZIP_DEFLATED) as archive:
            for info, data in reversed(items):
                archive.writestr(info, data)


class ResultsTest(CatTest):
    def theme(self, compression=zipfile.ZIP_DEFLATED):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", compression) as archive:
            for name, data in theme_tree():
                archive.writestr(zipfile.ZipInfo(name, date_time=DATE), data, compress_type=compression)
        return buffer.getvalue()

    def test_the_package_cannot_be_read(self):
        self.assert_fails(self.cat("absent.zip", "x"), 9, b"cannot read absent.zip")
        self.write("text.zip", b"not an archive\n" * 10)
        self.assert_fails(self.cat("text.zip", "x"), 9, b"cannot read text.zip")
        os.mkdir(self.path("dir.zip"))
        self.assert_fails(self.cat("dir.zip", "x"), 9, b"cannot read dir.zip")

    def test_no_such_item(self):
        self.write("t.zip", self.theme())
        for with_index in (False, True):
            if with_index:
                self.make_index("t.zip")
            self.assert_fails(self.cat("t.zip", "Theme/Missing.png"), 11, b"no such item")
            self.assert_fails(self.cat("t.zip", ""), 11, b"no such item")

    def test_damaged_items(self):
        data = bytearray(self.theme(zipfile.ZIP_STORED))
        at = data.find(b"[Theme]")
        data[at] ^= 1
        self.write("t.zip", bytes(data))
        self.assert_fails(self.cat("t.zip", "Theme/Theme.ini"), 2, b"damaged")
        # The other items are unharmed.
        self.assertEqual(self.cat("t.zip", "theme/empty.dat"), (0, b"", b""))

    def test_a_large_item_damaged_at_its_end(self):
        big = bytes(range(256)) * (LARGEST_HELD // 256 + 1000)
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as archive:
            archive.writestr(zipfile.ZipInfo("big.bin", date_time=DATE), big)
        data = bytearray(buffer.getvalue())
        data[30 + len("big.bin") + len(big) - 1] ^= 0xFF  # the item's last byte
        self.write("big.zip", bytes(data))
        status, out, err = self.cat("big.zip", "big.bin")
        self.assertEqual(status, 2)
        self.assertIn(b"damaged", err)
        self.assertEqual(err.count(b"\n"), 1)
        # What went out before the failure was found is the item's.
        self.assertLess(len(out), len(big))
        self.assertTrue(out == big[: len(out)])

    def test_encrypted_items(self):
        zip_tool = self.tool("zip")
        self.write_tree(theme_tree())
        self.sh(zip_tool, "-r", "-P", "secret", "locked.zip", "Theme")
        self.assert_fails(self.cat("locked.zip", "Theme/Theme.ini"), 1, b"encrypted")

    def test_other_compression_methods(self):
        # The walk, and so the index, leaves such items out; asked for by
        # name, one is still reported for what it is, not as missing.
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            archive.writestr(zipfile.ZipInfo("B.txt", date_time=DATE), b"bzip2 data" * 10,
                             compress_type=zipfile.ZIP_BZIP2)
            archive.writestr(zipfile.ZipInfo("c.txt", date_time=DATE), b"plain")
        data = bytearray(buffer.getvalue())
        (_, offset, method), (_, plain_offset, _) = central_headers(bytes(data))
        self.assertEqual(method, 12)
        self.write("m.zip", bytes(data))
        expected = b"tvhinfo: cannot read %s from m.zip: the item's compression method is neither stored nor deflated (bzip2)\n"
        for with_index in (False, True):
            if with_index:
                self.make_index("m.zip")
            for asked in (b"B.txt", b"b.txt"):
                status, out, err = self.cat("m.zip", asked.decode())
                self.assertEqual((status, out, err.replace(b"\r\n", b"\n")), (1, b"", expected % asked))
            self.assert_fails(self.cat("m.zip", "d.txt"), 11, b"no such item")
        # An index that names the item is not the walk's, and says the same.
        self.write("m.tvh", zipmodel.write_index([("b.txt", 0, 100, offset), ("c.txt", 1, 5, plain_offset)]))
        self.assert_fails(self.cat("m.zip", "b.txt"), 1, b"neither stored nor deflated")
        # Method 99 with the encryption bit, as writers store AES: encrypted.
        data[offset + 10: offset + 12] = struct.pack("<H", 99)
        data[offset + 8] |= 1
        self.write("m.zip", bytes(data))
        os.remove(self.path("m.tvh"))
        status, out, err = self.cat("m.zip", "b.txt")
        self.assertEqual((status, out, err.replace(b"\r\n", b"\n")),
                         (1, b"", b"tvhinfo: cannot read b.txt from m.zip: the item is encrypted (aes)\n"))

    def test_a_stale_index_says_what_to_do(self):
        self.write("theme.zip", self.theme())
        self.make_index("theme.zip")
        # Bytes ahead of the archive leave its offsets as they were; an item
        # in front of the others moves every one of them.
        self.write("theme.zip", b"MZ" + b"\0" * 500 + self.read("theme.zip"))
        self.assertEqual(self.cat("theme.zip", "Theme/empty.dat"), (0, b"", b""))
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            archive.writestr(zipfile.ZipInfo("First.txt", date_time=DATE), b"first")
            for name, data in theme_tree():
                archive.writestr(zipfile.ZipInfo(name, date_time=DATE), data)
        self.write("theme.zip", buffer.getvalue())
        self.assert_fails(self.cat("theme.zip", "Theme/Theme.ini"), 1, b"the index file is stale")
        status, _, err = self.cat("theme.zip", "Theme/Theme.ini")
        self.assertIn(b"delete theme.tvh", err)

    def test_an_index_that_fails_to_load_is_passed_over(self):
        data = self.theme()
        self.write("theme.zip", data)
        offsets = {key_of(name): offset for name, offset, _ in central_headers(data)}
        # Records that no longer describe the package, then a name length too
        # large to load: nothing of the index is taken, the package is walked.
        self.write("theme.tvh", zipmodel.write_index([("theme/theme.ini", 0, 1, 0),
                                                      ("ghost.txt", 1, 5, offsets["theme/fonts/title.ttf"])])
                   + b"\xff\xff\xff\xff")
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            expected = archive.read("Theme/Theme.ini")
        self.assertEqual(self.cat("theme.zip", "Theme/Theme.ini"), (0, expected, b""))
        self.assert_fails(self.cat("theme.zip", "ghost.txt"), 11, b"no such item")

    def test_no_index_file_is_written(self):
        self.write("theme.zip", self.theme())
        self.assertEqual(self.cat("theme.zip", "Theme/empty.dat"), (0, b"", b""))
        self.assertEqual(self.listing(), ["theme.zip"])

    def test_json_does_not_apply(self):
        self.write("theme.zip", self.theme())
        status, out, err = self.cat("theme.zip", "Theme/Theme.ini", "--json")
        self.assertEqual((status, out), (10, b""))
        self.assertIn(b"--json", err)

    @unittest.skipIf(not os.path.exists("/dev/full"), "needs /dev/full")
    def test_output_that_cannot_be_written(self):
        # Under Wine too: a write to the device fails as a full disk does.
        self.write("theme.zip", self.theme())
        with open("/dev/full", "wb") as full:
            process = run(EMULATOR + [TVHINFO, "cat", "theme.zip", "Theme/Images/Back.PNG"], cwd=self.dir,
                          stdout=full)
        self.assertEqual(process.returncode, 50)
        self.assertIn(b"cannot write", process.stderr)


@unittest.skipUnless(not ON_WINDOWS and shutil.which("strace"), "injects read errors with strace")
class ReadErrorTest(CatTest):
    """A read of the package fails (EIO): exit 9 and one line saying the
    package cannot be read; nothing on standard output, or, for an item
    written out as it is decoded, its first bytes only."""

    ITEMS = {
        "Theme/Theme.ini": (b"[Theme]\r\nName=Blue\r\n" * 3, zipfile.ZIP_DEFLATED),  # read with its header
        "Theme/Text.txt": (b"a line of text that deflates well\n" * 6000, zipfile.ZIP_DEFLATED),
        "Theme/Back.png": (bytes(range(256)) * 1200, zipfile.ZIP_STORED),  # read apart from its header
    }
    # Written out in pieces of 1 MiB, one read each.
    BIG = bytes(range(251)) * (LARGEST_HELD // 251 + 100)
    PIECES = -(-len(BIG) // (1 << 20))

    def package(self, name, items):
        with zipfile.ZipFile(self.path(name), "w") as archive:
            for item, (data, compression) in items.items():
                archive.writestr(zipfile.ZipInfo(item, date_time=DATE), data, compress_type=compression)

    def strace(self, package, *options):
        # Only the reads of the package, by its path (-P): none of the
        # program's own files nor the index.
        return ["strace", "-f", "-qq", "-P", os.path.realpath(self.path(package)),
                "-e", "trace=read,pread64"] + list(options)

    def reads(self, package, name):
        """How many reads of the package an undisturbed run makes (the trace
        goes to standard error, where the run writes nothing)."""
        status, _, err = self.cat(package, name, strace=self.strace(package))
        self.assertEqual(status, 0)
        return sum(1 for line in err.splitlines() if b"read(" in line or b"pread64(" in line)

    def assert_read_fails(self, package, name, data, n):
        with self.subTest(name=name, read=n):
            status, out, err = self.cat(package, name, strace=self.strace(
                package, "-o", "/dev/null", "-e", "inject=read,pread64:error=EIO:when=%d" % n))
            self.assertEqual(status, 9, err)
            self.assertTrue(out == data[:len(out)] and len(out) < len(data), "%d bytes out" % len(out))
            if len(data) <= LARGEST_HELD:
                self.assertEqual(out, b"")
            opening = b"tvhinfo: cannot read %s: " % package.encode()
            reading = b"tvhinfo: cannot read %s from %s: the package cannot be read\n" % (name.encode(), package.encode())
            self.assertTrue(err == reading or (err.startswith(opening) and b"read" in err[len(opening):]), err)
            self.assertEqual(err.count(b"\n"), 1, err)

    def assert_every_read_failing_gives_exit_9(self):
        for name, (data, _) in self.ITEMS.items():
            reads = self.reads("theme.zip", name)
            self.assertGreaterEqual(reads, 3, name)
            for n in range(1, reads + 1):
                self.assert_read_fails("theme.zip", name, data, n)

    def test_with_an_index(self):
        self.package("theme.zip", self.ITEMS)
        self.make_index("theme.zip")
        self.assert_every_read_failing_gives_exit_9()

    def test_streamed_item_with_an_index(self):
        # The first, a middle and the last piece of the item.
        self.package("big.zip", {"Big.bin": (self.BIG, zipfile.ZIP_STORED)})
        self.make_index("big.zip")
        reads = self.reads("big.zip", "Big.bin")
        for n in (reads - self.PIECES + 1, reads - self.PIECES // 2, reads):
            self.assert_read_fails("big.zip", "Big.bin", self.BIG, n)

    def test_without_an_index(self):
        self.package("theme.zip", self.ITEMS)
        self.assert_every_read_failing_gives_exit_9()


if __name__ == "__main__":
    unittest.main()
