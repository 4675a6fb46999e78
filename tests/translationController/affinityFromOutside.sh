#!/bin/bash
# In the affinity mode every host thread of a four-thread program's process (its four
# subject threads, whose ids it prints, and the translator's own) is bound to the same
# single CPU, one the process may run on, as the kernel shows it from outside the process
# (sched_getaffinity of every task in /proc/PID/task).
# With --alert the program runs as "alert" (a build that reaches mode 2 at the second thread):
# once the binding is seen, a native busy loop is pinned to the threads' CPU, and the
# program must see its mode become 4, which the daemon's high-load alerts bring.
# With --least the program runs as "modeTwo" beside a daemon whose samples show the lowest
# CPU this script may run on as the least loaded: the threads must be bound to that one.
# Runs in the daemon's namespace (tools/difftest/with-daemon).
# Usage: affinityFromOutside.sh [--alert|--least] WITH-DAEMON DAEMON TRANSLATOR PROGRAM EMULATOR-COMMAND...
set -u
if [ "${1:-}" != --inside ]; then
  role=outside
  [ "${1:-}" = --alert ] && { role=alert; shift; }
  [ "${1:-}" = --least ] && { role=modeTwo; shift; }
  with_daemon=$1
  daemon=$2
  shift 2
  exec "$with_daemon" --daemon "$daemon" -- bash "$0" --inside "$role" "$@"
fi
role=$2
shift 2
translator=$1
program=$2
shift 2
work=$(mktemp -d)
busy=
trap '[ -n "$busy" ] && kill "$busy" 2>/dev/null; rm -rf "$work"' EXIT
echo SUBJECT_WORLD_ROOT=/ >/etc/opt/brannok-vexa/config

# The program waits, its threads alive, for a line on a pipe this script holds.
mkfifo "$work/go"
"$@" "$translator" "$program" "$role" <"$work/go" >"$work/out" 2>"$work/err" &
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
# Every task of the process, the translator's own threads among them, by the kernel's
# sched_getaffinity (taskset -p); the four subject threads must be among them.
tasks=$(ls "/proc/$process/task" 2>/dev/null)
allowed=()
for task in $tasks; do
  list=$(taskset -cp "$task" 2>/dev/null | sed -n 's/.*affinity list: *//p')
  [ -n "$list" ] && allowed+=("$list")
done
echo "the program's threads ($threads), the process's tasks ($(echo $tasks)): CPUs ${allowed[*]:-none}"
subjects=0
for thread in $threads; do
  case " $(echo $tasks) " in *" $thread "*) subjects=$((subjects + 1)) ;; esac
done
[ "$subjects" = 4 ] || { echo "FAILED: not four subject threads among the tasks"; failures=$((failures + 1)); }
[ "${#allowed[@]}" -gt 4 ] || { echo "FAILED: no thread beyond the four subject threads"; failures=$((failures + 1)); }
for list in "${allowed[@]}"; do
  case $list in
    *[-,]*) echo "FAILED: a thread may run on CPUs $list"; failures=$((failures + 1)) ;;
  esac
  [ "$list" = "${allowed[0]}" ] || { echo "FAILED: threads bound to different CPUs"; failures=$((failures + 1)); }
done
# The daemon's least loaded CPU by its samples: the lowest one this script may run on.
if [ "$role" = modeTwo ]; then
  lowest=$(taskset -cp $$ | sed -n 's/.*affinity list: *//p' | sed 's/[-,].*//')
  [ "${allowed[0]:-}" = "$lowest" ] || { echo "FAILED: not bound to CPU $lowest, the least loaded"; failures=$((failures + 1)); }
fi
# The CPU is one this process (and so the program) may run on.
if [ "${#allowed[@]}" -gt 0 ] && ! taskset -c "${allowed[0]}" true 2>/dev/null; then
  echo "FAILED: CPU ${allowed[0]} is not one the process may run on"
  failures=$((failures + 1))
fi

# The alert case loads the threads' CPU to the full with a native loop of its own; without
# a binding there is nothing to wait for.
if [ "$role" = alert ]; then
  if [ "$failures" = 0 ]; then
    taskset -c "${allowed[0]}" bash -c 'while :; do :; done' &
    busy=$!
  else
    kill "$running" 2>/dev/null
  fi
fi

echo >&"$go"
exec {go}>&-
wait "$running"
status=$?
if [ "$role" = alert ] && ! grep -qx 'MC 4 under load' "$work/out"; then
  echo "FAILED: the mode did not become 4 under load"
  failures=$((failures + 1))
fi
if [ "$status" != 0 ] || [ "$(tail -n 1 "$work/out")" != done ]; then
  echo "FAILED: the program ended with status $status:"
  cat "$work/out" "$work/err"
  failures=$((failures + 1))
fi
[ "$failures" = 0 ] && echo "every thread of the process bound to CPU ${allowed[0]}"
[ "$failures" = 0 ] && [ "$role" = alert ] && echo "the mode became 4 with that CPU loaded"
exit "$failures"
