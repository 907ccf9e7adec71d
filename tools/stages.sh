# The stages of the test command, each with its output kept aside and one line with
# its outcome and time; sourced by tools/test-all.sh and by its own test. A stage runs
# in the foreground (stage), or in the background beside others (stage_start), its
# line printed when the test command waits for it (stage_wait), so that the lines
# keep the command's order whatever finishes first.
#
# Each stage runs as a job of its own process group, so that SIGINT or SIGTERM
# (Ctrl+C reaches only the script, which the terminal's foreground group holds)
# ends every stage running whole at once, however the stage's programs take those
# signals (the fuzzer catches SIGINT and would end "normally"). What left the group
# (a server that made itself a daemon) carries the run's mark in its environment,
# and is ended too. The script then says where it stopped and ends with 130 or 143.
# Needs: logs (a folder of the run's own) and failed (an array).
export NIGHTCISTERNS_TEST_ALL_RUN=$$
declare -A stage_pids=()    # NAME -> the stage's process group
declare -A stage_starts=()  # NAME -> when it began, in nanoseconds
declare -A stage_logs=()    # NAME -> its output
declare -A stage_times=()   # NAME -> how long it took, in seconds, once waited for
stage_order=()              # the names, in the order they were waited for
stage_count=0

# Every process of this run still running, found by its mark, is killed: one grep
# over every process's environment, which a loaded machine runs as fast as one.
end_marked_processes() {
  local mark="NIGHTCISTERNS_TEST_ALL_RUN=$$" environ pid
  while IFS= read -r environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" != $$ ] || continue
    kill -KILL "$pid" 2>/dev/null || true
  done < <(grep -lzx -- "$mark" /proc/[0-9]*/environ 2>/dev/null || true)
}

stop_run() {  # SIGNAL STATUS
  trap - INT TERM
  local names=() name pid
  for name in "${!stage_pids[@]}"; do
    names+=("$name")
    kill -TERM -- "-${stage_pids[$name]}" 2>/dev/null || true
  done
  local tenths=0 alive=true
  while $alive && [ $tenths -lt 10 ]; do
    alive=false
    for pid in "${stage_pids[@]}"; do kill -0 -- "-$pid" 2>/dev/null && alive=true; done
    if $alive; then
      sleep 0.1
      tenths=$((tenths + 1))
    fi
  done
  for pid in "${stage_pids[@]}"; do
    kill -KILL -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  end_marked_processes
  echo
  local where="the time between stages"
  if [ ${#names[@]} -gt 0 ]; then
    where=$(printf '%s\n' "${names[@]}" | sort | paste -sd, - | sed 's/,/, /g')
  fi
  echo "stopped by SIG$1 during: $where"
  exit "$2"
}
trap 'stop_run INT 130' INT
trap 'stop_run TERM 143' TERM

# stage_start NAME COMMAND...: starts the command as a stage beside the others, its
# output kept aside.
stage_start() {
  local name=$1
  shift
  stage_count=$((stage_count + 1))
  local log=$logs/stage-$stage_count.log
  stage_logs[$name]=$log
  stage_starts[$name]=$(date +%s%N)
  set -m  # the job in a process group of its own; the script keeps the terminal
  {
    local status=0
    "$@" || status=$?
    date +%s%N >"$log.end"  # its time is its own, however long before it is waited for
    exit "$status"
  } >"$log" 2>&1 </dev/null &
  stage_pids[$name]=$!
  set +m
}

# stage_wait NAME: waits for the stage, and prints one line with its outcome and its
# time; on failure its output follows. Its status is the stage's.
stage_wait() {
  local name=$1 status=0
  printf '%-58s' "$name"
  wait "${stage_pids[$name]}" || status=$?
  unset "stage_pids[$name]"
  local ended
  ended=$(cat "${stage_logs[$name]}.end" 2>/dev/null || date +%s%N)
  local tenths=$(((ended - ${stage_starts[$name]}) / 100000000))
  local seconds=$((tenths / 10)).$((tenths % 10))
  stage_times[$name]=$seconds
  stage_order+=("$name")
  if [ "$status" -eq 0 ]; then
    printf 'passed %6s s\n' "$seconds"
  else
    printf 'FAILED %6s s\n' "$seconds"
    sed 's/^/    /' "${stage_logs[$name]}"
    failed+=("$name")
  fi
  return "$status"
}

# stage NAME COMMAND...: runs the command as a stage, alone, and prints its line.
stage() {
  local name=$1
  shift
  stage_start "$name" "$@"
  stage_wait "$name"
}
