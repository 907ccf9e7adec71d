#!/usr/bin/env bash
# Runs the benchmark: the real program in pseudo-terminals (one table of figures),
# then the in-process pieces with Google Benchmark. Arguments go to the first:
#   --seconds S (60)  --repetitions N (5)  --load N (one a core)  --instances N (200)
#   --scale-seconds S (20)  --escape-runs N (20)
# CPU and memory come side by side with the bare loop (bench/frame_floor) and the
# same marquee written with ncurses (bench/ncurses_marquee), as ratios to both, on
# the machine as it is and again with every core kept busy. NIGHTCISTERNS_PROGRAM
# names another build of the program to measure in its place.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-packages.sh libvterm-dev libbenchmark-dev libncurses-dev valgrind

cmake -S . -B build-bench -DNIGHTCISTERNS_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
cmake --build build-bench -j "$jobs" >/dev/null
# Pages of a file just written count as dirty until they reach the disk.
sync
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
build-bench/bench/advert_bench "$@"
echo
build-bench/bench/door_bench
echo
build-bench/bench/display_bench --benchmark_min_time=0.2
