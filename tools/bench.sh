#!/usr/bin/env bash
# Runs the benchmark: the real program in pseudo-terminals (one table of figures),
# then the in-process pieces with Google Benchmark. Arguments go to the first:
#   --seconds S (60)  --instances N (200)  --scale-seconds S (20)  --escape-runs N (20)
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-packages.sh libvterm-dev libbenchmark-dev

cmake -S . -B build-bench -DNIGHTCISTERNS_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
cmake --build build-bench -j "$jobs" >/dev/null
build-bench/bench/advert_bench "$@"
echo
build-bench/bench/door_bench
echo
build-bench/bench/display_bench --benchmark_min_time=0.2
