"""End-to-end tests of tvhinfo's command line as users of other tools meet
it: usage errors that name the unknown command or option, `--` before a file
whose name starts with '-', -V; messages that name the real cause of a
package that cannot be read (and what the file is instead, when it is an
index file given for a package or the reverse); standard output that cannot
be written, an error for every command; several packages to one command.

Environment: TVHINFO and TVHMAKE are the programs; TVH_EMULATOR (optional) a
command that runs them (wine for the Windows build).
"""
import io
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import EMULATOR, ON_WINDOWS, Workdir, item_table, run, tvhinfo_args  # noqa: E402
from e2e_support import load_tests  # noqa: E402,F401 (unittest runs the shard TVH_SHARD names)

TVHINFO = os.environ.get("TVHINFO", "")
TVHMAKE = os.environ.get("TVHMAKE", "")
COMMANDS = "index, items, verify, ls, test, extract, cat, refresh"
DATE = (2020, 5, 17, 12, 30, 4)


def theme(names=("Theme.ini", "Images/Back.png", "Readme.txt")):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for i, name in enumerate(names):
            archive.writestr(zipfile.ZipInfo(name, date_time=DATE), ("item %d\n" % i).encode() * 20)
    return buffer.getvalue()


class CliTest(Workdir):
    def setUp(self):
        super().setUp()
        if not TVHINFO:
            self.skipTest("TVHINFO is not set")

    as_user = []  # a command that runs the program as another user

    def info(self, *args, **kwargs):
        process = run(self.as_user + EMULATOR + [TVHINFO] + tvhinfo_args(args), cwd=self.dir, **kwargs)
        out = process.stdout
        if ON_WINDOWS and out:
            out = out.replace(b"\r\n", b"\n")
        return process.returncode, out, process.stderr.replace(b"\r\n", b"\n") if process.stderr else b""

    def make_index(self, package):
        run(EMULATOR + [TVHMAKE, package], cwd=self.dir, stdout=subprocess.DEVNULL, check=True)


class UsageTest(CliTest):
    def test_usage_errors_say_what_is_wrong(self):
        unknown = b"(commands: %s; tvhinfo --help describes them)\n" % COMMANDS.encode()
        cases = [
            (["bogus", "x"], b"tvhinfo: unknown command bogus " + unknown),
            ([], b"tvhinfo: no command given " + unknown),
            (["--json"], b"tvhinfo: no command given " + unknown),
            (["verify", "-dash.zip"],
             b"tvhinfo: unknown option -dash.zip (a file whose name starts with '-' goes after --: "
             b"tvhinfo verify -- -dash.zip)\n"),
            (["ls", "--lang", "t.zip"],
             b"tvhinfo: unknown option --lang (a file whose name starts with '-' goes after --: tvhinfo ls -- --lang)\n"),
            (["-x", "ls", "t.zip"], b"tvhinfo: unknown option -x\n"),
            (["items", "a.zip", "b.zip"], b"tvhinfo: items: give one file (tvhinfo items PACKAGE)\n"),
            (["index"], b"tvhinfo: index: no file given (tvhinfo index FILE.tvh)\n"),
            (["ls"], b"tvhinfo: ls: no package given (tvhinfo ls [-1] [-l] [-C] [-x NAME...] PACKAGE [NAME...])\n"),
            (["test"], b"tvhinfo: test: no package given (tvhinfo test [-j N] [-q] [-C] [-x NAME...] PACKAGE [NAME...])\n"),
            (["extract", "-d", "out"],
             b"tvhinfo: extract: no package given "
             b"(tvhinfo extract [-d DIR] [-o|-n] [-q] [-C] [-x NAME...] PACKAGE [NAME...])\n"),
            (["extract", "-o", "-n", "t.zip"],
             b"tvhinfo: extract: give -o or -n, not both "
             b"(tvhinfo extract [-d DIR] [-o|-n] [-q] [-C] [-x NAME...] PACKAGE [NAME...])\n"),
            (["extract", "-p", "-d", "out", "t.zip"],
             b"tvhinfo: extract: -p writes to standard output: -d, -o and -n do not apply to it "
             b"(tvhinfo extract [-d DIR] [-o|-n] [-q] [-C] [-x NAME...] PACKAGE [NAME...])\n"),
            (["cat"], b"tvhinfo: cat: no package given (tvhinfo cat [-C] [-x NAME...] PACKAGE [NAME...])\n"),
            (["-p"], b"tvhinfo: cat: no package given (tvhinfo cat [-C] [-x NAME...] PACKAGE [NAME...])\n"),
            (["refresh"], b"tvhinfo: refresh: no package or directory given (tvhinfo refresh [-j N] [-q] PATH...)\n"),
            (["refresh", "-j", "0", "t.zip"], b"tvhinfo: refresh: --threads: Value 0 not in range 1 to 64\n"),
            (["--json", "cat", "t.zip", "x"], b"tvhinfo: cat writes the item's bytes; --json does not apply to it\n"),
            (["--json", "extract", "-p", "t.zip"], b"tvhinfo: -p writes the items' bytes; --json does not apply to it\n"),
            (["ls", "-n", "t.zip"],
             b"tvhinfo: unknown option -n (a file whose name starts with '-' goes after --: tvhinfo ls -- -n)\n"),
        ]
        self.write("t.zip", theme())
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(self.info(*args), (10, b"", message))

    def test_version_and_help(self):
        for flag in ("-V", "--version"):
            self.assertEqual(self.info(flag), (0, b"tvhinfo 2.0.0\n", b""))
        code, out, err = self.info("--help")
        self.assertEqual((code, err), (0, b""))
        for command in COMMANDS.split(", "):
            self.assertIn(b"\n  %s " % command.encode(), out)
        code, out, _ = self.info("extract", "--help")
        self.assertEqual(code, 0)
        for option in (b"--directory", b"--overwrite", b"--never-overwrite", b"--pipe", b"--packages", b"--exclude",
                       b"--ignore-case", b"--quiet"):
            self.assertIn(option, out)
        self.assertIn(b"11 no item matches", self.info("--help")[1])

    def test_files_named_like_options_or_commands(self):
        self.write("-dash.zip", theme())
        self.write("ls", theme(["Other.txt"]))
        self.assertEqual(self.info("ls", "--", "-dash.zip"), (0, b"Theme.ini\nImages/Back.png\nReadme.txt\n", b""))
        self.assertEqual(self.info("ls", "ls"), (0, b"Other.txt\n", b""))
        self.assertEqual(self.info("--json", "ls", "--", "-dash.zip")[0], 0)
        self.assertEqual(self.info("cat", "--", "-dash.zip", "Readme.txt")[:2], (0, b"item 2\n" * 20))
        code, _, err = self.info("verify", "--", "-dash.zip")
        self.assertEqual((code, err), (1, b"tvhinfo: no index file -dash.tvh\n"))
        code, out, _ = self.info("extract", "-d", "out", "--", "-dash.zip", "Readme.txt", "-not-there")
        self.assertEqual(code, 11)
        self.assertEqual(out, b"-dash.zip: -not-there: no item matches\n-dash.zip: 1 item written to out\n")
        self.assertEqual(os.listdir(self.path("out")), ["Readme.txt"])


class CauseTest(CliTest):
    """A package that cannot be read: one line naming why, for every command
    that reads packages."""

    PACKAGE_COMMANDS = (["items"], ["ls"], ["test"], ["verify"], ["extract", "-d", "out"], ["cat", "@", "x"])

    def expect_for_every_command(self, name, why, table=b""):
        """`table`: what `items`, the command that lists item-table
        packages, adds; the others speak of ZIP archives alone."""
        for command in self.PACKAGE_COMMANDS:
            args = [name if a == "@" else a for a in command] + ([] if "@" in command else [name])
            with self.subTest(args=args):
                code, out, err = self.info(*args)
                self.assertEqual((code, out), (9, b""))
                self.assertEqual(err, b"tvhinfo: cannot read %s: %s%s\n" % (name.encode(), why,
                                                                           table if command[0] == "items" else b""))

    def test_missing_directory_and_text(self):
        self.expect_for_every_command("missing.zip", b"cannot open: no such file")
        os.mkdir(self.path("dir.zip"))
        self.expect_for_every_command(
            "dir.zip", b"cannot open: it is a directory")
        self.write("passwd", b"root:x:0:0:root:/root:/bin/bash\n" * 3)
        self.expect_for_every_command("passwd", b"not a ZIP archive: no end of central directory record",
                                      b"; nor is it an item-table package (0x80004005)")

    @unittest.skipIf(ON_WINDOWS or (os.geteuid() == 0 and not shutil.which("setpriv")),
                     "needs a user that files can be kept from")
    def test_permission_denied(self):
        self.write("locked.zip", theme())
        os.chmod(self.path("locked.zip"), 0)
        if os.geteuid() == 0:  # the superuser reads any file: run as nobody
            os.chmod(self.dir, 0o777)
            nobody = pwd.getpwnam("nobody").pw_uid
            self.as_user = ["setpriv", "--reuid=%d" % nobody, "--regid=%d" % nobody, "--clear-groups"]
        self.expect_for_every_command("locked.zip", b"cannot open: Permission denied")

    def test_a_zip_archive_cut_short(self):
        self.write("cut.zip", theme()[:-30])
        code, _, err = self.info("ls", "cut.zip")
        self.assertEqual(code, 9)
        self.assertEqual(err, b"tvhinfo: cannot read cut.zip: no end of central directory record: a ZIP archive cut "
                              b"short\n")

    def test_an_index_file_given_for_a_package(self):
        self.write("t.zip", theme())
        self.make_index("t.zip")
        for command in (["ls"], ["items"], ["test"], ["verify"], ["cat", "t.tvh", "x"]):
            with self.subTest(command=command):
                code, out, err = self.info(*(command if command[0] == "cat" else command + ["t.tvh"]))
                self.assertEqual((code, out), (9, b""))
                self.assertTrue(err.startswith(b"tvhinfo: cannot read t.tvh: not a ZIP archive: "), err)
                self.assertTrue(err.endswith(b"; it reads as an index file: tvhinfo index t.tvh lists it\n"), err)

    def test_a_package_given_for_an_index_file(self):
        self.write("t.zip", theme())
        self.write("t.pkg", item_table([b"a;1;2"]))
        cases = [
            ("t.zip", b"t.zip is a ZIP archive, not an index file; tvhinfo ls t.zip lists its items, "
                      b"tvhinfo verify t.zip compares it with its index"),
            ("t.pkg", b"t.pkg is an item-table package, not an index file; tvhinfo items t.pkg lists its items"),
        ]
        for name, message in cases:
            with self.subTest(name=name):
                self.assertEqual(self.info("index", name), (9, b"", b"tvhinfo: " + message + b"\n"))
                code, out, _ = self.info("--json", "index", name)
                self.assertEqual(code, 9)
                self.assertEqual(json.loads(out), {"file": name, "error": message.decode()})
        # An index file that is damaged from its first byte on, and no package.
        self.write("junk.tvh", b"\xff\xff\xff\x7fjunk")
        code, out, _ = self.info("index", "junk.tvh")
        self.assertEqual(code, 2)
        self.assertIn(b"\ndamaged at byte 0: ", out)


@unittest.skipIf(ON_WINDOWS, "POSIX standard streams")
class StandardOutputTest(CliTest):
    """Output that cannot be written is exit 50 (unzip's "disk full") and one
    line saying so, for every command that writes any; never a silent
    success."""

    def commands(self):
        self.write("t.zip", theme())
        self.make_index("t.zip")
        self.write("u.zip", theme(["Other.txt"]))
        return [["index", "t.tvh"], ["items", "t.zip"], ["verify", "t.zip"], ["verify", "t.zip", "u.zip"],
                ["ls", "t.zip"], ["ls", "-l", "--packages", "t.zip", "u.zip"], ["test", "t.zip"],
                ["extract", "-d", "out", "-o", "t.zip"], ["cat", "t.zip", "Readme.txt"], ["-p", "t.zip"],
                ["cat", "--packages", "t.zip", "u.zip"], ["refresh", "t.zip"],
                ["--json", "index", "t.tvh"], ["--json", "items", "t.zip"], ["--json", "verify", "t.zip"],
                ["--json", "ls", "t.zip"], ["--json", "test", "t.zip"], ["--help"], ["-V"]]

    def assert_cannot_write(self, args, result):
        code, _, err = result
        self.assertEqual(code, 50, args)
        self.assertTrue(err.endswith(b"tvhinfo: cannot write to standard output\n"), (args, err))
        self.assertEqual(err.count(b"cannot write"), 1, (args, err))

    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_a_full_device(self):
        for args in self.commands():
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                self.assert_cannot_write(args, self.info(*args, stdout=full))

    def test_a_closed_standard_output(self):
        for args in self.commands():
            with self.subTest(args=args):
                process = subprocess.run([TVHINFO] + args, cwd=self.dir, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.PIPE, timeout=60,
                                         preexec_fn=lambda: os.close(1))
                self.assert_cannot_write(args, (process.returncode, b"", process.stderr))
        # Nothing written by mistake into a file the program opened.
        self.assertEqual(self.read("t.zip"), theme())

    def test_a_broken_pipe_with_sigpipe_ignored(self):
        for args in self.commands():
            with self.subTest(args=args):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    process = subprocess.run(
                        [TVHINFO] + args, cwd=self.dir, stdout=write_end, stderr=subprocess.PIPE, timeout=60,
                        preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
                finally:
                    os.close(write_end)
                self.assert_cannot_write(args, (process.returncode, b"", process.stderr))

    def test_output_that_is_written_changes_nothing(self):
        for args in self.commands():
            with self.subTest(args=args):
                self.assertNotEqual(self.info(*args)[0], 50)


class SeveralPackagesTest(CliTest):
    """verify takes several packages: each reported under its name, the
    exit code the worst."""

    def test_text_headings_and_the_worst_exit_code(self):
        self.write("a.zip", theme())
        self.make_index("a.zip")
        self.write("b.zip", theme(["Other.txt"]))
        self.make_index("b.zip")
        self.write("b.zip", theme(["Other.txt", "New.txt"]))  # the index is now stale
        self.assertEqual(self.info("verify", "a.zip")[0], 0)
        code, out, err = self.info("verify", "a.zip", "b.zip", "gone.zip", "a.zip")
        self.assertEqual(code, 9)
        self.assertEqual(err, b"tvhinfo: cannot read gone.zip: cannot open: no such file\n")
        blocks = out.split(b"\n\n")
        self.assertEqual([block.split(b"\n")[0] for block in blocks], [b"a.zip:", b"b.zip:", b"a.zip:"])
        self.assertTrue(blocks[0].endswith(b"\nthe index agrees with the package"))
        self.assertTrue(blocks[1].endswith(b" changed"), blocks[1])
        self.assertEqual(self.info("verify", "a.zip", "b.zip")[0], 1)
        self.assertEqual(self.info("verify", "a.zip", "a.zip")[0], 0)

    def test_json_is_an_array_of_the_documents(self):
        self.write("a.zip", theme())
        self.make_index("a.zip")
        code, out, _ = self.info("--json", "verify", "a.zip", "none.zip")
        self.assertEqual(code, 9)
        docs = json.loads(out)
        self.assertEqual([doc["package"] for doc in docs], ["a.zip", "none.zip"])
        self.assertTrue(docs[0]["agree"])
        self.assertEqual(docs[1]["error"], "cannot read none.zip: cannot open: no such file")
        # One package: the document itself, as ever.
        self.assertTrue(json.loads(self.info("--json", "verify", "a.zip")[1])["agree"])


if __name__ == "__main__":
    if not TVHINFO or not TVHMAKE:
        sys.exit("TVHINFO and TVHMAKE must name the programs")
    unittest.main(verbosity=2)
