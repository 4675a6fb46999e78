#!/bin/bash
# Where a shared translation cache must not be used, and which cache goes when the store is
# full, through the real daemon and client: static programs run under the sharing build,
# one run after another beside one daemon, and each row says whether the run loads a cache
# and whether it saves one. Every run's output equals qemu-i386's.
# The table "boundaries":
#   - the program's file touched (a new modification time) or replaced by cp and mv (a new
#     inode): its old cache is not found;
#   - another user: the key holds the uid, so user 1001 finds none of user 1000's caches,
#     then its own;
#   - ids that differ (setpriv --ruid=1000 --euid=1001, a set-user-id start): the daemon
#     ignores the process, which loads and saves nothing;
#   - the daemon restarted: it has forgotten every cache;
#   - two processes of one program that end together both save, and a third run loads.
# The table "storage": the cache directory is a tmpfs of 1700 KiB, so the store's limit is
# half of it. The caches of hello (about 224 KiB), memory (328 KiB) and arithmetic (472 KiB)
# do not fit together; arithmetic's save evicts the cache least recently handed out
# (memory's, once hello's was loaded again), and the evicted program is translated afresh.
# An eviction frees at least a quarter of the limit, which memory's cache alone does.
# Runs in the daemon's namespace (tools/difftest/with-daemon).
# Usage: sharedCacheBoundaries.sh WITH-DAEMON DAEMON TRANSLATOR I386-DIR boundaries|storage
set -u
if [ "${1:-}" != --inside ]; then
  with_daemon=$1
  daemon=$2
  size=()
  [ "${5:-}" = storage ] && size=(--cache-size 1700k)
  shift 2
  exec "$with_daemon" --daemon "$daemon" "${size[@]}" -- bash "$0" --inside "$@"
fi
shift
translator=$1
i386_dir=$2
table=$3
logs=/var/opt/brannok-vexa/log
failures=0
fail() { echo "FAILED: $case_name: $*"; failures=$((failures + 1)); }

# A world every user may read, with the translator and the program in it.
world=$(mktemp -d /tmp/vexa-cache-boundaries.XXXXXX) || exit 2
trap 'rm -rf "$world"' EXIT
chmod 0755 "$world"
mkdir -p "$world/bin" "$world/run"
chmod 0777 "$world/run"
install -m 0755 "$translator" "$world/translator" || exit 2
for program in hello memory arithmetic startAndExit; do
  install -m 0755 "$i386_dir/programs_${program}_static" "$world/bin/$program" || exit 2
  qemu-i386 "$world/bin/$program" </dev/null >"$world/$program.reference" 2>&1
done
printf 'SUBJECT_WORLD_ROOT=%s\n' "$world" >/etc/opt/brannok-vexa/config
export VEXA_CFG_SHOW_WARNINGS=Y

# run NAME PROGRAM LOADS SAVES [PREFIX...]: one run of the program (under PREFIX, e.g. setpriv);
# LOADS and SAVES (yes or no) say whether it maps a cache and whether it writes one; SAVES
# "-" leaves the save open (a run that loads saves again only when it translated more).
run() {
  case_name=$1
  local program=$2 loads=$3 saves=$4
  shift 4
  rm -rf "${logs:?}"/*
  (cd "$world/run" && "$@" qemu-ppc64 -L /usr/powerpc64-linux-gnu "$world/translator" "/bin/$program" \
    </dev/null >"$world/run/$case_name.out" 2>&1)
  cmp -s "$world/run/$case_name.out" "$world/$program.reference" || fail "the output differs from qemu-i386's"
  local log
  log=$(cat "$logs"/* 2>/dev/null)
  local loaded=no saved=no
  grep -q "PTC: Successfully loaded cache" <<<"$log" && loaded=yes
  grep -q "PTC: Successfully wrote cache" <<<"$log" && saved=yes
  echo "$case_name: loads $loaded, saves $saved"
  [ "$loaded" = "$loads" ] || fail "loads $loaded, not $loads"
  [ "$saves" = - ] || [ "$saved" = "$saves" ] || fail "saves $saved, not $saves"
}

as1000=(setpriv --reuid=1000 --regid=1000 --clear-groups)
as1001=(setpriv --reuid=1001 --regid=1001 --clear-groups)

storage() {
  run hello hello no yes "${as1000[@]}"
  run memory memory no yes "${as1000[@]}"
  run helloAgain hello yes - "${as1000[@]}"
  run arithmetic arithmetic no yes "${as1000[@]}"
  run helloKept hello yes - "${as1000[@]}"
  run arithmeticKept arithmetic yes - "${as1000[@]}"
  run memoryEvicted memory no yes "${as1000[@]}"
}

# The daemon restarted: the lock's holder ends, and a new daemon starts as with-daemon
# started the first.
restartDaemon() {
  local lock=/var/opt/brannok-vexa/daemon/brannok-vexa-daemon.lock
  local socket=/var/opt/brannok-vexa/daemon/brannok-vexa-daemons
  local holder nap wait
  holder=$(awk -v inode="$(stat -c %i "$lock")" '$2 == "POSIX" { split($6, id, ":"); if (id[3] == inode) { print $5; exit } }' /proc/locks)
  [ -n "$holder" ] && kill -TERM "$holder" || { case_name=restart; fail "no daemon holds the lock"; return; }
  # Waits in a pipe read's time limit, starting no process, for at most 60 s each.
  exec {nap}<> <(:)
  for ((wait = 0; wait < 6000; wait++)); do
    [ -S "$socket" ] || kill -0 "$holder" 2>/dev/null || break
    read -r -t 0.01 -u "$nap" _
  done
  qemu-ppc64 -L /usr/powerpc64-linux-gnu /etc/opt/brannok-vexa/programs/brannok-vexa-daemon || exit 3
  for ((wait = 0; wait < 6000; wait++)); do
    [ -S "$socket" ] && break
    read -r -t 0.01 -u "$nap" _
  done
  exec {nap}<&-
}

# Two processes of one program read one fifo, which is closed once both hold it: they end
# together and save at once (both, or one when the other finds its header already better).
# A third run loads what they left, and every run agrees with qemu-i386.
together() {
  local fifo=$world/run/release writer nap i pid pids=()
  case_name=together
  mkfifo -m 0666 "$fifo" || exit 2
  exec {writer}<>"$fifo"
  rm -rf "${logs:?}"/*
  for i in 1 2; do
    (cd "$world/run" && exec "${as1000[@]}" qemu-ppc64 -L /usr/powerpc64-linux-gnu "$world/translator" \
      /bin/startAndExit <"$fifo" >"$world/run/together$i.out" 2>&1 {writer}>&-) &
    pids+=($!)
  done
  exec {nap}<> <(:)
  for pid in "${pids[@]}"; do
    until [ "$(readlink "/proc/$pid/fd/0")" = "$fifo" ]; do read -r -t 0.01 -u "$nap" _; done
  done
  exec {nap}<&- {writer}>&-
  wait "${pids[@]}"
  for i in 1 2; do
    cmp -s "$world/run/together$i.out" "$world/startAndExit.reference" || fail "run $i's output differs from qemu-i386's"
  done
  local saves
  saves=$(cat "$logs"/* | grep -c "PTC: Successfully wrote cache")
  echo "together: $saves saves"
  [ "$saves" -ge 1 ] || fail "no save"
  run togetherThen startAndExit yes - "${as1000[@]}"
}

boundaries() {
  run first hello no yes "${as1000[@]}"
  run second hello yes - "${as1000[@]}"
  touch -d '2001-02-03 04:05:06' "$world/bin/hello"
  run touched hello no yes "${as1000[@]}"
  run touchedAgain hello yes - "${as1000[@]}"
  cp -p "$world/bin/hello" "$world/bin/hello.new" && mv "$world/bin/hello.new" "$world/bin/hello"
  run replaced hello no yes "${as1000[@]}"
  run otherUser hello no yes "${as1001[@]}"
  run otherUserAgain hello yes - "${as1001[@]}"
  run idsDiffer hello no no setpriv --ruid=1000 --euid=1001 --regid=1000 --clear-groups
  run afterIdsDiffer hello yes - "${as1000[@]}"
  restartDaemon
  run afterRestart hello no yes "${as1000[@]}"
  run afterRestartAgain hello yes - "${as1000[@]}"
  together
}

"$table"
[ "$failures" = 0 ] && echo "PASSED"
exit $((failures > 0))
