#!/usr/bin/env bash
# Builds and runs the whole test suite, installing the Debian packages it needs:
# a short fuzz run of the key decoder, the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the suite as shipped, and its Debian package.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-packages.sh libgtest-dev libvterm-dev clang libclang-rt-14-dev tmux socat strace

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}

echo "== fuzzing the key decoder for ${fuzz_seconds} s"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DNIGHTCISTERNS_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$jobs" >/dev/null
rm -rf build-fuzz/seeds build-fuzz/corpus && mkdir -p build-fuzz/seeds build-fuzz/corpus
build-fuzz/tests/fuzz/make_key_seeds build-fuzz/seeds
(cd build-fuzz && tests/fuzz/key_decoder_fuzz -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 \
  -malloc_limit_mb=64 -print_final_stats=1 corpus seeds 2>&1 | grep -E '^(stat::|Done|==|SUMMARY)' || true)
test -z "$(ls build-fuzz/crash-* build-fuzz/leak-* build-fuzz/oom-* build-fuzz/timeout-* 2>/dev/null)" \
  || { echo "the fuzzer found a failing input"; exit 1; }

echo "== the suite under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -DNIGHTCISTERNS_TESTS=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" >/dev/null
cmake --build build-sanitize -j "$jobs" >/dev/null
ctest --test-dir build-sanitize --output-on-failure -j "$jobs" | tail -n 3

echo "== the suite"
cmake -S . -B build-test -DNIGHTCISTERNS_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-test -j "$jobs" >/dev/null
tools/check-package.sh
ctest --test-dir build-test --output-on-failure -j "$jobs"
