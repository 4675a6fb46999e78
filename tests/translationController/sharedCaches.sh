#!/bin/bash
# A second run maps the first run's caches: each program runs twice under the sharing build
# beside one daemon (vexa-diff --candidate-twice), both runs agreeing with qemu-i386. The
# first run writes caches (of the program or of ld.so, the partitions active at its exit),
# the second loads them, and the blocks translated on the second run in the partition named
# fall to at most the given percentage of the first run's, counted from the partitions the
# build logs at exit.
# The first run's caches hold what it translated since its last flush: where the program's
# signal handlers raise the precision mode (busybox, dash), the code run before is
# translated again on the second run, under the mode the daemon's hints then start it in.
# Runs in the daemon's namespace (tools/difftest/with-daemon).
# Usage: sharedCaches.sh WITH-DAEMON DAEMON TRANSLATOR I386-DIR WORLD-DOWNLOADS WORLDS-DIR
set -u
if [ "${1:-}" != --inside ]; then
  with_daemon=$1
  daemon=$2
  shift 2
  exec "$with_daemon" --daemon "$daemon" -- bash "$0" --inside "$@"
fi
shift
translator=$1
i386_dir=$2
world_downloads=$3
worlds=$4
here=$(cd "$(dirname "$0")" && pwd)
runner=$here/../../tools/difftest/vexa-diff
logs=/var/opt/brannok-vexa/log
export VEXA_CFG_SHOW_WARNINGS=Y
failures=0
fail() { echo "FAILED: $case_name: $*"; failures=$((failures + 1)); }

# The blocks translated in the partition starting at base (all partitions when base is
# empty) that a run's log shows at exit.
blocks() {
  sed -n "s/.*PARTITION_AT_EXIT 0x${2}[0-9a-f]*-0x[0-9a-f]* blocksTranslated=\([0-9]*\).*/\1/p" "$1" |
    awk '{ sum += $1 } END { print sum + 0 }'
}

# one NAME BASE PERCENT RUNNER-OPTIONS... -- PROGRAM ARGUMENTS...: the partition starting
# at BASE ("" for all) translates at most PERCENT % of its first run's blocks on the second.
one() {
  case_name=$1
  local base=$2 percent=$3
  shift 3
  rm -rf "${logs:?}"/*
  "$runner" --translator "$translator" --world --world-base "$worlds" --candidate-twice "$@" ||
    fail "a run's output differs from qemu-i386's"
  local files
  mapfile -t files < <(ls "$logs" | sort -t. -k4,4n)
  [ "${#files[@]}" = 2 ] || { fail "${#files[@]} logs, not 2"; return; }
  local first=$logs/${files[0]} second=$logs/${files[1]}
  local wrote loaded before after
  wrote=$(grep -c "PTC: Successfully wrote cache" "$first")
  loaded=$(grep -c "PTC: Successfully loaded cache" "$second")
  before=$(blocks "$first" "$base")
  after=$(blocks "$second" "$base")
  echo "$case_name: $wrote caches written, $loaded loaded; blocks translated $before, then $after"
  [ "$wrote" -ge 1 ] || fail "the first run wrote no cache"
  # Every cache the first run wrote is found again: the program's and its ELF interpreter's
  # files are the same ones on both runs.
  [ "$loaded" -ge "$wrote" ] || fail "the second run loaded $loaded of the $wrote caches"
  [ "$before" -gt 0 ] && [ $((after * 100)) -le $((before * percent)) ] ||
    fail "the blocks fell from $before to $after, not to $percent %"
}

one hello.static 8049000 10 -- "$i386_dir/programs_hello_static"
one hello.dynamic befcc000 10 -- "$i386_dir/programs_hello_dynamic"
in_world=(--world-seed "$world_downloads" --in-world --binfmt-sandbox)
one busybox 8049000 60 "${in_world[@]}" --world-seed "$(dirname "$world_downloads")/world-seed" -- \
  /bin/busybox sh -c true
one dash 70002000 10 "${in_world[@]}" -- /bin/dash -c 'echo $((6*7))'
one ls "" 95 "${in_world[@]}" -- /bin/ls -l /bin/dash /bin/ls
# While caches are held, the daemon's cache directory shows no name.
[ -z "$(ls -A /var/opt/brannok-vexa/daemon/cache)" ] || { case_name=directory; fail "names in the cache directory"; }
[ "$failures" = 0 ] && echo "PASSED"
exit $((failures > 0))
