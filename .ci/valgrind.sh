#!/usr/bin/env bash
# Runs the end-to-end suite (tests/e2e/test_tvhmake.py) with every tvhmake
# run under valgrind's memcheck, on the native debug build. Each run writes
# its own log; any memcheck error, or a leak, fails the script even where
# the program's own exit code (also 1 on refusals) hides valgrind's.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset debug >/dev/null
cmake --build --preset debug --target tvhmake

work="$(mktemp -d "${TMPDIR:-/tmp}/tvh-valgrind.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/logs"
wrapper="$work/tvhmake"
cat >"$wrapper" <<WRAP
#!/bin/sh
exec valgrind --error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect \\
  --errors-for-leak-kinds=definite,indirect --track-origins=yes --quiet \\
  --log-file="$work/logs/run.%p.log" "$PWD/build/debug/app/tvhmake" "\$@"
WRAP
chmod +x "$wrapper"

# Memcheck makes a run 20 to 50 times slower (65,535 items: about 30 s).
status=0
TVHMAKE="$wrapper" TZ=UTC TVH_RUN_TIMEOUT=300 TVH_TEST_TIMEOUT=400 python3 tests/e2e/test_tvhmake.py || status=$?

runs=$(find "$work/logs" -name '*.log' | wc -l)
# --quiet leaves a log empty unless memcheck has something to say.
reports=$(find "$work/logs" -name '*.log' -size +0 | sort)
if [ -n "$reports" ]; then
  for log in $reports; do
    echo "==== $log"
    cat "$log"
  done
  echo "valgrind reported problems in $(echo "$reports" | wc -l) of $runs runs"
  exit 1
fi
echo "valgrind: $runs runs of tvhmake, no reports"
exit "$status"
