#!/usr/bin/env bash
# Keeps the benchmarks from rotting: the comparison on the small archive with
# a few runs, and one short pass of the micro-benchmarks. The performance
# goals are checked by a full run (bench/run.py), not here.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh
ensure_packages hyperfine libzip-dev libbenchmark-dev time unzip pkg-config

cmake --preset release && cmake --build --preset release
python3 bench/run.py --quick
python3 bench/read_items.py --quick
cmake --preset bench && cmake --build --preset bench
./build/bench/bench/micro/tvh_microbench --benchmark_min_time=0.01
