#!/bin/sh
# Puts test fixtures in place of host files inside the caller's private mount namespace
# (with-daemon's), runs the command and takes them away again: nothing of the host
# changes. The fixtures are made in a directory of their own (mktemp -d).
#
# usage: bindHostFiles.sh [OPTION...] -- COMMAND [ARGUMENT...]
#   --append FILE LINE     FILE shows a copy of itself with LINE added
#   --replace FILE SOURCE  FILE shows a copy of SOURCE
#   --tmpfs DIRECTORY      a fresh tmpfs over DIRECTORY
#   --copy SOURCE FILE     SOURCE copied to FILE (into a tmpfs given before)
# Exit status: the command's; 2 outside with-daemon's namespace or on a usage error.
set -u
[ -n "${VEXA_DAEMON_NAMESPACE:-}" ] || { echo "bindHostFiles: needs with-daemon's namespace" >&2; exit 2; }
fixtures=$(mktemp -d /tmp/vexa-host-files-XXXXXX) || exit 2
mounted=""
count=0
place() {
  count=$((count + 1))
  mount --bind "$fixtures/$count" "$1" || exit 2
  mounted="$1 $mounted"
}
while [ $# -gt 0 ]; do
  case "$1" in
    --append) cp "$2" "$fixtures/$((count + 1))" && printf '%s\n' "$3" >>"$fixtures/$((count + 1))" || exit 2
              place "$2"; shift 3 ;;
    --replace) cp "$3" "$fixtures/$((count + 1))" || exit 2; place "$2"; shift 3 ;;
    --tmpfs) mount -t tmpfs -o mode=0755 tmpfs "$2" || exit 2; mounted="$2 $mounted"; shift 2 ;;
    --copy) cp "$2" "$3" || exit 2; shift 3 ;;
    --) shift; break ;;
    *) sed -n '6,11p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
"$@"
status=$?
for target in $mounted; do umount -l "$target"; done
rm -rf "$fixtures"
exit $status
