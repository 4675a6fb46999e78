#!/bin/bash
# In the affinity mode every subject thread of a four-thread program is bound to the same
# single CPU, one the process may run on, as the kernel shows it from outside the process
# (Cpus_allowed_list of /proc/PID/task/TID/status, per thread id the program prints).
# Runs in the daemon's namespace (tools/difftest/with-daemon).
# Usage: affinityFromOutside.sh WITH-DAEMON DAEMON TRANSLATOR PROGRAM EMULATOR-COMMAND...
set -u
if [ "${1:-}" != --inside ]; then
  with_daemon=$1
  daemon=$2
  shift 2
  exec "$with_daemon" --daemon "$daemon" -- bash "$0" --inside "$@"
fi
shift
translator=$1
program=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo SUBJECT_WORLD_ROOT=/ >/etc/opt/brannok-vexa/config

# The program waits, its threads alive, for a line on a pipe this script holds.
mkfifo "$work/go"
"$@" "$translator" "$program" outside <"$work/go" >"$work/out" 2>"$work/err" &
running=$!
exec {go}>"$work/go"
# Short naps that start no process (a read with a time limit on a pipe that never holds
# data), for at most 60 s, a safety net only: the program prints its threads at once.
exec {nap}<> <(:)
for ((wait = 0; wait < 600; wait++)); do
  grep -q '^process ' "$work/out" && break
  kill -0 "$running" 2>/dev/null || break
  read -r -t 0.1 -u "$nap" _
done
exec {nap}<&-
read -r _ process _ threads <"$work/out"
failures=0
allowed=()
for thread in $threads; do
  list=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' "/proc/$process/task/$thread/status")
  allowed+=("$list")
done
echo "the program's threads ($threads): CPUs ${allowed[*]:-none}"
[ "${#allowed[@]}" = 4 ] || { echo "FAILED: not four subject threads"; failures=$((failures + 1)); }
for list in "${allowed[@]}"; do
  case $list in
    *[-,]*) echo "FAILED: a thread may run on CPUs $list"; failures=$((failures + 1)) ;;
  esac
  [ "$list" = "${allowed[0]}" ] || { echo "FAILED: threads bound to different CPUs"; failures=$((failures + 1)); }
done
# The CPU is one this process (and so the program) may run on.
if [ "${#allowed[@]}" -gt 0 ] && ! taskset -c "${allowed[0]}" true 2>/dev/null; then
  echo "FAILED: CPU ${allowed[0]} is not one the process may run on"
  failures=$((failures + 1))
fi

echo >&"$go"
exec {go}>&-
wait "$running"
status=$?
if [ "$status" != 0 ] || [ "$(tail -n 1 "$work/out")" != done ]; then
  echo "FAILED: the program ended with status $status:"
  cat "$work/out" "$work/err"
  failures=$((failures + 1))
fi
[ "$failures" = 0 ] && echo "every subject thread bound to CPU ${allowed[0]}"
exit "$failures"
