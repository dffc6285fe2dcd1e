"""The build backend (PEP 517) of the tvhmaker Python package.

A wheel holds the package and the shared library next to it; the backend
builds the library with CMake (target `tvhmaker`, Release, tests off, the
C++ runtime linked in on Linux) from the checkout this directory lies in,
or, in an sdist, from the library's sources the sdist carries (library/).
An sdist holds the package, this backend, pyproject.toml and those
sources. Plain Python with nothing to install first: pip runs it without
network and without setuptools or wheel, so

    python3 -m pip install --no-build-isolation --no-index ./python

works on any Python 3.9 or later with pip. Needs CMake, a C++20 compiler
and zlib's headers (the library's own build needs; Ninja is used where
installed). The metadata comes from pyproject.toml's [project] table, the
version from tvhmaker/__init__.py.

Environment: TVHMAKER_CMAKE_ARGS adds arguments to the CMake configure
step (split as a shell would); CMAKE_BUILD_PARALLEL_LEVEL as CMake reads it.
"""
import base64
import hashlib
import io
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_ROOT = os.path.dirname(HERE)  # python/ in the checkout; the top of an sdist
CHECKOUT = os.path.dirname(PACKAGE_ROOT)
NAME = "tvhmaker"
# Zip entries and tar members get one fixed time, so that the same files
# make the same wheel and sdist.
WHEEL_TIME = (1980, 1, 1, 0, 0, 0)
SDIST_TIME = 315532800  # 1980-01-01 00:00:00 UTC
# What the library's CMake project needs, as paths from the checkout's top.
LIBRARY_SOURCES = ["CMakeLists.txt", "LICENSE", "README.md", "CHANGELOG.md", "app", "cmake", "docs", "include",
                   "index", "libarchive", "man", "package", "platform", "tests/support", "zip"]
SDIST_LIBRARY = "library"


def _version():
    with open(os.path.join(PACKAGE_ROOT, NAME, "__init__.py"), encoding="utf-8") as source:
        match = re.search(r'^__version__ = "([^"]+)"$', source.read(), re.M)
    if not match:
        raise RuntimeError("no __version__ in tvhmaker/__init__.py")
    return match.group(1)


def _toml_value(text):
    """A value of the TOML this project's pyproject.toml uses: a basic
    string, an array of them, an inline table of them."""
    text = text.strip()
    if text.startswith('"'):
        return bytes(text[1:-1], "utf-8").decode("unicode_escape")
    if text.startswith("["):
        return [_toml_value(item) for item in re.findall(r'"(?:[^"\\]|\\.)*"', text)]
    if text.startswith("{"):
        return {key: _toml_value(value)
                for key, value in re.findall(r'([A-Za-z0-9_-]+)\s*=\s*("(?:[^"\\]|\\.)*")', text)}
    raise ValueError("pyproject.toml: a value this backend does not read: " + text)


def project_table(path=None):
    """pyproject.toml's [project] table. Read by this small reader (tomllib
    comes with Python 3.11 only), which takes the forms the file uses: keys
    with strings, arrays of strings (over several lines) and inline tables
    of strings."""
    with open(path or os.path.join(PACKAGE_ROOT, "pyproject.toml"), encoding="utf-8") as source:
        lines = source.read().splitlines()
    table, section, pending = {}, None, None
    for line in lines:
        stripped = line.strip()
        if stripped.startswith("#"):
            continue
        if pending is not None:
            pending[1] += " " + stripped
            if stripped.endswith("]"):
                table[pending[0]] = _toml_value(pending[1])
                pending = None
            continue
        if not stripped:
            continue
        if stripped.startswith("["):
            section = stripped.strip("[]").strip()
            continue
        if section != "project":
            continue
        key, _, value = stripped.partition("=")
        key, value = key.strip(), value.strip()
        if value.startswith("[") and not value.endswith("]"):
            pending = [key, value]
        else:
            table[key] = _toml_value(value)
    return table


def _metadata():
    """The core metadata (PKG-INFO, METADATA), version 2.1."""
    project = project_table()
    lines = ["Metadata-Version: 2.1", "Name: " + project["name"], "Version: " + _version(),
             "Summary: " + project["description"], "Requires-Python: " + project["requires-python"]]
    if "license" in project:
        lines.append("License: " + project["license"]["text"])
    if project.get("keywords"):
        lines.append("Keywords: " + ",".join(project["keywords"]))
    lines += ["Classifier: " + classifier for classifier in project.get("classifiers", [])]
    return "\n".join(lines + ["", ""])


def _library_names():
    if sys.platform in ("win32", "cygwin"):
        return ["tvhmaker.dll"]
    if sys.platform == "darwin":
        return ["libtvhmaker.2.dylib"]
    return ["libtvhmaker.so.2"]


def _tag():
    platform = re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())
    return "py3-none-" + platform


def _dist_info():
    return "%s-%s.dist-info" % (NAME, _version())


def _metadata_files():
    """(name inside the .dist-info directory, bytes), RECORD aside."""
    wheel = "\n".join([
        "Wheel-Version: 1.0",
        "Generator: tvhmaker_build",
        "Root-Is-Purelib: false",
        "Tag: " + _tag(),
        "",
    ])
    return [("METADATA", _metadata().encode()), ("WHEEL", wheel.encode()),
            ("top_level.txt", (NAME + "\n").encode())]


def _run(command):
    print("+ " + " ".join(shlex.quote(part) for part in command), file=sys.stderr, flush=True)
    subprocess.run(command, check=True, stdout=sys.stderr)


def _library_source():
    """(the library's CMake project, where to build it)."""
    carried = os.path.join(PACKAGE_ROOT, SDIST_LIBRARY)
    if os.path.exists(os.path.join(carried, "CMakeLists.txt")):
        return carried, os.path.join(PACKAGE_ROOT, "build")
    if os.path.exists(os.path.join(CHECKOUT, "CMakeLists.txt")):
        return CHECKOUT, os.path.join(CHECKOUT, "build", "python")
    raise RuntimeError("tvhmaker is built from a checkout of TVH Maker or from its sdist: neither %s nor %s holds "
                       "a CMakeLists.txt" % (CHECKOUT, carried))


def build_library():
    """Builds the shared library; returns (its path, the name it goes by)."""
    source, build = _library_source()
    cmake = shutil.which("cmake")
    if cmake is None:
        raise RuntimeError("tvhmaker needs CMake to build its shared library (apt-get install cmake)")
    configure = [cmake, "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DTVH_BUILD_TESTS=OFF"]
    if sys.platform.startswith("linux"):
        # The C++ runtime inside the library (its symbols stay hidden): no
        # dependence on the system's libstdc++. (The Windows DLL is linked
        # statically anyway.)
        configure.append("-DCMAKE_SHARED_LINKER_FLAGS=-static-libstdc++ -static-libgcc")
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")) and shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    configure += shlex.split(os.environ.get("TVHMAKER_CMAKE_ARGS", ""))
    _run(configure)
    _run([cmake, "--build", build, "--target", "tvhmaker"])
    for name in _library_names():
        for directory, _, files in os.walk(build):
            if name in files:
                return os.path.join(directory, name), name
    raise RuntimeError("the build made none of %s under %s" % (", ".join(_library_names()), build))


def _package_files():
    """(path in the wheel, file) of the package's sources."""
    out = []
    source = os.path.join(PACKAGE_ROOT, NAME)
    for name in sorted(os.listdir(source)):
        if name.endswith(".py") or name == "py.typed":
            out.append((NAME + "/" + name, os.path.join(source, name)))
    return out


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (path, digest, len(data))


def _write_wheel(wheel_path, entries):
    """entries: (path in the wheel, bytes, executable)."""
    dist_info = _dist_info()
    record = []
    with zipfile.ZipFile(wheel_path, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data, executable in entries:
            info = zipfile.ZipInfo(path, WHEEL_TIME)
            info.external_attr = (0o755 if executable else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
            record.append(_record_line(path, data))
        record.append(dist_info + "/RECORD,,")
        info = zipfile.ZipInfo(dist_info + "/RECORD", WHEEL_TIME)
        info.external_attr = 0o644 << 16
        wheel.writestr(info, ("\n".join(record) + "\n").encode())


def _read(path):
    with open(path, "rb") as source:
        return source.read()


def _tree_files(top, relative):
    """(path from `top`, file) of every file under top/relative, sorted,
    caches and build trees left out."""
    start = os.path.join(top, relative)
    if os.path.isfile(start):
        return [(relative, start)]
    out = []
    for directory, subdirectories, files in os.walk(start):
        subdirectories[:] = sorted(d for d in subdirectories if d not in ("__pycache__", "build"))
        for name in sorted(files):
            if name.endswith(".pyc"):
                continue
            path = os.path.join(directory, name)
            out.append((os.path.relpath(path, top).replace(os.sep, "/"), path))
    return out


def _sdist_files():
    """(path in the sdist, below its top directory; file)."""
    out = [("pyproject.toml", os.path.join(PACKAGE_ROOT, "pyproject.toml"))]
    out += _tree_files(PACKAGE_ROOT, NAME) + _tree_files(PACKAGE_ROOT, "build_backend")
    source, _ = _library_source()
    for relative in LIBRARY_SOURCES:
        out += [(SDIST_LIBRARY + "/" + path, file) for path, file in _tree_files(source, relative)]
    return out


# The PEP 517 hooks.

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    target = os.path.join(metadata_directory, _dist_info())
    os.makedirs(target, exist_ok=True)
    for name, data in _metadata_files():
        with open(os.path.join(target, name), "wb") as out:
            out.write(data)
    return _dist_info()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    library, library_name = build_library()
    entries = [(path, _read(source), False) for path, source in _package_files()]
    entries.append((NAME + "/" + library_name, _read(library), True))
    entries += [(_dist_info() + "/" + name, data, False) for name, data in _metadata_files()]
    file_name = "%s-%s-%s.whl" % (NAME, _version(), _tag())
    os.makedirs(wheel_directory, exist_ok=True)
    _write_wheel(os.path.join(wheel_directory, file_name), entries)
    return file_name


def build_sdist(sdist_directory, config_settings=None):
    top = "%s-%s" % (NAME, _version())
    file_name = top + ".tar.gz"
    os.makedirs(sdist_directory, exist_ok=True)

    def add(archive, path, data, executable=False):
        member = tarfile.TarInfo(top + "/" + path)
        member.size = len(data)
        member.mtime = SDIST_TIME
        member.mode = 0o755 if executable else 0o644
        member.uname = member.gname = ""
        archive.addfile(member, io.BytesIO(data))

    with tarfile.open(os.path.join(sdist_directory, file_name), "w:gz", format=tarfile.PAX_FORMAT) as archive:
        add(archive, "PKG-INFO", _metadata().encode())
        for path, source in _sdist_files():
            add(archive, path, _read(source), os.access(source, os.X_OK))
    return file_name
