#!/usr/bin/env bash
# The whole test command: the Debian packages it needs, every fuzz target for
# FUZZ_SECONDS (30) each, the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer built with clang++, the suite as shipped built with
# g++ (warnings are errors in both), the layout clang-format gives, and the Debian
# package. One line per stage with its time; a stage that fails shows its whole
# output and the test command goes on with the next, then fails.
# Run it as yourself: it asks sudo only to install packages. JOBS (at most 6)
# sets how many compilers and tests run at once.
set -euo pipefail
cd "$(dirname "$0")/.."

# --record[=HOW]: once every stage passed, each stage's time goes into doc/figures.md,
# in a section of its own for HOW the command ran ("pinned to two busy cores", say).
record=false
record_how=""
case ${1:-} in
  --record) record=true ;;
  --record=*)
    record=true
    record_how=${1#--record=}
    ;;
  "") ;;
  *)
    echo "usage: tools/test-all.sh [--record[=HOW]]" >&2
    exit 2
    ;;
esac
started=$(date +%s)

jobs=${JOBS:-$(nproc)}
[ "$jobs" -le 6 ] || jobs=6
fuzz_seconds=${FUZZ_SECONDS:-30}
packages=(cmake g++ bash dash libgtest-dev libvterm-dev clang libclang-rt-14-dev tmux socat strace ncurses-bin
  ncurses-term putty-tools inetutils-telnet lintian debhelper dpkg-dev fakeroot systemd systemd-container chromium
  websockify libjs-xterm node-xterm python3-websocket firefox-esr iproute2 openssh-server openssh-client clang-format
  ansilove libpng-dev libbenchmark-dev libncurses-dev man-db)

# Started with sudo in a checkout of the user who ran sudo: only the packages are
# installed as root; the rest runs as that user, so that no build folder in the
# checkout is left to root.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] &&
  [ "$(stat -c %U .)" = "$SUDO_USER" ]; then
  tools/install-packages.sh "${packages[@]}"
  echo "the packages are installed; the rest runs as $SUDO_USER"
  exec runuser -u "$SUDO_USER" -- env "FUZZ_SECONDS=$fuzz_seconds" "JOBS=$jobs" "TMPDIR=${TMPDIR:-/tmp}" \
    "$PWD/tools/test-all.sh" "$@"
fi
export JOBS=$jobs
# The suites run beside each other and beside the other stages, each test mostly
# waiting for the program it tests: twice the cores' worth at once.
suite_jobs=${SUITE_JOBS:-$((2 * jobs))}
logs=$(mktemp -d "${TMPDIR:-/tmp}/nightcisterns-ad-test.XXXXXX")
trap 'rm -rf "$logs"' EXIT
failed=()

source tools/stages.sh

install_packages() { tools/install-packages.sh "${packages[@]}"; }

# Configured afresh each time, so that the folder is built exactly as these
# arguments say, whatever was set in it before, even another compiler.
configure_and_build() {  # FOLDER CMAKE-ARGUMENTS... [-- TARGET]
  local folder=$1 arguments=() target=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    arguments+=("$1")
    shift
  done
  [ $# -eq 0 ] || target=(--target "$2")
  cmake --fresh -S . -B "$folder" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${launcher[@]}" "${arguments[@]}" &&
    cmake --build "$folder" -j "$jobs" "${target[@]}"
}

# A compiler cache where the machine has one: what no change touched since the last
# run is not compiled again. The precompiled headers' time stamps and defines may
# differ from run to run without changing what they hold.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi

# The suite, showing the failing tests' own output and the summary; the lines of
# tests that passed are left out. Its whole output stays in the folder's log for
# suite_summary.
run_suite() {  # FOLDER [CTEST-ARGUMENTS...]
  local folder=$1 status=0 log=$logs/ctest-$(basename "$1").log
  shift
  ctest --test-dir "$folder" --output-on-failure -j "$suite_jobs" "$@" >"$log" 2>&1 || status=$?
  grep -Ev '^ *([0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec| +Start +[0-9]+: .*)$' "$log"
  return "$status"
}

# The suite under the sanitizers; the program's own reports, which it writes to
# files while it runs in the tests' pseudo-terminals, count as failures too.
sanitizer_suite() {
  local reports=$PWD/build-sanitize/sanitizer-reports
  rm -rf "$reports" && mkdir -p "$reports" || return 1
  local status=0
  # The tests labelled `once` (the browsers, the container of the web units, the
  # test command's own stage code) test what the sanitizers do not watch: they run
  # with the shipped suite alone.
  run_suite build-sanitize -LE once || status=$?
  local untraced=0
  for report in "$reports"/*; do
    [ -e "$report" ] || continue
    # The tests that watch the program under strace leave it no leak check; that
    # is no finding, but every other report is.
    if grep -q 'LeakSanitizer does not work under ptrace' "$report" && ! grep -q 'ERROR:' "$report"; then
      untraced=$((untraced + 1))
      continue
    fi
    echo "== the program's sanitizer report $(basename "$report"):"
    cat "$report"
    status=1
  done
  [ "$untraced" -eq 0 ] || echo "runs under strace, where the leak check cannot run: $untraced"
  return "$status"
}

# One fuzz target from its seeds, in a fresh folder, so that an input an earlier
# run found does not fail this one and this run's findings are its own.
fuzz() {  # STEM
  local stem=$1 folder=$PWD/build-fuzz/runs/$1
  rm -rf "$folder" && mkdir -p "$folder/corpus" "$folder/seeds" || return 1
  if [ -x "build-fuzz/tests/fuzz/make_${stem}_seeds" ]; then
    "build-fuzz/tests/fuzz/make_${stem}_seeds" "$folder/seeds" || return 1
  fi
  local status=0
  "build-fuzz/tests/fuzz/${stem}_fuzz" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -malloc_limit_mb=64 \
    -print_final_stats=1 -artifact_prefix="$folder/" "$folder/corpus" "$folder/seeds" >"$folder/log" 2>&1 ||
    status=$?
  # The report and the final figures; not the progress lines.
  grep -Ev '^#[0-9]+' "$folder/log" | grep -v '^INFO:' || true
  local found=()
  for input in "$folder"/crash-* "$folder"/leak-* "$folder"/oom-* "$folder"/timeout-*; do
    [ ! -e "$input" ] || found+=("$input")
  done
  if [ ${#found[@]} -gt 0 ]; then
    echo "failing inputs: ${found[*]}"
    status=1
  fi
  return "$status"
}

# ctest's closing line of a suite, whatever its outcome, and how many of its tests
# skipped, by name; each one's reason is in the build folder's
# Testing/Temporary/LastTest.log (a skip on an idle machine with every package
# installed is a fault to look into).
suite_summary() {  # FOLDER
  local log=$logs/ctest-$(basename "$1").log
  grep -h -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" || true
  local skipped='^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*Skipped +[0-9.]+ sec'
  echo "skipped: $(grep -c -E "$skipped" "$log" || true)"
  grep -E "$skipped" "$log" | sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+).*/    \1/' || true
}

# A stage whose build fails leaves out the stages that would use what it builds.
skipped() {
  printf '%-58sskipped\n' "$1"
  failed+=("$1")
}

# A stage runs as a job that may not ask at the terminal: sudo asks here, first.
if [ "$(id -u)" -ne 0 ] && ! tools/install-packages.sh --check "${packages[@]}"; then sudo -v || true; fi
stage "packages" install_packages || true
# The layout the .clang-format gives; a change that strays from it fails here, with
# the places clang-format would change.
check_format() { git ls-files -z '*.cpp' '*.h' '*.inc' | xargs -0 clang-format --dry-run --Werror; }
stage "format: clang-format" check_format || true

# The three builds and the package at once, each suite started as soon as its build
# is done and the fuzz targets as soon as theirs is, all of them beside the others:
# much of a suite's time is waiting for what it tests, which the other work fills.
# The sanitizer build is clang's and the shipped one g++'s, so that both compilers
# build everything with warnings as errors.
stage_start "fuzz targets: build (clang)" configure_and_build build-fuzz -DCMAKE_CXX_COMPILER=clang++ \
  -DNIGHTCISTERNS_FUZZ=ON -DNIGHTCISTERNS_HARDEN=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -- fuzz_targets
stage_start "sanitizers: build (clang)" configure_and_build build-sanitize -DCMAKE_CXX_COMPILER=clang++ \
  -DNIGHTCISTERNS_TESTS=ON -DCMAKE_BUILD_TYPE=Debug -DNIGHTCISTERNS_HARDEN=OFF \
  -DNIGHTCISTERNS_SANITIZER_LOG="$PWD/build-sanitize/sanitizer-reports/report" \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# The benchmarks are built with the shipped suite, so that a change that breaks
# them is seen here; tools/bench.sh runs them.
stage_start "suite: build (g++, Release, hardened)" configure_and_build build-test -DNIGHTCISTERNS_TESTS=ON \
  -DNIGHTCISTERNS_BENCH=ON -DCMAKE_BUILD_TYPE=Release
stage_start "package: dpkg-buildpackage, lintian, scratch root" tools/check-package.sh

# What the suites write, they write in folders of the run's own: TMPDIR and HOME,
# looked at once both are done.
scratch_tmp=$logs/t  # short: a browser's sockets have their path in it
scratch_home=$logs/home
mkdir -p "$scratch_tmp" "$scratch_home"
in_scratch() { TMPDIR=$scratch_tmp HOME=$scratch_home "$@"; }

fuzz_stems=()
if stage_wait "fuzz targets: build (clang)"; then
  for target in build-fuzz/tests/fuzz/*_fuzz; do
    [ -x "$target" ] || continue
    stem=$(basename "$target" _fuzz)
    fuzz_stems+=("$stem")
    stage_start "fuzz $stem for $fuzz_seconds s" fuzz "$stem"
  done
else
  skipped "fuzz"
fi
sanitizers_built=false
if stage_wait "sanitizers: build (clang)"; then
  sanitizers_built=true
  stage_start "sanitizers: the suite" in_scratch sanitizer_suite
fi
shipped_built=false
if stage_wait "suite: build (g++, Release, hardened)"; then
  shipped_built=true
  stage_start "suite" in_scratch run_suite build-test
fi
for stem in "${fuzz_stems[@]}"; do stage_wait "fuzz $stem for $fuzz_seconds s" || true; done
if $sanitizers_built; then
  stage_wait "sanitizers: the suite" || true
  suite_summary build-sanitize
else
  skipped "sanitizers: the suite"
fi
if $shipped_built; then
  stage_wait "suite" || true
  suite_summary build-test
else
  skipped "suite"
fi
stage_wait "package: dpkg-buildpackage, lintian, scratch root" || true

# Nothing a suite made is left in its TMPDIR or HOME once it is done.
nothing_left() {
  local left
  left=$(find "$scratch_tmp" "$scratch_home" -mindepth 1 -maxdepth 3 2>/dev/null | sed "s|^$logs/||")
  [ -z "$left" ] || { echo "left behind:"; echo "$left" | sed 's/^/    /'; return 1; }
}
if $sanitizers_built || $shipped_built; then stage "suites: nothing left in TMPDIR or HOME" nothing_left || true; fi

# The docs state a figure only as doc/figures.md measured it.
stage "figures: the docs agree with doc/figures.md" tools/check-figures.sh || true

# The stages' times, in doc/figures.md's own layout, in place of the section of the
# same name; the benchmark's sections stay.
record_times() {
  local title="## The test command${record_how:+, $record_how}" figures=doc/figures.md took=$(($(date +%s) - started))
  local kept
  kept=$(awk -v title="$title" '$0 == title { skip = 1; next } /^## / { skip = 0 } !skip' "$figures" 2>/dev/null || true)
  {
    printf '%s\n\n' "${kept:-# Measured figures}"
    echo "$title"
    echo
    echo "Written by \`tools/test-all.sh --record${record_how:+=\"$record_how\"}\`: do not edit by hand."
    echo
    echo "- Date: $(date '+%Y-%m-%d %H:%M %z')"
    echo "- Commit: $(git describe --always 2>/dev/null || echo unknown)"
    echo "- Machine: $(nproc) cores to use, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end," \
      "as $( [ "$(id -u)" -eq 0 ] && echo root || echo an ordinary user), JOBS=$jobs"
    echo
    echo "| figure | measured | spread or baseline | target |"
    echo "|---|---|---|---|"
    local row="test command${record_how:+ ($record_how)}" name
    printf '| %s: the whole | %s s | | |\n' "$row" "$took"
    for name in "${stage_order[@]}"; do printf '| %s: %s | %s s | | |\n' "$row" "$name" "${stage_times[$name]}"; done
  } >"$figures.new"
  mv "$figures.new" "$figures"
  echo "recorded in $figures: $title"
}

if [ ${#failed[@]} -gt 0 ]; then
  printf 'failed:'
  printf ' "%s"' "${failed[@]}"
  echo
  exit 1
fi
echo "all passed"
! $record || record_times
