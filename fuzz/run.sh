#!/usr/bin/env bash
# Builds the fuzz targets (preset `fuzz`) and runs each one for SECONDS
# seconds, one after the other. The committed seed corpus is only read; new
# inputs go to a working corpus under build/fuzz-run/. Fails when a target
# exits non-zero or leaves a crash, leak, timeout or out-of-memory file.
#
#   bash fuzz/run.sh 60
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:?usage: fuzz/run.sh SECONDS}"
targets=(fuzz_package fuzz_index fuzz_libitem fuzz_ziparchive fuzz_items)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work=build/fuzz-run
failed=()
for target in "${targets[@]}"; do
  dir="$work/$target"
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  echo "==== $target: $seconds s"
  status=0
  "build/fuzz/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
    "$dir/corpus" "fuzz/corpus/$target" >"$dir/log.txt" 2>&1 || status=$?
  grep -E '^stat::number_of_executed_units|^Done ' "$dir/log.txt" || true
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$dir/artifacts")" ]; then
    echo "FINDING in $target (exit $status); artifacts in $dir/artifacts:"
    ls -l "$dir/artifacts"
    tail -n 60 "$dir/log.txt"
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}"
  exit 1
fi
echo "fuzzing: no findings"
