#!/usr/bin/env bash
# Runs the benchmark: the real program in pseudo-terminals (one table of figures),
# then the in-process pieces with Google Benchmark. Arguments go to the first:
#   --seconds S (60)  --instances N (200)  --scale-seconds S (20)  --escape-runs N (10)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(libvterm-dev libbenchmark-dev)
command -v make >/dev/null 2>&1 || packages+=(make)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build-bench -DNIGHTCISTERNS_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
build-bench/bench/advert_bench "$@"
echo
build-bench/bench/display_bench --benchmark_min_time=0.2
