"""End-to-end tests of `tvhinfo refresh`: a tree of packages (new ones,
ones whose index went stale in the ways users make them stale, ones whose
index fits, one whose index does not load, files that are no ZIP archive,
one that cannot be read) refreshed with and without -j; its output bytes and
exit code; every index compared byte for byte with the one tvhmake makes
from scratch; a second run that finds every index fitting; JSON; -q.

Environment: TVHINFO and TVHMAKE are the programs; TVH_EMULATOR (optional) a
command that runs them (wine for the Windows build).
"""
import io
import json
import os
import pwd
import shutil
import subprocess
import sys
import unittest
import warnings
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import EMULATOR, EMULATOR_NO_THREADS, ON_WINDOWS, Workdir, run, tvhinfo_args  # noqa: E402
from e2e_support import load_tests  # noqa: E402,F401 (unittest runs the shard TVH_SHARD names)

TVHINFO = os.environ.get("TVHINFO", "")
TVHMAKE = os.environ.get("TVHMAKE", "")
DATE = (2022, 2, 3, 4, 5, 6)
SEP = "\\" if ON_WINDOWS else "/"
# -j N for N above 1, where the emulator runs threads (tvhinfo_args gives
# refresh -j 1 elsewhere).
THREADS = [] if EMULATOR_NO_THREADS else ["-j", "3"]


def package(items, compression=zipfile.ZIP_DEFLATED):
    """ZIP bytes of (name, data) pairs, as a theme writer packs them."""
    buffer = io.BytesIO()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # zipfile warns of a name written twice
        with zipfile.ZipFile(buffer, "w", compression) as archive:
            for name, data in items:
                info = zipfile.ZipInfo(name, date_time=DATE)
                info.compress_type = compression
                archive.writestr(info, data)
    return buffer.getvalue()


THEME = [("Theme.ini", b"[Theme]\r\nName=Blue\r\n"), ("Images/", b""), ("Images/Back.png", b"\x89PNG" + bytes(range(256)) * 8),
         ("Sounds/Click.wav", b"RIFF" + b"\x01\x02" * 300), ("Readme.txt", b"Blue theme.\n")]


def shown(*parts):
    """A path as refresh joins what it finds under a directory."""
    return SEP.join(parts)


class RefreshTest(Workdir):
    def setUp(self):
        super().setUp()
        if not TVHINFO or not TVHMAKE:
            self.skipTest("TVHINFO and TVHMAKE are not set")

    as_user = []  # a command that runs the program as another user

    def info(self, *args, cwd=None):
        process = run(self.as_user + EMULATOR + [TVHINFO] + tvhinfo_args(args), cwd=cwd or self.dir)
        out, err = process.stdout, process.stderr
        if ON_WINDOWS:
            out, err = out.replace(b"\r\n", b"\n"), err.replace(b"\r\n", b"\n")
        return process.returncode, out, err

    def make_index(self, path, cwd=None):
        run(EMULATOR + [TVHMAKE, path], cwd=cwd or self.dir, stdout=subprocess.DEVNULL, check=True)

    def put(self, path, data):
        os.makedirs(os.path.dirname(self.path(path)) or self.dir, exist_ok=True)
        return self.write(path, data)

    def indexes(self, root):
        """Every index file under `root`, by its path relative to it."""
        found = {}
        for folder, _, files in os.walk(self.path(root)):
            for name in files:
                if name.endswith(".tvh"):
                    with open(os.path.join(folder, name), "rb") as f:
                        found[os.path.relpath(os.path.join(folder, name), self.path(root))] = f.read()
        return found

    def indexes_tvhmake_makes(self, root, packages):
        """The index of each of `packages` (paths under `root`) as tvhmake
        makes it from scratch, in a copy of the tree."""
        copy = root + "-tvhmake"
        shutil.copytree(self.path(root), self.path(copy))
        for folder, _, files in os.walk(self.path(copy)):
            for name in files:
                if name.endswith(".tvh"):
                    os.remove(os.path.join(folder, name))
        for path in packages:
            self.make_index(path, cwd=self.path(copy))
        made = self.indexes(copy)
        shutil.rmtree(self.path(copy))
        return made

    def stale_tree(self, root):
        """Packages in every state refresh meets, and what refresh says of
        each: (path under root, outcome)."""
        themes = [(name, data) for name, data in THEME]
        self.put(root + "/new.zip", package(themes))
        self.put(root + "/deep/er/New2.ZIP", package(themes[:2]))
        for name in ("fits.zip", "changed.zip", "resized.zip", "added.zip", "rewritten.zip", "reordered.zip",
                     "unloadable.zip"):
            self.put(root + "/old/" + name, package(themes))
            self.make_index(name, cwd=self.path(root + "/old"))
        # An item changed in place, its size kept: every offset stays, and so
        # does the index, which still fits.
        self.put(root + "/old/changed.zip", package([(n, d.replace(b"Blue", b"Gray")) for n, d in themes]))
        # An item that grew, as zip -u rewrites it; one added, as zip adds
        # it; the whole archive written anew stored, and in another order.
        self.put(root + "/old/resized.zip", package(themes[:1] + [("Images/", b""), ("Images/Back.png", b"bigger" * 500)]
                                                    + themes[3:]))
        with zipfile.ZipFile(self.path(root + "/old/added.zip"), "a") as archive:
            archive.writestr(zipfile.ZipInfo("Fonts/Title.ttf", date_time=DATE), b"font" * 40)
        self.put(root + "/old/rewritten.zip", package(themes, zipfile.ZIP_STORED))
        self.put(root + "/old/reordered.zip", package(themes[::-1]))
        self.put(root + "/old/unloadable.tvh", b"\xff\xff\xff\x7fnot an index")
        self.put(root + "/notes.txt", b"not a package: not a .zip")
        self.put(root + "/junk.zip", b"not a ZIP archive at all\n" * 4)
        return [("deep/er/New2.ZIP", "made"), ("junk.zip", "failed"), ("new.zip", "made"),
                ("old/added.zip", "refreshed"), ("old/changed.zip", "fitting"), ("old/fits.zip", "fitting"),
                ("old/reordered.zip", "refreshed"), ("old/resized.zip", "refreshed"),
                ("old/rewritten.zip", "refreshed"), ("old/unloadable.zip", "refreshed")]

    def expected_text(self, root, states):
        lines = []
        for path, outcome in states:
            if outcome in ("made", "refreshed"):
                package_path = shown(root, *path.split("/"))
                index = package_path[:package_path.rfind(".")] + ".tvh"
                why = ""
                if outcome == "refreshed":
                    why = " (it did not load)" if "unloadable" in path else " (it no longer fitted)"
                lines.append("%s: %s %s%s\n" % (package_path, outcome, index, why))
        return "".join(lines).encode()


class TreeTest(RefreshTest):
    def test_a_tree_in_every_state_with_and_without_threads(self):
        for run_number, threads in enumerate(([], ["-j", "1"], THREADS)):
            with self.subTest(threads=threads):
                root = "tree%d" % run_number
                states = self.stale_tree(root)
                code, out, err = self.info("refresh", *threads, root)
                self.assertEqual(code, 9, err)
                self.assertEqual(out, self.expected_text(root, states)
                                 + b"10 packages: 2 made, 5 refreshed, 2 already fitting, 1 failed\n")
                self.assertEqual(err, b"tvhinfo: cannot read %s: not a ZIP archive: no end of central directory "
                                      b"record\n" % shown(root, "junk.zip").encode())
                made = self.indexes_tvhmake_makes(root, [p for p, outcome in states if outcome != "failed"])
                self.assertEqual(len(made), 9)
                self.assertEqual(self.indexes(root), made)
                # Every index fits now: a second run writes nothing.
                code, out, err = self.info("refresh", *threads, root)
                self.assertEqual((code, out), (9, b"10 packages: 0 made, 0 refreshed, 9 already fitting, 1 failed\n"))
                self.assertEqual(self.indexes(root), made)

    def test_exit_0_once_every_index_fits(self):
        self.put("a.zip", package(THEME))
        self.put("b.zip", package(THEME[:3]))
        self.make_index("b.zip")
        self.assertEqual(self.info("refresh", "a.zip", "b.zip"),
                         (0, b"a.zip: made a.tvh\n2 packages: 1 made, 0 refreshed, 1 already fitting, 0 failed\n",
                          b""))
        self.assertEqual(self.info("refresh", "-q", "a.zip", "b.zip"), (0, b"", b""))
        # A package named otherwise is taken when given; so is one given twice once.
        self.put("theme.pkg", package(THEME[:1]))
        self.assertEqual(self.info("refresh", "theme.pkg", "./theme.pkg", "theme.pkg")[:2],
                         (0, b"theme.pkg: made theme.tvh\n1 package: 1 made, 0 refreshed, 0 already fitting, 0 failed\n"))

    def test_items_that_share_keys_or_are_left_out(self):
        # Indexes of archives whose walk shadows and leaves out items fit
        # once made, and are tvhmake's bytes.
        self.put("t/shadow.zip", package([("Dir/A.txt", b"1"), ("dir/a.TXT", b"2"), ("C:\\x\\b", b"3"), ("x\\b", b"4"),
                                          ("dup.txt", b"5"), ("dup.txt", b"6"), ("\u00e9t\u00e9.txt", b"7")]))
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            archive.writestr(zipfile.ZipInfo("plain.txt", date_time=DATE), b"plain")
            archive.writestr(zipfile.ZipInfo("b.bz2", date_time=DATE), b"bzip2" * 20, compress_type=zipfile.ZIP_BZIP2)
        self.put("t/methods.zip", buffer.getvalue())
        self.put("t/empty.zip", package([]))
        code, out, _ = self.info("refresh", "t")
        self.assertEqual((code, out.splitlines()[-1]), (0, b"3 packages: 3 made, 0 refreshed, 0 already fitting, 0 failed"))
        self.assertEqual(self.indexes("t"), self.indexes_tvhmake_makes("t", ["empty.zip", "methods.zip", "shadow.zip"]))
        self.assertEqual(self.info("refresh", "t")[:2],
                         (0, b"3 packages: 0 made, 0 refreshed, 3 already fitting, 0 failed\n"))

    def test_paths_that_name_no_package(self):
        self.put("nodot", package(THEME[:1]))
        self.put("x.tvh", package(THEME[:1]))
        os.mkdir(self.path("empty"))
        code, out, err = self.info("refresh", "missing.zip", "nodot", "x.tvh", "empty")
        self.assertEqual((code, out), (50, b"3 packages: 0 made, 0 refreshed, 0 already fitting, 3 failed\n"))
        self.assertEqual(err.decode().splitlines(), [
            "tvhinfo: cannot read missing.zip: no such file or directory",
            "tvhinfo: cannot index nodot: its name gives no index file (no dot in it, or it ends in .tvh)",
            "tvhinfo: cannot index x.tvh: its name gives no index file (no dot in it, or it ends in .tvh)"])
        self.assertEqual(self.read("x.tvh"), package(THEME[:1]))  # never written over
        # Two packages with one index file would take turns: the first is indexed.
        self.put("twin.zip", package(THEME[:1]))
        self.put("twin.pkg", package(THEME[:2]))
        self.assertEqual(self.info("refresh", "twin.zip", "twin.pkg"), (
            50, b"twin.zip: made twin.tvh\n2 packages: 1 made, 0 refreshed, 0 already fitting, 1 failed\n",
            b"tvhinfo: cannot index twin.pkg: its index file twin.tvh is that of twin.zip too\n"))
        self.assertEqual(self.info("refresh", "empty"),
                         (0, b"0 packages: 0 made, 0 refreshed, 0 already fitting, 0 failed\n", b""))

    def test_json(self):
        states = self.stale_tree("j")
        code, out, err = self.info("--json", "refresh", *THREADS, "j")
        self.assertEqual(code, 9)
        doc = json.loads(out)
        self.assertEqual([(p["package"], p["outcome"]) for p in doc["packages"]],
                         [(shown("j", *path.split("/")), outcome) for path, outcome in states])
        by_package = {p["package"]: p for p in doc["packages"]}
        self.assertEqual(by_package[shown("j", "old", "added.zip")],
                         {"package": shown("j", "old", "added.zip"), "index": shown("j", "old", "added.tvh"),
                          "outcome": "refreshed", "reason": "stale"})
        self.assertEqual(by_package[shown("j", "old", "unloadable.zip")]["reason"], "unloadable")
        self.assertEqual(by_package[shown("j", "junk.zip")]["error"],
                         "cannot read %s: not a ZIP archive: no end of central directory record" % shown("j", "junk.zip"))
        self.assertEqual((doc["made"], doc["refreshed"], doc["fitting"], doc["failed"]), (2, 5, 2, 1))
        self.assertTrue(err)  # the failure is told on standard error too

    def test_tvhmake_itself_is_as_it_was(self):
        # tvhmake trusts an index that no longer fits and writes nothing;
        # refresh makes it anew, with the bytes tvhmake makes from scratch.
        self.put("p.zip", package(THEME))
        self.make_index("p.zip")
        self.put("p.zip", package(THEME + [("New.txt", b"new")]))
        stale = self.read("p.tvh")
        process = run(EMULATOR + [TVHMAKE, "p.zip"], cwd=self.dir)
        self.assertEqual((process.returncode, process.stdout.endswith(b" TVH created OK !")), (0, True))
        self.assertEqual(self.read("p.tvh"), stale)
        self.assertEqual(self.info("refresh", "-q", "p.zip"), (0, b"", b""))
        self.assertNotEqual(self.read("p.tvh"), stale)
        self.assertEqual(self.indexes(".")["p.tvh"], self.indexes_tvhmake_makes(".", ["p.zip"])["p.tvh"])


@unittest.skipIf(ON_WINDOWS or (os.geteuid() == 0 and not shutil.which("setpriv")),
                 "needs a user that files can be kept from")
class PermissionTest(RefreshTest):
    """A package that cannot be read, a directory that cannot be listed, an
    index that cannot be written: each said, the rest refreshed."""

    def setUp(self):
        super().setUp()
        if os.geteuid() == 0:  # the superuser reads any file: run as nobody
            nobody = pwd.getpwnam("nobody").pw_uid
            self.as_user = ["setpriv", "--reuid=%d" % nobody, "--regid=%d" % nobody, "--clear-groups"]

    def test_unreadable_package_directory_and_index(self):
        self.put("p/ok.zip", package(THEME))
        self.put("p/locked.zip", package(THEME))
        self.put("p/shut/inside.zip", package(THEME))
        self.put("p/ro/fixed.zip", package(THEME))
        for folder, dirs, files in os.walk(self.dir):
            for name in dirs:
                os.chmod(os.path.join(folder, name), 0o777)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o666)
        os.chmod(self.dir, 0o777)
        os.chmod(self.path("p/locked.zip"), 0)
        os.chmod(self.path("p/shut"), 0)
        os.chmod(self.path("p/ro"), 0o555)
        self.addCleanup(os.chmod, self.path("p/shut"), 0o777)
        self.addCleanup(os.chmod, self.path("p/ro"), 0o777)
        code, out, err = self.info("refresh", "p")
        self.assertEqual(code, 50)
        self.assertEqual(out, b"p/ok.zip: made p/ok.tvh\n"
                              b"4 packages: 1 made, 0 refreshed, 0 already fitting, 3 failed\n")
        self.assertEqual(err.decode().splitlines(), [
            "tvhinfo: cannot read p/locked.zip: cannot open: Permission denied",
            "tvhinfo: cannot write the index file p/ro/fixed.tvh of p/ro/fixed.zip",
            "tvhinfo: cannot read p/shut: cannot list the directory: Permission denied"])


if __name__ == "__main__":
    if not TVHINFO or not TVHMAKE:
        sys.exit("TVHINFO and TVHMAKE must name the programs")
    unittest.main(verbosity=2)
