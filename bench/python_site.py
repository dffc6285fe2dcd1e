"""The Python package laid out as an installation lays it out, for the
Python benchmarks: a copy of python/tvhmaker compiled to bytecode, with the
shared library next to it, in OUT/python-site, put on PYTHONPATH. The
library is built as the installation builds it (through
python/build_backend: Release, the C++ runtime linked in, in build/python)
unless one is given."""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def install(out, python, library=None):
    """The site directory, now on PYTHONPATH; `library` the file to use."""
    if library is None:
        sys.path.insert(0, os.path.join(ROOT, "python", "build_backend"))
        import tvhmaker_build
        library, _ = tvhmaker_build.build_library()
    os.environ.pop("TVHMAKER_LIBRARY", None)
    # The standard library's zipfile is compiled too.
    site = os.path.join(out, "python-site")
    shutil.rmtree(site, ignore_errors=True)
    shutil.copytree(os.path.join(ROOT, "python", "tvhmaker"), os.path.join(site, "tvhmaker"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(library, os.path.join(site, "tvhmaker", os.path.basename(library)))
    subprocess.run([python, "-m", "compileall", "-q", site], check=True)
    os.environ["PYTHONPATH"] = site
    return site
