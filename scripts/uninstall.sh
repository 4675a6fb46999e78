#!/bin/bash
# Removes what `make install` put below DESTDIR (default /): the programs, the
# localisation files, the binfmt_misc registration, the init script, the link to the
# host's logger socket, and the configuration file when it is still the shipped one. Never
# the x86 world, the daemon's caches or the logs: the daemon's and the log directories go
# only when empty.
set -u
root=${DESTDIR:-}
here=$(cd "$(dirname "$0")/.." && pwd)
registration="$root/opt/brannok-vexa/lib/binfmt.d/brannok-vexa-i386.conf"

# A handler the init script registered on this machine names the installed translator: it
# goes with the init script's stop, which needs the registration.
if [ -z "$root" ]; then
  handler=$(sed -n 's/^:\([^:]*\):.*/\1/p' "$registration" 2>/dev/null)
  if [ -n "$handler" ] && [ -e "/proc/sys/fs/binfmt_misc/$handler" ]; then
    echo "uninstall: the binfmt_misc handler $handler is registered: run /etc/init.d/brannok-vexa stop first" >&2
    exit 1
  fi
fi

for program in brannok-vexa brannok-vexa-daemon zindo; do
  rm -f "$root/opt/brannok-vexa/bin/$program"
done
rm -f "$root"/opt/brannok-vexa/locale/*.mo
rm -f "$registration"
rm -f "$root/etc/init.d/brannok-vexa"
# The link to the host's logger socket, or the socket a subject logger put in its place.
devLog="$root/var/opt/brannok-vexa/devLog"
if [ -L "$devLog" ] || [ -S "$devLog" ]; then rm -f "$devLog"; fi
config="$root/etc/opt/brannok-vexa/config"
if [ -f "$config" ] && cmp -s "$config" "$here/etc/config"; then
  rm -f "$config"
elif [ -f "$config" ]; then
  echo "uninstall: kept $config (changed since installation)"
fi
for directory in opt/brannok-vexa/bin opt/brannok-vexa/locale opt/brannok-vexa/lib/binfmt.d \
                 opt/brannok-vexa/lib opt/brannok-vexa \
                 etc/opt/brannok-vexa var/opt/brannok-vexa/daemon var/opt/brannok-vexa/log \
                 var/opt/brannok-vexa; do
  [ -d "$root/$directory" ] && rmdir "$root/$directory" 2>/dev/null
done
exit 0
