# The stages of the test command, each with its output kept aside and one line with
# its outcome and time; sourced by tools/test-all.sh and by its own test.
#
# Each stage runs as a job of its own process group, so that SIGINT or SIGTERM
# (Ctrl+C reaches only the script, which the terminal's foreground group holds)
# ends the stage whole at once, however the stage's programs take those signals (the
# fuzzer catches SIGINT and would end "normally"). What left the group (a server
# that made itself a daemon) carries the run's mark in its environment, and is
# ended too. The script then says where it stopped and ends with 130 or 143.
# Needs: logs (a folder of the run's own) and failed (an array).
export NIGHTCISTERNS_TEST_ALL_RUN=$$
stage_pid=
stage_name=

# Every process of this run still running, found by its mark, is killed.
end_marked_processes() {
  local mark="NIGHTCISTERNS_TEST_ALL_RUN=$$" environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" != $$ ] || continue
    if grep -qzx -- "$mark" "$environ" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  done
}

stop_run() {  # SIGNAL STATUS
  trap - INT TERM
  if [ -n "$stage_pid" ]; then
    kill -TERM -- "-$stage_pid" 2>/dev/null || true
    local tenths=0
    while kill -0 -- "-$stage_pid" 2>/dev/null && [ $tenths -lt 10 ]; do
      sleep 0.1
      tenths=$((tenths + 1))
    done
    kill -KILL -- "-$stage_pid" 2>/dev/null || true
    wait "$stage_pid" 2>/dev/null || true
  fi
  end_marked_processes
  echo
  echo "stopped by SIG$1 during: ${stage_name:-the time between stages}"
  exit "$2"
}
trap 'stop_run INT 130' INT
trap 'stop_run TERM 143' TERM

# stage NAME COMMAND...: runs the command with its output kept aside, and prints
# one line with the outcome and the time; on failure the output follows.
stage() {
  local name=$1
  shift
  local log=$logs/stage.log start status=0
  start=$(date +%s%N)
  printf '%-58s' "$name"
  stage_name=$name
  set -m  # the job in a process group of its own; the script keeps the terminal
  "$@" >"$log" 2>&1 </dev/null &
  stage_pid=$!
  set +m
  wait "$stage_pid" || status=$?
  stage_pid=
  stage_name=
  local tenths=$((($(date +%s%N) - start) / 100000000))
  local seconds=$((tenths / 10)).$((tenths % 10))
  if [ "$status" -eq 0 ]; then
    printf 'passed %6s s\n' "$seconds"
  else
    printf 'FAILED %6s s\n' "$seconds"
    sed 's/^/    /' "$log"
    failed+=("$name")
  fi
  return "$status"
}
