"""The build backend (PEP 517) of the tvhmaker Python package.

It builds the shared library from the checkout this directory lies in
(CMake, target `tvhmaker`, Release, tests off, the C++ runtime linked in
on Linux, in <checkout>/build/python) and writes a wheel holding the
package and the library next to it. Plain
Python, with nothing to install first: pip runs it without network and
without setuptools or wheel, so

    python3 -m pip install --no-build-isolation --no-index ./python

works on any Python 3 with pip. Needs CMake, a C++20 compiler and zlib's
headers (the library's own build needs; Ninja is used where installed).

Environment: TVHMAKER_CMAKE_ARGS adds arguments to the CMake configure
step (split as a shell would); CMAKE_BUILD_PARALLEL_LEVEL as CMake reads it.
"""
import base64
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_ROOT = os.path.dirname(HERE)  # python/
CHECKOUT = os.path.dirname(PACKAGE_ROOT)
NAME = "tvhmaker"
SUMMARY = "Read the items of ZIP theme packages by name through their .tvh index (TVH Maker's library)"
REQUIRES_PYTHON = ">=3.7"
# Zip entries get one fixed time, so that the same files make the same wheel.
WHEEL_TIME = (1980, 1, 1, 0, 0, 0)


def _version():
    with open(os.path.join(PACKAGE_ROOT, NAME, "__init__.py"), encoding="utf-8") as source:
        match = re.search(r'^__version__ = "([^"]+)"$', source.read(), re.M)
    if not match:
        raise RuntimeError("no __version__ in tvhmaker/__init__.py")
    return match.group(1)


def _library_names():
    if sys.platform in ("win32", "cygwin"):
        return ["tvhmaker.dll"]
    if sys.platform == "darwin":
        return ["libtvhmaker.1.dylib"]
    return ["libtvhmaker.so.1"]


def _tag():
    platform = re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())
    return "py3-none-" + platform


def _dist_info():
    return "%s-%s.dist-info" % (NAME, _version())


def _metadata_files():
    """(name inside the .dist-info directory, bytes), RECORD aside."""
    metadata = "\n".join([
        "Metadata-Version: 2.1",
        "Name: " + NAME,
        "Version: " + _version(),
        "Summary: " + SUMMARY,
        "Requires-Python: " + REQUIRES_PYTHON,
        "",
        "",
    ])
    wheel = "\n".join([
        "Wheel-Version: 1.0",
        "Generator: tvhmaker_build",
        "Root-Is-Purelib: false",
        "Tag: " + _tag(),
        "",
    ])
    return [("METADATA", metadata.encode()), ("WHEEL", wheel.encode()), ("top_level.txt", (NAME + "\n").encode())]


def _run(command):
    print("+ " + " ".join(shlex.quote(part) for part in command), file=sys.stderr, flush=True)
    subprocess.run(command, check=True, stdout=sys.stderr)


def build_library():
    """Builds the shared library; returns (its path, the name it goes by)."""
    if not os.path.exists(os.path.join(CHECKOUT, "CMakeLists.txt")):
        raise RuntimeError("tvhmaker is built from a checkout of TVH Maker: %s holds no CMakeLists.txt" % CHECKOUT)
    cmake = shutil.which("cmake")
    if cmake is None:
        raise RuntimeError("tvhmaker needs CMake to build its shared library (apt-get install cmake)")
    build = os.path.join(CHECKOUT, "build", "python")
    configure = [cmake, "-S", CHECKOUT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DTVH_BUILD_TESTS=OFF"]
    if sys.platform.startswith("linux"):
        # The C++ runtime inside the library (its symbols stay hidden): no
        # dependence on the system's libstdc++, and an import that does not
        # load and relocate it, a third of what a short script spends in
        # tvhmaker. (The Windows DLL is linked statically anyway.)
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


# The PEP 517 hooks.

def get_requires_for_build_wheel(config_settings=None):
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
