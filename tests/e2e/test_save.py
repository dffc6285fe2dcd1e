"""End-to-end tests of the index save wherever the index lives: a run killed
at any system call of its save, or one of its calls failing, long names,
kept permission bits and owners, symbolic links, a read-only index for an
ordinary user, index paths that name the package itself, and runs that write
the index once or not at all, flushed before it replaces the old one.

Environment as for test_tvhmake.py. The kill and failure tests need strace,
the owner tests root, the ordinary-user tests setpriv and root; each skips
without them.
"""
import os
import re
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
# Index name lengths around the one past which the temporary file's name is
# made from a hash (64), and up to the longest name (255), for which a
# temporary name made by adding ".", ".tvhtmp" (and more) would not fit.
INDEX_NAME_LENGTHS = [63, 64, 65, 66] + list(range(240, 256))


def theme():
    return make_zip([("Theme.ini", b"[theme]\r\n"), ("Images/", b""), ("Images/Back.png", b"\x89PNG" * 40),
                     ("Sounds/Click.wav", b"RIFF" * 30)])


def upper_first_name(index_bytes):
    """The same records with the first name's first letter in capitals."""
    return index_bytes[:4] + index_bytes[4:5].upper() + index_bytes[5:]


def traced_env():
    # LeakSanitizer cannot run under a tracer; the rest of a sanitized build can.
    return dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")


def strace_calls(trace_file):
    """(call, first argument) of each call in an strace -f output file."""
    calls = []
    with open(trace_file) as f:
        for line in f:
            match = re.match(r"\d+\s+(\w+)\(([^,)]*)", line)
            if match:
                calls.append(match.groups())
    return calls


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


@unittest.skipUnless(POSIX and shutil.which("strace"), "needs strace (POSIX)")
class FailedCallTest(SaveTest):
    """A call of the save fails with EIO: the run says so, and the index is
    the old one byte for byte (or still absent), with nothing left beside it.
    The index takes three write blocks, so that a later write fails with part
    of the new index already written.

    After a walk whose save failed the driver saves once more, so the call
    fails in both saves; a write fails only in the save, since the message
    goes out through a write too."""

    # (what fails, the calls, which of them fail for a run of `saves` saves)
    FAILURES = [
        ("the first write block", "write", lambda saves: "1..%d" % saves),
        ("the last write block", "write", lambda saves: "3..%d+3" % (3 * saves)),
        ("the flush", "fsync,fdatasync", lambda saves: "1+"),
        ("the naming of the nameless file", "linkat", lambda saves: "1+"),
        ("the rename over the old index", "rename,renameat,renameat2", lambda saves: "1+"),
    ]

    def setUp(self):
        super().setUp()
        self.package = make_zip([("Images/Picture%04d.png" % i, b"") for i in range(3000)])
        self.expected = zipmodel.write_index(zipmodel.expected_index(self.package))
        self.assertEqual(len(self.expected) // (64 * 1024), 2)

    def run_failing(self, calls, when):
        command = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + calls,
                   "-e", "inject=%s:error=EIO:when=%s" % (calls, when), TVHMAKE, "p.zip"]
        process = run(command, cwd=self.dir, env=traced_env())
        return process.returncode, process.stdout

    def prepare(self, old):
        self.write("p.zip", self.package)
        if os.path.exists(self.path("p.tvh")):
            os.remove(self.path("p.tvh"))
        if old is not None:
            self.write("p.tvh", old)

    def test_each_failing_call_keeps_the_old_index(self):
        # (what stood there, the old index, how many saves the run makes)
        before = [("nothing", None, 2), ("an index that does not load", b"\xff\xff\xff\xff" + b"old records", 2),
                  ("an index written back", upper_first_name(self.expected), 1)]
        for what, calls, when in self.FAILURES:
            if SANITIZED and calls == "write":
                continue  # the sanitizer writes to pipes of its own: the index's writes cannot be counted
            for index, old, saves in before:
                with self.subTest(fails=what, over=index):
                    self.prepare(old)
                    self.assertEqual(self.run_failing(calls, when(saves)), (1, BANNER + create_error(0x80004005)))
                    self.assertEqual(self.listing(), ["p.zip"] if old is None else ["p.tvh", "p.zip"])
                    if old is not None:
                        self.assertEqual(self.read("p.tvh"), old)

    def test_a_failing_close_of_the_index_never_leaves_a_mix(self):
        # The new index's file is closed after it replaced the old one,
        # flushed: a close that fails then cannot undo the save. Whichever
        # close of an index file fails, the message and the index agree.
        old = upper_first_name(self.expected)
        self.prepare(old)
        trace = self.path("trace.txt")
        run(["strace", "-f", "-qq", "-y", "-o", trace, "-e", "trace=close", TVHMAKE, "p.zip"], cwd=self.dir,
            env=traced_env(), check=True)
        # Descriptors show their paths (-y); the nameless file's is no name.
        here = os.path.realpath(self.dir) + "/"
        closes = [n for n, (_, fd) in enumerate(strace_calls(trace), 1)
                  if here in fd and not fd.endswith("/p.zip>") and not fd.endswith("/trace.txt>")]
        os.remove(trace)
        self.assertEqual(len(closes), 2, "the loaded index, then the new one")
        for n in closes:
            with self.subTest(close=n):
                self.prepare(old)
                status = self.run_failing("close", str(n))
                self.assertIn(status, [(0, BANNER + OK), (1, BANNER + create_error(0x80004005))])
                self.assertEqual(self.read("p.tvh"), self.expected if status[0] == 0 else old)
                self.assertEqual(self.listing(), ["p.tvh", "p.zip"])


@unittest.skipUnless(POSIX, "POSIX file modes, links and names")
class WhereTheIndexLivesTest(SaveTest):
    def test_longest_names(self):
        # Index names around the length past which the temporary file's name
        # is made from a hash, and up to the longest the file system allows,
        # where a temporary name made by adding to the index name would no
        # longer fit.
        for length in INDEX_NAME_LENGTHS:
            with self.subTest(length=length):
                self.check_name_length(length, [TVHMAKE])

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_longest_names_where_files_cannot_be_made_nameless(self):
        # A file system without nameless files (O_TMPFILE): the temporary file
        # has a name from the start, longer than the one it is renamed from.
        self.write("p.zip", self.package)
        trace = self.path("trace.txt")
        run(["strace", "-f", "-qq", "-o", trace, "-e", "trace=openat", TVHMAKE, "p.zip"], cwd=self.dir,
            env=traced_env(), check=True)
        with open(trace) as f:
            opens = [line for line in f if "openat(" in line]
        nameless = [n for n, line in enumerate(opens, 1) if "O_TMPFILE" in line]
        self.assertEqual(len(nameless), 1, opens)
        os.remove(trace)
        os.remove(self.path("p.zip"))
        os.remove(self.path("p.tvh"))
        refused = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=openat",
                   "-e", "inject=openat:error=EOPNOTSUPP:when=%d" % nameless[0]]
        for length in INDEX_NAME_LENGTHS:
            with self.subTest(length=length):
                self.check_name_length(length, refused + [TVHMAKE], env=traced_env())

    def check_name_length(self, length, command, **kwargs):
        for name in self.listing():
            os.remove(self.path(name))
        package = "n" * (length - 4) + ".zip"
        index = package[:-4] + ".tvh"
        self.write(package, self.package)
        process = run(command + [package], cwd=self.dir, **kwargs)
        self.assertEqual((process.returncode, process.stdout), (0, BANNER + OK))
        self.assertEqual(self.read(index), self.expected)
        self.assertEqual(self.listing(), sorted([package, index]))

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

    @unittest.skipUnless(POSIX, "POSIX device nodes and FIFOs")
    def test_index_path_that_is_no_regular_file_is_refused(self):
        """A device node or FIFO (or a link to one) where the index would go:
        refused as an index that may not be written, the node untouched."""
        os.mkfifo(self.path("fifo"))
        cases = [("FIFO", "fifo"), ("link to a FIFO", "fifo"), ("link to /dev/null", "/dev/null")]
        for what, node in cases:
            with self.subTest(what=what):
                self.write("p.zip", self.package)
                if what == "FIFO":
                    os.mkfifo(self.path("p.tvh"))
                else:
                    os.symlink(node, self.path("p.tvh"))
                node_path = self.path("p.tvh") if what == "FIFO" else os.path.join(self.dir, node)
                before = os.stat(node_path)
                self.assertRun(["p.zip"], 1, create_error(1))
                after = os.stat(node_path)
                self.assertEqual((before.st_ino, before.st_mode, before.st_rdev), (after.st_ino, after.st_mode, after.st_rdev))
                self.assertEqual(os.path.islink(self.path("p.tvh")), what != "FIFO")
                self.assertEqual(self.listing(), ["fifo", "p.tvh", "p.zip"])
                os.remove(self.path("p.tvh"))


@unittest.skipUnless(POSIX and hasattr(os, "geteuid") and os.geteuid() == 0, "needs root to give files away")
class OwnerKeptTest(SaveTest):
    """Run as root, a save keeps the owner and group of the index it
    replaces, whichever of them differs from root's."""

    def test_owner_and_group_are_kept(self):
        self.write("p.zip", self.package)
        for owner, group in [(NOBODY, 0), (0, NOBODY), (NOBODY, NOBODY), (1234, 4321)]:
            with self.subTest(owner=owner, group=group):
                self.write("p.tvh", upper_first_name(self.expected))  # loaded, then written back
                os.chown(self.path("p.tvh"), owner, group)
                os.chmod(self.path("p.tvh"), 0o640)
                before = os.stat(self.path("p.tvh")).st_ino
                self.run_ok()
                info = os.stat(self.path("p.tvh"))
                self.assertNotEqual(info.st_ino, before)  # replaced, not rewritten in place
                self.assertEqual(self.read("p.tvh"), self.expected)
                self.assertEqual((info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)), (owner, group, 0o640))
                self.assertEqual(self.listing(), ["p.tvh", "p.zip"])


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
    """A walk writes and flushes the index once, before it replaces the old
    one; a run that loads an index which already holds what a save writes
    does not write it at all."""

    def calls(self, *args):
        """(call, first argument) of each call through which the run writes,
        flushes, names or replaces a file, its message aside."""
        trace = self.path("trace.txt")
        run(["strace", "-f", "-qq", "-o", trace, "-e", "trace=write,fsync,fdatasync,rename,renameat,renameat2,linkat",
             TVHMAKE] + list(args), cwd=self.dir, check=True, env=traced_env())
        calls = [call for call in strace_calls(trace) if call != ("write", "1")]
        os.remove(trace)
        return calls

    def assertFlushedOnceBeforeTheRename(self, calls):
        """Every write of the index, then its one flush, then the rename: a
        power cut can leave the old index or the whole new one, never a new
        one only partly on the device."""
        names = [name for name, _ in calls]
        flushes = [i for i, name in enumerate(names) if name in ("fsync", "fdatasync")]
        self.assertEqual(len(flushes), 1, names)
        self.assertEqual(sum(name.startswith("rename") for name in names), 1, names)
        flush = flushes[0]
        rename = next(i for i, name in enumerate(names) if name.startswith("rename"))
        self.assertLess(flush, rename, names)
        # (A sanitized program writes to pipes of its own, which may take the
        # index's descriptor number once it is closed.)
        writes = [i for i, (name, fd) in enumerate(calls[:rename]) if name == "write" and fd == calls[flush][1]]
        self.assertTrue(writes and max(writes) < flush, calls)

    def test_walk_flushes_once_and_load_writes_nothing(self):
        self.write("p.zip", self.package)
        self.assertFlushedOnceBeforeTheRename(self.calls("p.zip"))
        self.assertEqual(self.read("p.tvh"), self.expected)
        self.assertEqual([call for call in self.calls("p.zip") if call[0] != "write"], [])
        # An index a save would change is written back, once.
        self.write("p.tvh", upper_first_name(self.expected))
        self.assertFlushedOnceBeforeTheRename(self.calls("p.zip"))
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
