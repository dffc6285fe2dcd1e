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
    environment = {k: v for k, v in os.environ.items() if k not in ("TVHMAKER_LIBRARY", "PYTHONPATH")}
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
    shutil.copy(os.path.realpath(tvhmaker.library_path), str(libraries / "libtvhmaker.so.2"))
    show = "import tvhmaker; print(tvhmaker.library_path, tvhmaker.library_version())"
    status, out = python(show, tmp_path, PYTHONPATH=str(site), LD_LIBRARY_PATH=str(libraries))
    assert (status, out.strip()) == (0, "libtvhmaker.so.2 " + tvhmaker.__version__)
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


def test_only_public_modules_are_imported():
    # The package is plain Python over ctypes and os: none of CPython's
    # private modules (_ctypes, posix, _thread, ...), which can change
    # between versions and do not exist elsewhere.
    import ast
    for name in sorted(os.listdir(PACKAGE_DIR)):
        if not name.endswith(".py"):
            continue
        with open(os.path.join(PACKAGE_DIR, name), encoding="utf-8") as source:
            tree = ast.parse(source.read())
        for node in ast.walk(tree):
            if isinstance(node, ast.Import):
                modules = [alias.name for alias in node.names]
            elif isinstance(node, ast.ImportFrom) and node.level == 0:
                modules = [node.module or ""]
            else:
                continue
            for module in modules:
                assert not module.startswith("_") and module not in ("posix", "nt"), (name, module)


def test_type_hints_resolve_at_run_time():
    import typing
    for name in tvhmaker.__all__:
        thing = getattr(tvhmaker, name)
        if callable(thing) and not isinstance(thing, type):
            typing.get_type_hints(thing)
    for cls in (tvhmaker.Package, tvhmaker.ItemStream):
        for attribute in vars(cls).values():
            if callable(attribute):
                typing.get_type_hints(attribute)


def test_the_build_backend_reads_the_project_table_as_toml_does():
    tomllib = pytest.importorskip("tomllib")
    backend = os.path.join(CHECKOUT, "python", "build_backend")
    sys.path.insert(0, backend)
    try:
        import tvhmaker_build
    finally:
        sys.path.remove(backend)
    pyproject = os.path.join(CHECKOUT, "python", "pyproject.toml")
    with open(pyproject, "rb") as f:
        assert tvhmaker_build.project_table(pyproject) == tomllib.load(f)["project"]
