"""How the package finds its shared library, in fresh interpreters: next to
the package first, then the system's; TVHMAKER_LIBRARY overrides both and
fails loudly when it names nothing loadable. And what help() shows."""
import ctypes.util
import os
import pydoc
import re
import shutil
import subprocess
import sys

import pytest

import tvhmaker

PACKAGE_DIR = os.path.dirname(os.path.abspath(tvhmaker.__file__))
CHECKOUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def python(code, cwd, flags=(), **env):
    """Runs code in a new interpreter (given `flags`) that sees only `env` of
    the package's variables; (exit code, output)."""
    environment = {k: v for k, v in os.environ.items() if k not in ("TVHMAKER_LIBRARY", "PYTHONPATH", "TVHMAKER_FFI")}
    environment.update(env)
    process = subprocess.run([sys.executable, *flags, "-c", code], cwd=str(cwd), env=environment,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return process.returncode, process.stdout.decode(errors="replace")


def test_the_library_next_to_the_package_comes_first(tmp_path):
    # A copy of the package with the library beside it, as an installation
    # lays it out; TVHMAKER_LIBRARY unset.
    site = tmp_path / "site"
    copy = site / "tvhmaker"
    shutil.copytree(PACKAGE_DIR, str(copy), ignore=shutil.ignore_patterns("__pycache__", "*.so*", "*.dll"))
    name = tvhmaker._native._file_names()[0]
    shutil.copy(os.path.realpath(tvhmaker.library_path), str(copy / name))
    show = "import tvhmaker; print(tvhmaker.library_path); print(tvhmaker.open_bytes(b'PK'))"
    status, out = python(show, tmp_path, PYTHONPATH=str(site))
    assert status != 0 and "tvhmaker.NotAPackage" in out, out  # loaded, and the library answered
    assert out.splitlines()[0] == str(copy / name)
    # The variable overrides it.
    status, out = python("import tvhmaker; print(tvhmaker.library_path)", tmp_path, PYTHONPATH=str(site),
                         TVHMAKER_LIBRARY=tvhmaker.library_path)
    assert (status, out.strip()) == (0, tvhmaker.library_path)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="LD_LIBRARY_PATH: the system's search on Linux")
def test_then_the_systems_library(tmp_path):
    site = tmp_path / "site"
    shutil.copytree(PACKAGE_DIR, str(site / "tvhmaker"), ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    libraries = tmp_path / "lib"
    libraries.mkdir()
    shutil.copy(os.path.realpath(tvhmaker.library_path), str(libraries / "libtvhmaker.so.1"))
    show = "import tvhmaker; print(tvhmaker.library_path, tvhmaker.library_version())"
    status, out = python(show, tmp_path, PYTHONPATH=str(site), LD_LIBRARY_PATH=str(libraries))
    assert (status, out.strip()) == (0, "libtvhmaker.so.1 " + tvhmaker.__version__)
    if ctypes.util.find_library("tvhmaker") is None:  # not installed on the system
        status, out = python(show, tmp_path, PYTHONPATH=str(site))
        assert status != 0 and "ImportError" in out and "TVHMAKER_LIBRARY" in out


def test_a_library_variable_that_names_nothing(tmp_path):
    status, out = python("import tvhmaker", tmp_path, PYTHONPATH=os.path.dirname(PACKAGE_DIR),
                         TVHMAKER_LIBRARY=str(tmp_path / "libnothing.so"))
    assert status != 0
    assert "ImportError" in out and "TVHMAKER_LIBRARY" in out and "libnothing.so" in out


def test_versions():
    with open(os.path.join(CHECKOUT, "CMakeLists.txt")) as f:
        project = re.search(r"project\(tvhmaker VERSION ([0-9.]+)", f.read()).group(1)
    assert tvhmaker.__version__ == tvhmaker.library_version() == project


def test_help_says_how_to_use_it():
    text = pydoc.render_doc(tvhmaker, renderer=pydoc.plaintext)
    for words in ("tvhmaker.open(", "index=\"rebuild\"", "open_bytes", "StaleIndex", "Threads", "TVHMAKER_LIBRARY",
                  "class Package", "class ItemStream", "readinto", "modified"):
        assert words in text
    for name in tvhmaker.__all__:
        assert getattr(tvhmaker, name).__doc__ or name == "library_path", name


# Both ways of calling the library read the same, raise the same and say
# which they are; the short one is taken by default on CPython for POSIX.
ROUTE_CHECK = r"""
import io, sys, zipfile, tvhmaker
archive = io.BytesIO()
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("Images/Back.png", bytes(range(256)) * 40)
with tvhmaker.open_bytes(archive.getvalue()) as theme:
    info = theme.info("images/back.png")
    with theme.open("Images/Back.png") as stream:
        piece = bytearray(1000)
        first = stream.readinto(piece)
    try:
        theme.read("missing")
    except tvhmaker.NotFound as error:
        missing = error.code
    print(tvhmaker._ffi.ROUTE, theme.read("IMAGES/BACK.PNG") == bytes(range(256)) * 40, info.size, first,
          bytes(piece[:3]) == bytes([0, 1, 2]), missing)
"""


@pytest.mark.parametrize("wanted, route", [
    (None, "_ctypes" if sys.implementation.name == "cpython" and os.name == "posix" else "ctypes"),
    ("ctypes", "ctypes"),
])
def test_both_ways_of_calling_the_library(tmp_path, wanted, route):
    env = {"PYTHONPATH": os.path.dirname(PACKAGE_DIR), "TVHMAKER_LIBRARY": tvhmaker.library_path}
    if wanted:
        env["TVHMAKER_FFI"] = wanted
    status, out = python(ROUTE_CHECK, tmp_path, **env)
    assert (status, out.split()) == (0, [route, "True", "10240", "1000", "True", "1"]), out


@pytest.mark.skipif(sys.implementation.name != "cpython" or os.name != "posix", reason="the short route")
def test_the_import_brings_no_more_than_it_needs(tmp_path):
    # A short script pays for every module the import brings in (ctypes'
    # front and os: some 8 ms beside a 3 ms open), so none of them comes.
    status, out = python("import sys, tvhmaker; print(' '.join(sorted(sys.modules)))", tmp_path, flags=["-S"],
                         PYTHONPATH=os.path.dirname(PACKAGE_DIR), TVHMAKER_LIBRARY=tvhmaker.library_path)
    assert status == 0, out
    modules = set(out.split())
    assert not modules & {"ctypes", "os", "typing", "datetime", "threading", "struct", "__future__"}, modules
