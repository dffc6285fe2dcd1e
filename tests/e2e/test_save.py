"""End-to-end tests of the index save wherever the index lives: a run killed
at any system call of its save, long names, kept permission bits, symbolic
links, a read-only index for an ordinary user, index paths that name the
package itself, and runs that write the index once or not at all.

Environment as for test_tvhmake.py. The kill tests need strace, the
ordinary-user tests setpriv and root; each skips without them.
"""
import os
import shutil
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_tvhmake as e2e  # noqa: E402
import zipmodel  # noqa: E402
from e2e_support import run  # noqa: E402
from e2e_support import load_tests  # noqa: E402,F401 (unittest runs the shard TVH_SHARD names)

from test_tvhmake import BANNER, OK, TVHMAKE, create_error, make_zip  # noqa: E402

POSIX = not e2e.ON_WINDOWS
# A sanitized program makes many more calls of every kind (the sanitizer's
# own), each a run to kill: the kill tests belong to the plain build.
SANITIZED = bool(os.environ.get("TVH_SANITIZED"))
NOBODY = 65534
# The calls through which a save opens, writes, flushes, names and replaces
# its file, and the others around them.
SAVE_CALLS = ["openat", "write", "fsync", "fdatasync", "linkat", "rename", "renameat", "renameat2",
              "unlink", "unlinkat", "fchmod", "fchown", "flock", "close"]


def theme():
    return make_zip([("Theme.ini", b"[theme]\r\n"), ("Images/", b""), ("Images/Back.png", b"\x89PNG" * 40),
                     ("Sounds/Click.wav", b"RIFF" * 30)])


def upper_first_name(index_bytes):
    """The same records with the first name's first letter in capitals."""
    return index_bytes[:4] + index_bytes[4:5].upper() + index_bytes[5:]


class SaveTest(e2e.ToolTest):
    def setUp(self):
        super().setUp()
        self.package = theme()
        self.expected = zipmodel.write_index(zipmodel.expected_index(self.package))

    def run_ok(self, *args):
        self.assertRun(list(args) or ["p.zip"], 0, OK)


@unittest.skipUnless(POSIX and shutil.which("strace") and not SANITIZED, "needs strace (POSIX), no sanitizer")
class KilledSaveTest(SaveTest):
    """The run is killed at the Nth call of each kind, for every N the run
    makes: the index is the old one or the whole new one, and after one
    clean run the directory holds only the package and its index."""

    def run_killed(self, call, n):
        command = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                   "-e", "inject=%s:signal=KILL:when=%d" % (call, n), TVHMAKE, "p.zip"]
        return run(command, cwd=self.dir).returncode

    def check_every_kill(self, old):
        """`old`: the index before each run (None: none)."""
        kills = 0
        for call in SAVE_CALLS:
            for n in range(1, 200):
                self.write("p.zip", self.package)
                for name in self.listing():
                    if name != "p.zip":
                        os.remove(self.path(name))
                if old is not None:
                    self.write("p.tvh", old)
                if self.run_killed(call, n) == 0:
                    break  # the run makes fewer such calls
                kills += 1
                where = "%s #%d" % (call, n)
                index = self.read("p.tvh") if os.path.exists(self.path("p.tvh")) else None
                self.assertIn(index, [old, self.expected], where)
                others = [name for name in self.listing() if name not in ("p.zip", "p.tvh")]
                self.assertLessEqual(len(others), 1, where)
                self.run_ok()
                self.assertEqual(self.listing(), ["p.tvh", "p.zip"], where)
                self.assertEqual(self.read("p.tvh"), self.expected, where)
        self.assertGreater(kills, 10)

    def test_walk_without_index(self):
        self.check_every_kill(None)

    def test_walk_over_an_index_that_does_not_load(self):
        # A first name length the load refuses: nothing loads, the walk runs.
        self.check_every_kill(b"\xff\xff\xff\xff" + b"old records")

    def test_load_that_writes_the_index_back(self):
        self.check_every_kill(upper_first_name(self.expected))


@unittest.skipUnless(POSIX, "POSIX file modes, links and names")
class WhereTheIndexLivesTest(SaveTest):
    def test_longest_names(self):
        for length in [250, 255]:
            with self.subTest(length=length):
                package = "n" * (length - 4) + ".zip"
                index = package[:-4] + ".tvh"
                self.write(package, self.package)
                self.assertRun([package], 0, OK)
                self.assertEqual(self.read(index), self.expected)
                self.assertEqual(self.listing(), sorted([package, index]))
                os.remove(self.path(package))
                os.remove(self.path(index))

    def test_permission_bits_are_kept(self):
        self.write("p.zip", self.package)
        for mode in [0o640, 0o600, 0o604]:
            with self.subTest(mode=oct(mode)):
                self.write("p.tvh", upper_first_name(self.expected))  # loaded, then written back
                os.chmod(self.path("p.tvh"), mode)
                self.run_ok()
                self.assertEqual(self.read("p.tvh"), self.expected)
                self.assertEqual(stat.S_IMODE(os.stat(self.path("p.tvh")).st_mode), mode)

    def test_symbolic_link_stays_and_its_target_is_replaced(self):
        self.write("p.zip", self.package)
        os.mkdir(self.path("store"))
        self.write("store/real.tvh", b"\xff\xff\xff\xff")  # does not load: the walk runs
        os.chmod(self.path("store/real.tvh"), 0o640)
        os.symlink("store/real.tvh", self.path("p.tvh"))
        self.run_ok()
        self.assertTrue(os.path.islink(self.path("p.tvh")))
        self.assertEqual(os.readlink(self.path("p.tvh")), "store/real.tvh")
        self.assertEqual(self.read("store/real.tvh"), self.expected)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("store/real.tvh")).st_mode), 0o640)
        self.assertEqual(sorted(os.listdir(self.path("store"))), ["real.tvh"])
        # The next run loads through the link and writes nothing.
        before = os.stat(self.path("store/real.tvh"))
        self.run_ok()
        after = os.stat(self.path("store/real.tvh"))
        self.assertEqual((before.st_ino, before.st_mtime_ns), (after.st_ino, after.st_mtime_ns))

    def test_index_that_is_the_package_itself(self):
        for kind in ["symlink", "hard link"]:
            with self.subTest(kind=kind):
                self.write("p.zip", self.package)
                if kind == "symlink":
                    os.symlink("p.zip", self.path("p.tvh"))
                else:
                    os.link(self.path("p.zip"), self.path("p.tvh"))
                self.assertRun(["p.zip"], 1, create_error(1))
                self.assertEqual(self.read("p.zip"), self.package)
                self.assertEqual(os.path.islink(self.path("p.tvh")), kind == "symlink")
                self.assertEqual(self.listing(), ["p.tvh", "p.zip"])
                os.remove(self.path("p.tvh"))


@unittest.skipUnless(POSIX and hasattr(os, "geteuid") and os.geteuid() == 0 and shutil.which("setpriv"),
                     "needs root and setpriv to run as an ordinary user")
class OrdinaryUserTest(SaveTest):
    """Runs as the user nobody in a directory that user may write."""

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o777)
        self.write("p.zip", self.package)
        os.chown(self.path("p.zip"), NOBODY, NOBODY)

    def run_as_nobody(self):
        command = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", TVHMAKE, "p.zip"]
        process = run(command, cwd=self.dir)
        return process.returncode, process.stdout

    def test_read_only_index_is_refused_and_untouched(self):
        cases = [("agrees with the package", self.expected), ("loads but is written back", upper_first_name(self.expected)),
                 ("does not load", b"\xff\xff\xff\xff")]
        for what, old in cases:
            for owner in [0, NOBODY]:
                with self.subTest(what=what, owner=owner):
                    self.write("p.tvh", old)
                    os.chown(self.path("p.tvh"), owner, owner)
                    os.chmod(self.path("p.tvh"), 0o444)
                    before = os.stat(self.path("p.tvh"))
                    self.assertEqual(self.run_as_nobody(), (1, BANNER + create_error(1)))
                    after = os.stat(self.path("p.tvh"))
                    self.assertEqual(self.read("p.tvh"), old)
                    self.assertEqual((before.st_ino, before.st_mtime_ns, before.st_mode),
                                     (after.st_ino, after.st_mtime_ns, after.st_mode))
                    self.assertEqual(self.listing(), ["p.tvh", "p.zip"])
                    os.remove(self.path("p.tvh"))

    def test_writable_index_and_new_index(self):
        self.assertEqual(self.run_as_nobody(), (0, BANNER + OK))
        self.assertEqual(self.read("p.tvh"), self.expected)
        self.assertEqual(os.stat(self.path("p.tvh")).st_uid, NOBODY)
        # Someone else's index that nobody may write (group-writable): kept
        # as it was, with its owner where nobody may not give it away.
        self.write("p.tvh", upper_first_name(self.expected))
        os.chown(self.path("p.tvh"), 0, NOBODY)
        os.chmod(self.path("p.tvh"), 0o664)
        self.assertEqual(self.run_as_nobody(), (0, BANNER + OK))
        self.assertEqual(self.read("p.tvh"), self.expected)
        info = os.stat(self.path("p.tvh"))
        self.assertEqual((stat.S_IMODE(info.st_mode), info.st_gid), (0o664, NOBODY))


@unittest.skipUnless(POSIX and shutil.which("strace"), "counts system calls with strace")
class WritesPerRunTest(SaveTest):
    """A walk writes and flushes the index once; a run that loads an index
    which already holds what a save writes does not write it at all."""

    def calls(self, *args):
        trace = self.path("trace.txt")
        # LeakSanitizer cannot run under a tracer; the rest of a sanitized build can.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        run(["strace", "-f", "-qq", "-o", trace, "-e", "trace=fsync,fdatasync,rename,renameat,renameat2,linkat", TVHMAKE]
            + list(args), cwd=self.dir, check=True, env=env)
        with open(trace) as f:
            lines = [line for line in f.read().splitlines() if "(" in line]
        os.remove(trace)
        return [line.split("(")[0].split()[-1] for line in lines]

    def test_walk_flushes_once_and_load_writes_nothing(self):
        self.write("p.zip", self.package)
        walk = self.calls("p.zip")
        self.assertEqual(sum(call in ("fsync", "fdatasync") for call in walk), 1, walk)
        self.assertEqual(sum(call.startswith("rename") for call in walk), 1, walk)
        self.assertEqual(self.read("p.tvh"), self.expected)
        self.assertEqual(self.calls("p.zip"), [])
        # An index a save would change is written back, once.
        self.write("p.tvh", upper_first_name(self.expected))
        writeback = self.calls("p.zip")
        self.assertEqual(sum(call in ("fsync", "fdatasync") for call in writeback), 1, writeback)
        self.assertEqual(self.read("p.tvh"), self.expected)


@unittest.skipUnless(e2e.ON_WINDOWS, "Win32 name rules")
class WindowsAliasTest(SaveTest):
    """Win32 opens "x.tvh " and "x.tvh." as x.tvh, and a hard link is the
    same file under another name: none of them is an index path for the
    package x.tvh, which is never read as an index nor written."""

    def test_names_the_system_folds_onto_the_package(self):
        for argument in ["x.tvh ", "x.tvh.", "x.tvh. .", "X.TVH "]:
            with self.subTest(argument=argument):
                self.write("x.tvh", self.package)
                self.assertRun([argument], 1, create_error(1))
                self.assertEqual(self.read("x.tvh"), self.package)
                self.assertEqual(self.listing(), ["x.tvh"])

    def test_hard_link_named_like_the_index(self):
        self.write("p.zip", self.package)
        os.link(self.path("p.zip"), self.path("p.tvh"))
        self.assertRun(["p.zip"], 1, create_error(1))
        self.assertEqual(self.read("p.zip"), self.package)
        self.assertEqual(self.listing(), ["p.tvh", "p.zip"])


if __name__ == "__main__":
    unittest.main()
