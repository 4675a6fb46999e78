#!/bin/bash
# The affinity mode binds every subject thread to the one CPU the daemon chose: a program's
# four threads read their affinity, run by the affinity test build beside a daemon of its
# own (tools/difftest/with-daemon). The daemon can choose only once it has sampled the
# loads (a second after it starts); a run that starts before finds no CPU and stays unbound,
# so the program runs again until a run finds one (a bound for a machine that never lets
# the daemon sample, not a timed check).
# Usage: affinityBinding.sh WITH-DAEMON DAEMON TRANSLATOR PROGRAM EMULATOR-COMMAND...
set -u
with_daemon=$1 daemon=$2 translator=$3 program=$4
shift 4
exec "$with_daemon" --daemon "$daemon" -- bash -c '
  translator=$1 program=$2
  shift 2
  echo SUBJECT_WORLD_ROOT=/ >/etc/opt/brannok-vexa/config
  expected="threads bound to one CPU: 4 of 4, the same CPU: yes"
  for try in $(seq 30); do
    output=$("$@" "$translator" "$program")
    [ "$output" = "$expected" ] && { echo "$output"; exit 0; }
    sleep 1
  done
  echo "never bound: $output"
  exit 1' sh "$translator" "$program" "$@"
