#!/bin/bash
# usage: installTree.sh BUILD_DIR SOURCE_DIR
set -u
build=$1
source=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0

expect() {  # expect PATH TYPE MODE OWNER
  local path=$root$1 shown
  shown=$(stat -c '%F %a %U' "$path" 2>/dev/null)
  if [ "$shown" != "$2 $3 $4" ]; then
    echo "FAIL: $1 is '${shown:-missing}', expected '$2 $3 $4'"
    failures=$((failures + 1))
  fi
}

DESTDIR=$root cmake --install "$build" >"$root.log" 2>&1 || { cat "$root.log"; exit 1; }
me=$(id -un)
daemon_owner=$me
[ "$(id -u)" = 0 ] && daemon_owner=daemon
for program in brannok-vexa brannok-vexa-daemon zindo; do
  expect /opt/brannok-vexa/bin/$program "regular file" 111 "$me"
done
expect /etc/opt/brannok-vexa/config "regular file" 644 "$me"
expect /etc/init.d/brannok-vexa "regular file" 755 "$me"
expect /opt/brannok-vexa/lib/binfmt.d/brannok-vexa-i386.conf "regular file" 644 "$me"
expect /var/opt/brannok-vexa/daemon directory 755 "$daemon_owner"
expect /var/opt/brannok-vexa/log directory 1777 "$me"
[ "$(readlink "$root/var/opt/brannok-vexa/devLog")" = /dev/log ] || {
  echo "FAIL: /var/opt/brannok-vexa/devLog does not lead to /dev/log"
  failures=$((failures + 1))
}
cmp -s "$build/bin/zindo" "$root/opt/brannok-vexa/bin/zindo" || { echo "FAIL: zindo differs"; failures=$((failures + 1)); }

# A changed configuration survives a second installation and the uninstallation.
echo "SUBJECT_WORLD_ROOT=/srv/x86" >>"$root/etc/opt/brannok-vexa/config"
DESTDIR=$root cmake --install "$build" >"$root.log" 2>&1 || { cat "$root.log"; exit 1; }
grep -q '^SUBJECT_WORLD_ROOT=/srv/x86$' "$root/etc/opt/brannok-vexa/config" ||
  { echo "FAIL: a reinstallation replaced the configuration"; failures=$((failures + 1)); }

# What the system made or a user put stays: the daemon's caches, the logs, the world.
mkdir -p "$root/var/opt/brannok-vexa/daemon/cache" "$root/i386/bin"
touch "$root/var/opt/brannok-vexa/daemon/cache/entry" "$root/var/opt/brannok-vexa/log/translator.log" "$root/i386/bin/sh"
DESTDIR=$root "$source/scripts/uninstall.sh" >/dev/null
for gone in /opt/brannok-vexa /etc/init.d/brannok-vexa; do
  [ -e "$root$gone" ] && { echo "FAIL: $gone left after uninstall"; failures=$((failures + 1)); }
done
for kept in /etc/opt/brannok-vexa/config /var/opt/brannok-vexa/daemon/cache/entry \
            /var/opt/brannok-vexa/log/translator.log /i386/bin/sh; do
  [ -e "$root$kept" ] || { echo "FAIL: uninstall removed $kept"; failures=$((failures + 1)); }
done

# An unchanged configuration goes with the rest, and so do the directories left empty.
rm -rf "$root/var/opt/brannok-vexa/daemon/cache" "$root/var/opt/brannok-vexa/log/translator.log"
DESTDIR=$root cmake --install "$build" >"$root.log" 2>&1 || { cat "$root.log"; exit 1; }
cp "$source/etc/config" "$root/etc/opt/brannok-vexa/config"
DESTDIR=$root "$source/scripts/uninstall.sh" >/dev/null
for gone in /etc/opt/brannok-vexa /var/opt/brannok-vexa /opt/brannok-vexa; do
  [ -e "$root$gone" ] && { echo "FAIL: $gone left after uninstall"; failures=$((failures + 1)); }
done
rm -f "$root.log"
[ "$failures" = 0 ] && echo "install tree as expected"
exit $((failures > 0))
