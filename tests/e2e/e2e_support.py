"""What the end-to-end tests share: how to run a program (under an emulator
for the Windows build), a scratch directory per test, and package makers
(also used to write the fuzzers' seed corpora)."""
import io
import os
import shutil
import tempfile
import unittest
import zipfile

# A command that runs the programs (wine for the Windows build), or nothing.
EMULATOR = os.environ.get("TVH_EMULATOR", "").split()
ON_WINDOWS = bool(EMULATOR) or os.name == "nt"


def make_zip(entries, compression=zipfile.ZIP_STORED, comment=b""):
    """ZIP bytes from (name, data) pairs, written by Python's zipfile."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2020, 5, 17, 12, 30, 4))
            info.compress_type = compression
            archive.writestr(info, data)
        archive.comment = comment
    return buffer.getvalue()


def item_table(records, pad_with_nul=True):
    """An item-table package: data, the table text, then the trailer."""
    data = b"\x89DATA" * 20
    table = b"|".join(records) + (b"\0" if pad_with_nul else b"")
    trailer = b"tbl;%d" % len(data)
    return data + table + trailer.ljust(30, b"\0" if pad_with_nul else b" ")


class Workdir(unittest.TestCase):
    """A test with a scratch directory of its own, removed afterwards."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tvh-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return name

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def listing(self):
        return sorted(os.listdir(self.dir))
