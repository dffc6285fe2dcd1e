#!/usr/bin/env bash
# The Python package as a user installs it: a fresh clone of the committed
# tree, the README's install command (python3 -m pip install
# --no-build-isolation --no-index ./python, no network) run in a virtual
# environment of each Python 3 at hand (the first python3 on PATH, and
# Debian's), `import tvhmaker` outside the checkout, and the Python tests
# against the installed package (no TVHMAKER_LIBRARY, no PYTHONPATH). Then
# an sdist made, and installed from alone; the type hints checked (mypy
# --strict) where mypy is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q "$PWD" "$work/clone"
echo "fresh clone of $(git -C "$work/clone" log -1 --format='%h %s')"
unset TVHMAKER_LIBRARY PYTHONPATH

# Each interpreter once, by its real path.
pythons=()
for candidate in "$(command -v python3)" /usr/bin/python3; do
  [ -x "$candidate" ] || continue
  real=$("$candidate" -c 'import sys; print(sys.executable)')
  case " ${pythons[*]-} " in *" $real "*) ;; *) pythons+=("$real") ;; esac
done

n=0
for python in "${pythons[@]}"; do
  n=$((n + 1))
  venv="$work/venv$n"
  # --system-site-packages: Debian's pytest, for the tests below.
  "$python" -m venv --system-site-packages "$venv"
  echo "== $python ($("$venv/bin/python3" --version))"
  (cd "$work/clone" && PATH="$venv/bin:$PATH" python3 -m pip install -q --no-build-isolation --no-index ./python)
  # Outside the checkout: the installed package, its library beside it.
  (cd "$work" && "$venv/bin/python3" - "$work/clone/examples/blue.zip" <<'PY'
import os, sys, zipfile
import tvhmaker
site = os.path.dirname(os.path.dirname(tvhmaker.__file__))
assert site.startswith(sys.prefix), tvhmaker.__file__
assert os.path.dirname(tvhmaker.library_path) == os.path.dirname(tvhmaker.__file__), tvhmaker.library_path
with tvhmaker.open(sys.argv[1]) as theme, zipfile.ZipFile(sys.argv[1]) as archive:
    for info in archive.infolist():
        assert theme.read(info.filename) == archive.read(info), info.filename
    print("import tvhmaker: %s, library %s, %d items read" % (tvhmaker.__file__, tvhmaker.library_path, len(theme)))
PY
  )
  if "$venv/bin/python3" -c "import pytest" 2>/dev/null; then
    (cd "$work" && TZ=UTC "$venv/bin/python3" -m pytest -q -p no:cacheprovider --rootdir="$work/clone/tests/python" \
      "$work/clone/tests/python")
  fi
  "$venv/bin/python3" -m pip uninstall -q -y tvhmaker
  (cd "$work" && ! "$venv/bin/python3" -c "import tvhmaker" 2>/dev/null) || { echo "uninstall left tvhmaker" >&2; exit 1; }
done

# The sdist the backend makes (the package, the backend and the library's
# sources), installed as pip installs any sdist: a wheel built from it alone.
"${pythons[0]}" - "$work/clone/python" "$work/sdist" <<'PY'
import sys
sys.path.insert(0, sys.argv[1] + "/build_backend")
import tvhmaker_build
print("sdist:", tvhmaker_build.build_sdist(sys.argv[2]))
PY
"${pythons[0]}" -m venv --system-site-packages "$work/venv-sdist"
(cd "$work" && "$work/venv-sdist/bin/python3" -m pip install -q --no-build-isolation --no-index "$work"/sdist/tvhmaker-*.tar.gz)
(cd "$work" && "$work/venv-sdist/bin/python3" - "$work/clone/examples/blue.zip" <<'PY'
import sys, zipfile
import tvhmaker
with tvhmaker.open(sys.argv[1]) as theme, zipfile.ZipFile(sys.argv[1]) as archive:
    assert all(theme.read(i.filename) == archive.read(i) for i in archive.infolist())
    print("from the sdist: %s, %d items read" % (tvhmaker.library_path, len(theme)))
PY
)

if command -v mypy >/dev/null; then
  (cd "$work/clone/python" && mypy --strict tvhmaker)
fi
echo "python package check passed"
