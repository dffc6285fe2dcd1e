"""End-to-end table of the command lines users of zipinfo, unzip and bsdtar
type, as tvhinfo takes them: the package first and NAME patterns after it,
-1, -x, -n, -o, -q, -C, -p, several packages after --packages; paths shown
as typed; zip users' words for a file that is no ZIP archive; unzip's exit
codes. Each row gives the standard output bytes, the exit code and the
standard error it must give; the rows run in order in one directory, so an
extract row meets what the rows before it wrote.

Environment: TVHINFO is the program; TVH_EMULATOR (optional) a command that
runs it (wine for the Windows build).
"""
import os
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import EMULATOR, ON_WINDOWS, Workdir, make_zip, run, tvhinfo_args  # noqa: E402
from e2e_support import load_tests  # noqa: E402,F401 (unittest runs the shard TVH_SHARD names)

TVHINFO = os.environ.get("TVHINFO", "")

ITEMS = [("Theme.ini", b"[Theme]\nName=Blue\n"), ("Images/", b""), ("Images/Back.png", b"PNG back"),
         ("Images/Button.PNG", b"PNG button"), ("Sounds/Click.wav", b"RIFF click"), ("Readme.txt", b"Blue theme.\n")]
NAMES = b"".join(name.encode() + b"\n" for name, _ in ITEMS)
# A path typed with a backslash: a directory on Windows; on POSIX a file
# whose name holds one.
TYPED = "themes\\blue.zip"
NOT_REPLACED = b"already exists; not replaced (-o replaces files, -n skips them)"

# (what a zip tool user types, tvhinfo's arguments, exit code, standard
# output, standard error)
ROWS = [
    ("zipinfo -1 blue.zip", ["ls", "-1", "blue.zip"], 0, NAMES, b""),
    ("zipinfo -1 blue.zip 'Images/*'", ["ls", "-1", "blue.zip", "Images/*"], 0,
     b"Images/\nImages/Back.png\nImages/Button.PNG\n", b""),
    ("bsdtar -tf blue.zip '*.png' '*.wav'", ["ls", "blue.zip", "*.png", "*.wav"], 0,
     b"Images/Back.png\nSounds/Click.wav\n", b""),
    ("zipinfo -1 -C blue.zip '*.png'", ["ls", "-1", "-C", "blue.zip", "*.png"], 0,
     b"Images/Back.png\nImages/Button.PNG\n", b""),
    ("zipinfo -1 blue.zip -x 'Images/*'", ["ls", "-1", "blue.zip", "-x", "Images/*"], 0,
     b"Theme.ini\nSounds/Click.wav\nReadme.txt\n", b""),
    ("zipinfo -1 blue.zip nothing", ["ls", "-1", "blue.zip", "nothing"], 11, b"",
     b"tvhinfo: blue.zip: nothing: no item matches\n"),
    ("zipinfo -1 blue.zip red.zip", ["ls", "-1", "blue.zip", "red.zip"], 11, b"",
     b"tvhinfo: blue.zip: red.zip: no item matches (it names a file: give several packages after --packages)\n"),
    ("zipinfo -1 '*.zip' '*.ini'", ["ls", "-1", "--packages", "blue.zip", "red.zip", "--", "*.ini"], 0,
     b"Theme.ini\nTheme.ini\n", b""),
    ("unzip -p blue.zip Readme.txt", ["-p", "blue.zip", "Readme.txt"], 0, b"Blue theme.\n", b""),
    ("unzip -p blue.zip Readme.txt (extract)", ["extract", "-p", "blue.zip", "Readme.txt"], 0, b"Blue theme.\n", b""),
    ("unzip -p blue.zip Readme.txt Theme.ini", ["cat", "blue.zip", "Readme.txt", "Theme.ini"], 0,
     b"Blue theme.\n[Theme]\nName=Blue\n", b""),
    ("unzip -p blue.zip 'Images/*'", ["cat", "blue.zip", "Images/*"], 0, b"PNG backPNG button", b""),
    ("unzip -p -C blue.zip '*.PNG' -x '*Back*'", ["-p", "-C", "blue.zip", "*.PNG", "-x", "*Back*"], 0,
     b"PNG button", b""),
    ("unzip -p blue.zip nothing", ["-p", "blue.zip", "nothing"], 11, b"",
     b"tvhinfo: cannot read nothing from blue.zip: no such item\n"),
    ("unzip -t blue.zip", ["test", "blue.zip"], 0, b"blue.zip: 6 items, all good\n", b""),
    ("unzip -tq blue.zip", ["test", "-q", "blue.zip"], 0, b"", b""),
    ("unzip -t blue.zip '*.wav'", ["test", "blue.zip", "*.wav"], 0, b"blue.zip: 1 item, all good\n", b""),
    ("unzip -t bad.zip", ["test", "bad.zip"], 2,
     b"bad.zip: Readme.txt: damaged: its data fails its CRC-32 or size check\nbad.zip: 6 items, 1 bad\n", b""),
    ("unzip -d out blue.zip", ["extract", "-d", "out", "blue.zip"], 0, b"blue.zip: 6 items written to out\n", b""),
    ("unzip -d out blue.zip (again)", ["extract", "-d", "out", "blue.zip", "*.ini", "Readme.txt"], 1,
     b"blue.zip: Theme.ini: " + NOT_REPLACED + b"\nblue.zip: Readme.txt: " + NOT_REPLACED + b"\n"
     b"blue.zip: 0 of 2 items written to out, 2 not\n", b""),
    ("unzip -n -d out blue.zip", ["extract", "-n", "-d", "out", "blue.zip"], 0,
     b"blue.zip: 1 item written to out, 5 skipped (already there)\n", b""),
    ("unzip -o -q -d out blue.zip", ["extract", "-o", "-q", "-d", "out", "blue.zip"], 0, b"", b""),
    ("unzip -d out2 blue.zip -x '*.png'", ["extract", "-d", "out2", "blue.zip", "-x", "*.png"], 0,
     b"blue.zip: 5 items written to out2\n", b""),
    ("unzip -C -d out3 blue.zip 'images/*'", ["extract", "-C", "-d", "out3", "blue.zip", "images/*"], 0,
     b"blue.zip: 3 items written to out3\n", b""),
    ("unzip -d out4 blue.zip nothing", ["extract", "-d", "out4", "blue.zip", "nothing"], 11,
     b"blue.zip: nothing: no item matches\nblue.zip: 0 items written to out4\n", b""),
    ("unzip missing.zip", ["extract", "missing.zip"], 9, b"",
     b"tvhinfo: cannot read missing.zip: cannot open: no such file\n"),
    ("unzip -l notes.txt", ["ls", "notes.txt"], 9, b"",
     b"tvhinfo: cannot read notes.txt: not a ZIP archive: no end of central directory record\n"),
    ("unzip -t " + TYPED, ["test", TYPED], 0, TYPED.encode() + b": 6 items, all good\n", b""),
    ("unzip -l " + TYPED + " nothing", ["ls", TYPED, "nothing"], 11, b"",
     b"tvhinfo: " + TYPED.encode() + b": nothing: no item matches\n"),
    ("unzip -o -n", ["extract", "-o", "-n", "blue.zip"], 10, b"",
     b"tvhinfo: extract: give -o or -n, not both "
     b"(tvhinfo extract [-d DIR] [-o|-n] [-q] [-C] [-x NAME...] PACKAGE [NAME...])\n"),
]


class ZipHabitsTest(Workdir):
    def setUp(self):
        super().setUp()
        if not TVHINFO:
            self.skipTest("TVHINFO is not set")

    def info(self, *args):
        process = run(EMULATOR + [TVHINFO] + tvhinfo_args(args), cwd=self.dir)
        out, err = process.stdout, process.stderr
        if ON_WINDOWS:
            err = err.replace(b"\r\n", b"\n")
            if not (args[0] in ("cat", "-p") or "-p" in args):  # cat writes bytes, not text
                out = out.replace(b"\r\n", b"\n")
        return process.returncode, out, err

    def test_every_row(self):
        blue = make_zip(ITEMS, zipfile.ZIP_DEFLATED)
        self.write("blue.zip", blue)
        self.write("red.zip", make_zip(ITEMS[:1]))
        bad = bytearray(make_zip(ITEMS))
        bad[bad.find(b"Blue theme.")] ^= 1
        self.write("bad.zip", bytes(bad))
        self.write("notes.txt", b"not an archive\n")
        if ON_WINDOWS:
            os.mkdir(self.path("themes"))
            self.write(os.path.join("themes", "blue.zip"), blue)
        else:
            self.write(TYPED, blue)
        for habit, args, code, out, err in ROWS:
            with self.subTest(habit=habit):
                self.assertEqual(self.info(*args), (code, out, err))
        with open(self.path(os.path.join("out", "Readme.txt")), "rb") as f:
            self.assertEqual(f.read(), b"Blue theme.\n")
        self.assertEqual(sorted(os.listdir(self.path("out3"))), ["Images"])
        self.assertEqual(sorted(os.listdir(self.path(os.path.join("out3", "Images")))), ["Back.png", "Button.PNG"])


if __name__ == "__main__":
    if not TVHINFO:
        sys.exit("TVHINFO must name the program")
    unittest.main(verbosity=2)
