#!/bin/bash
# The init script's binfmt_misc handler, in a sandbox with a binfmt_misc of its own and the
# system installed in it (binfmt-sandbox ppc64 --installed): start registers it once, stop
# removes it, a handler of another name for the same programs stays, binfmt_misc is
# mounted when it is not, uninstalling waits for stop.
# usage: binfmtRegistration.sh (in the sandbox)
set -u
export QEMU_LD_PREFIX=/usr/powerpc64-linux-gnu
script=/etc/init.d/brannok-vexa
binfmt=/proc/sys/fs/binfmt_misc
ours=$binfmt/brannok-vexa-i386
socket=/var/opt/brannok-vexa/daemon/brannok-vexa-daemons
source=$(cd "$(dirname "$0")/../.." && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run WORDS...: the init script with WORDS; its status in status, its output in output.
run() {
  output=$("$script" "$@" 2>&1)
  status=$?
}
await_socket() {
  for _ in $(seq 300); do [ -S "$socket" ] && return 0; sleep 0.1; done
  fail "the daemon's socket did not appear"
}

[ -e "$ours" ] && fail "installing registered the handler"

# What the kernel reads from the registration: 32-bit little-endian i386 ELF executables
# and shared objects, any OS ABI, the installed translator, argument 0 kept, the program
# opened for it and its credentials.
expected="enabled
interpreter /opt/brannok-vexa/bin/brannok-vexa
flags: POC
offset 0
magic 7f454c4601010100000000000000000002000300
mask ffffffffffffff00fffffffffffffffffeffffff"
run start
[ "$status" = 0 ] || fail "start: status $status: $output"
await_socket
[ "$(cat "$ours" 2>&1)" = "$expected" ] || fail "registered: $(cat "$ours" 2>&1)"
# Once: the second start finds the daemon running and the handler registered.
run start
case "$output" in *binfmt_misc*) fail "second start: $output" ;; esac
[ "$(grep -l '^magic 7f454c46010101' "$binfmt"/* 2>/dev/null | wc -l)" = 1 ] || fail "second start: $(ls "$binfmt")"
# Uninstalling leaves nothing while the handler names the translator.
uninstalled=$("$source/scripts/uninstall.sh" 2>&1)
[ $? = 1 ] && [ -e "$ours" ] && [ -e /opt/brannok-vexa/bin/brannok-vexa ] && [ -e /etc/init.d/brannok-vexa ] ||
  fail "uninstalled while registered: $uninstalled"
case "$uninstalled" in
  *"handler brannok-vexa-i386 is registered: run /etc/init.d/brannok-vexa stop first"*) ;;
  *) fail "uninstall said: $uninstalled" ;;
esac
run stop
[ "$status" = 0 ] || fail "stop: status $status: $output"
[ -e "$ours" ] && fail "stop left the handler"
[ -S "$socket" ] && fail "stop left the daemon"

# Handlers of other names: one that claims some of the same programs stays and start says
# so (the daemon runs all the same), and stop, with nothing of its own to remove, is quiet;
# one for other programs stays beside ours.
# name | registration after the name | ours registered
while IFS='|' read -r name registration registered; do
  printf '%s' ":$name:$registration" >"$binfmt/register" || { fail "$name: cannot register"; continue; }
  before=$(cat "$binfmt/$name")
  run start
  [ "$status" = 0 ] || fail "$name: start: status $status: $output"
  await_socket
  if [ "$registered" = yes ]; then
    [ -e "$ours" ] || fail "$name: not registered beside it: $output"
    [ -z "$output" ] || fail "$name: start said: $output"
  else
    [ -e "$ours" ] && fail "$name: registered over it"
    case "$output" in
      *"handler $name already serves x86 programs: brannok-vexa-i386 is not registered."*) ;;
      *) fail "$name: start said: $output" ;;
    esac
  fi
  run stop
  [ "$status" = 0 ] && [ -z "$output" ] || fail "$name: stop: status $status: $output"
  [ -e "$ours" ] && fail "$name: stop left the handler"
  [ "$(cat "$binfmt/$name" 2>&1)" = "$before" ] || fail "$name: changed: $(cat "$binfmt/$name" 2>&1)"
  echo -1 >"$binfmt/$name"
done <<'EOF'
qemu-i386|M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:|no
i386-shared-objects|M:16:\x03\x00\x03::/usr/bin/qemu-i386:|no
i386-gnu-abi|M::\x7fELF\x01\x01\x01\x03::/usr/bin/qemu-i386:|no
elf32-either-byte-order|M::\x7fELF\x01\x00:\xff\xff\xff\xff\xff\x00:/usr/bin/elf32:|no
arm|M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-arm:|yes
ppc32|M::\x7fELF\x01\x02\x01::/usr/bin/qemu-ppc:|yes
exe|E::exe::/usr/bin/wine:|yes
EOF

# Without binfmt_misc mounted (and so without the handler that runs the daemon), start
# mounts it; the daemon starts through the emulator named.
umount "$binfmt" || fail "cannot unmount binfmt_misc"
wrapper=$(mktemp)
printf '#!/bin/sh\nexec qemu-ppc64 /opt/brannok-vexa/bin/brannok-vexa-daemon\n' >"$wrapper"
chmod 0755 "$wrapper"
output=$(DAEMON=$wrapper "$script" start 2>&1)
status=$?
[ "$status" = 0 ] || fail "unmounted: start: status $status: $output"
await_socket
[ "$(cat "$ours" 2>&1)" = "$expected" ] || fail "unmounted: registered: $(cat "$ours" 2>&1)"
run stop
[ "$status" = 0 ] && [ ! -e "$ours" ] || fail "unmounted: stop: status $status: $output"
rm -f "$wrapper"
uninstalled=$("$source/scripts/uninstall.sh" 2>&1)
[ $? = 0 ] && [ ! -e /opt/brannok-vexa ] || fail "uninstalled after stop: $uninstalled"

[ "$failures" = 0 ] && echo "binfmt_misc registration as expected"
exit $((failures > 0))
