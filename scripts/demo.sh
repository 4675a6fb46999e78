#!/bin/bash
# The main job on this x86_64 build machine: what a user does on a PowerPC machine
# (make install, start the daemon with its init script, run x86 programs from the x86
# world), done in private namespaces so that nothing of the host changes. qemu-ppc64
# runs the PowerPC programs through a binfmt_misc of the namespace's own; tmpfs covers
# /opt, /etc/opt, /var/opt and /etc/init.d. Needs root.
#
# usage: demo.sh BUILD_DIR
set -u
build=$(realpath "${1:-build}")
root=$(cd "$(dirname "$0")/.." && pwd)
ppc64_sysroot=/usr/powerpc64-linux-gnu

if [ "${VEXA_DEMO_INSIDE:-}" != 1 ]; then
  # A user namespace mapping every id to itself gives a binfmt_misc of its own; the
  # child waits on a FIFO until its maps are written.
  gate=$(mktemp -u)
  mkfifo "$gate" || exit 1
  VEXA_DEMO_INSIDE=1 unshare -U -m -p -f --mount-proc --propagation private \
    sh -c 'read go < "$0"; exec "$@"' "$gate" "$0" "$build" &
  child=$!
  for _ in $(seq 100); do [ -e /proc/$child/uid_map ] && break; sleep 0.05; done
  # unshare's child is the one whose maps count; it is the only process below $child.
  inner=$(cat /proc/$child/task/$child/children 2>/dev/null | awk '{ print $1 }')
  target=${inner:-$child}
  echo "0 0 4294967295" >/proc/$target/uid_map && echo "0 0 4294967295" >/proc/$target/gid_map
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
printf 'SUBJECT_WORLD_ROOT=%s\n' "$world" >>/etc/opt/brannok-vexa/config

step "/etc/init.d/brannok-vexa start"
/etc/init.d/brannok-vexa start || fail "the daemon did not start"
for _ in $(seq 300); do [ -S /var/opt/brannok-vexa/daemon/brannok-vexa-daemons ] && break; sleep 0.1; done

vexa=/opt/brannok-vexa/bin/brannok-vexa
run() { printf '\n$ %s\n' "$*"; (cd "$world/tmp" && "$@"); echo "(exit status $?)"; }
run $vexa -b
run $vexa /bin/hello "from an x86 program"
if [ -x "$world/bin/busybox" ]; then
  run $vexa /bin/busybox uname -m
  run $vexa /bin/busybox sh -c 'for i in 1 2 3; do echo "line $i of a loop in an x86 shell"; done'
fi
# ls of coreutils, a dynamic program: the world's own C library and loader.
[ -x "$world/bin/ls" ] && run $vexa /bin/ls /

step "/etc/init.d/brannok-vexa stop"
/etc/init.d/brannok-vexa stop
