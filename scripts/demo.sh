#!/bin/bash
# The main job on this x86_64 build machine: what a user does on a PowerPC machine
# (make install, start the daemon and the binfmt_misc handler for x86 programs with the
# init script, run x86 programs from the x86 world, by the translator and by their path
# alone), done in private namespaces so that nothing of the host changes. qemu-ppc64
# runs the PowerPC programs through a binfmt_misc of the namespace's own, where the init
# script registers its handler; tmpfs covers /opt, /etc/opt, /var/opt and /etc/init.d, and
# the programs run with the x86 world as their root directory, the installation and the
# world again at /i386 in it (tools/difftest/world-root). Needs root.
#
# usage: demo.sh BUILD_DIR
set -u
build=$(realpath "${1:-build}")
root=$(cd "$(dirname "$0")/.." && pwd)
ppc64_sysroot=/usr/powerpc64-linux-gnu

if [ "${VEXA_DEMO_INSIDE:-}" != 1 ]; then
  # A user namespace mapping every id to itself gives a binfmt_misc of its own; the
  # child waits on a FIFO until its maps are written (its shell with -p, which keeps it from
  # dropping to an unmapped user id it may read before they are).
  gate=$(mktemp -u)
  mkfifo "$gate" || exit 1
  VEXA_DEMO_INSIDE=1 unshare -U -m -p -f --mount-proc --propagation private \
    sh -p -c 'read go < "$0"; exec "$@"' "$gate" "$0" "$build" &
  child=$!
  # The maps can be written once unshare is in its new user namespace (its child shares it).
  own=$(readlink /proc/self/ns/user)
  while [ -e "/proc/$child" ] && [ "$(readlink "/proc/$child/ns/user")" = "$own" ]; do sleep 0.01; done
  echo "0 0 4294967295" >/proc/$child/uid_map && echo "0 0 4294967295" >/proc/$child/gid_map
  echo go >"$gate"
  wait $child
  status=$?
  rm -f "$gate"
  exit $status
fi

step() { printf '\n== %s\n' "$*"; }
fail() { echo "demo: $*" >&2; exit 1; }

mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || fail "no binfmt_misc in this namespace"
printf ':qemu-ppc64:M::\x7fELF\x02\x02\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x15:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff:/usr/bin/qemu-ppc64:F\n' \
  >/proc/sys/fs/binfmt_misc/register || fail "cannot register qemu-ppc64"
export QEMU_LD_PREFIX=$ppc64_sysroot
for directory in /opt /etc/opt /var/opt /etc/init.d; do
  mount -t tmpfs -o mode=0755 tmpfs "$directory" || fail "cannot cover $directory"
done

step "make install"
cmake --install "$build" | sed 's/^/  /' || fail "installation failed"

# The x86 world: Debian's i386 packages as scripts/make-world.sh unpacks them during set-up
# (libc6, busybox, dash, coreutils; copied again only when they changed), and the
# repository's own i386 programs.
world=$build/demo-world
packages=$build/world-downloads
if [ -f "$packages/.world-packages" ] && ! cmp -s "$packages/.world-packages" "$world/.world-packages"; then
  rm -rf "$world" && mkdir -p "$world" && cp -a "$packages/." "$world/" || fail "cannot copy the x86 world"
fi
mkdir -p "$world/bin" "$world/tmp"
chmod 1777 "$world/tmp"
[ -e "$world/proc" ] || ln -s /proc "$world/proc"
[ -e "$world/dev" ] || ln -s /dev "$world/dev"
i686-linux-gnu-gcc -O2 -static -o "$world/bin/hello" "$root/tests/programs/hello.c" || fail "cannot build hello"

# On a PowerPC machine the handler has its flags P, O and C; here qemu-ppc64, which runs
# the translator, would take the program the kernel opens for it (AT_EXECFD) as its own.
registration=$(sed -n 's/^REGISTRATION=//p' /etc/init.d/brannok-vexa)
sed -i 's/^\(:.*:\)[A-Z]*$/\1/' "$registration" || fail "cannot change $registration"
printf '\n(on this machine the handler is registered without its flags P, O and C: qemu-ppc64\n'
printf 'would take the program the kernel opens for the translator as its own)\n'

step "/etc/init.d/brannok-vexa start"
/etc/init.d/brannok-vexa start || fail "the daemon did not start"
for _ in $(seq 300); do [ -S /var/opt/brannok-vexa/daemon/brannok-vexa-daemons ] && break; sleep 0.1; done
printf '\n$ cat /proc/sys/fs/binfmt_misc/brannok-vexa-i386\n'
cat /proc/sys/fs/binfmt_misc/brannok-vexa-i386 || fail "the handler is not registered"

# Each command runs in /tmp of the x86 world, which is its root directory.
vexa=/opt/brannok-vexa/bin/brannok-vexa
run() {
  printf '\n$ %s\n' "$*"
  "$root/tools/difftest/world-root" --installed --wd /tmp "$world" -- "$@"
  echo "(exit status $?)"
}
run $vexa -b
run $vexa /bin/hello "from an x86 program"
# Started by their path alone, through the handler.
run /bin/hello "started by its path alone"
if [ -x "$world/bin/busybox" ]; then
  run /bin/busybox uname -m
  run /bin/busybox sh -c 'for i in 1 2 3; do echo "line $i of a loop in an x86 shell"; done'
fi
# ls of coreutils, a dynamic program: the world's own C library and loader.
[ -x "$world/bin/ls" ] && run /bin/ls /

step "/etc/init.d/brannok-vexa stop"
/etc/init.d/brannok-vexa stop
printf '\n$ ls /proc/sys/fs/binfmt_misc\n'
ls /proc/sys/fs/binfmt_misc
