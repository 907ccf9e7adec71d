#!/usr/bin/env bash
# The test command stopped by SIGINT (Ctrl+C) or SIGTERM during a stage: it ends at
# once with 130 or 143 and a line saying where, and nothing it started runs on. The
# stages are stand-ins run by the test command's own stage code (tools/stages.sh):
# for a fuzzer, a program that catches SIGINT and SIGTERM and carries on, with a
# child that made itself a daemon; for the suite, the program tests with doors
# running. Argument: the program tests' executable.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
program_tests=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/nightcisterns-stop-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
started=$scratch/started
failures=0

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

descendants() {  # PID
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

marked() {  # RUN
  local environ
  for environ in /proc/[0-9]*/environ; do
    if grep -qzx -- "NIGHTCISTERNS_TEST_ALL_RUN=$1" "$environ" 2>/dev/null; then echo "${environ//[^0-9]/}"; fi
  done
}

# check NAME SIGNAL STATUS SETTLE COMMAND...: the stage code runs one stage of the
# command; once it has started, and SETTLE seconds later, the run gets the signal.
check() {
  local name=$1 signal=$2 expected=$3 settle=$4
  shift 4
  rm -f "$started"
  # As a job, so that the run starts with SIGINT heard, as from a terminal.
  set -m
  bash -c '
    cd "$1"
    shift
    logs=$(mktemp -d "${TMPDIR:-/tmp}/nightcisterns-stop-logs.XXXXXX")
    trap "rm -rf \"\$logs\"" EXIT
    failed=()
    source tools/stages.sh
    stage "$@" || true
    echo "went on after the stage"
  ' run "$here" "$name" "$@" >"$scratch/output" 2>&1 &
  local run=$!
  set +m
  local tenths=0
  while [ ! -e "$started" ] && [ $tenths -lt 200 ]; do
    sleep 0.1
    tenths=$((tenths + 1))
  done
  [ -e "$started" ] || fail "$name: the stage did not start"
  sleep "$settle"
  local running
  running=$(descendants "$run")
  local sent
  sent=$(date +%s%N)
  kill -"$signal" "$run"
  local status=0
  wait "$run" || status=$?
  local took=$((($(date +%s%N) - sent) / 1000000))
  [ "$status" -eq "$expected" ] || fail "$name: status $status, not $expected"
  grep -qx "stopped by SIG$signal during: $name" "$scratch/output" || fail "$name: no line saying where it stopped"
  ! grep -q "went on" "$scratch/output" || fail "$name: the run went on after the signal"
  [ "$took" -lt 5000 ] || fail "$name: it took $took ms to stop"
  [ -n "$running" ] || fail "$name: nothing ran when the signal came"
  local left pid
  for tenths in $(seq 30); do
    left=""
    for pid in $running $(marked "$run"); do
      if [ -e /proc/"$pid" ] && ! grep -q '^State:.*[ZX]' /proc/"$pid"/status 2>/dev/null; then left+=" $pid"; fi
    done
    [ -n "$left" ] || break
    sleep 0.1
  done
  [ -z "$left" ] || fail "$name: still running:$left $(ps -o pid=,args= -p "${left// /,}" 2>/dev/null || true)"
  echo "$name, SIG$signal: status $status in $took ms; $(echo "$running" | wc -w) processes ended"
  sed 's/^/    /' "$scratch/output"
}

# The fuzzer's stand-in: deaf to SIGINT and SIGTERM, with a daemon of its own.
fuzzer="trap 'echo caught, carrying on' INT TERM; setsid sleep 300 & touch '$started'; while :; do sleep 0.1; done"
check "fuzz stand-in" INT 130 0.3 bash -c "$fuzzer"
check "fuzz stand-in" TERM 143 0.3 bash -c "$fuzzer"
# The suite: the program tests, a slow door caller and real clients running.
suite="touch '$started'; exec '$program_tests' --gtest_filter='EscapeAfter/SlowLine.*:Clients/RealClient.*'"
check "suite" INT 130 1.5 bash -c "$suite"

[ "$failures" -eq 0 ] || exit 1
echo "all stopped"
