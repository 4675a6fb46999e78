#!/bin/sh
# The translator reads /etc/opt/brannok-vexa/config when it exists, with INCLUDE paths
# relative to its directory. Runs in a private mount namespace with temporary
# directories over /etc/opt and /var/opt (no daemon there: a start that gets through the
# configuration ends at the daemon's client directory).
# Usage: fixedConfigFile.sh TRANSLATOR EMULATOR-COMMAND...
set -u
translator=$1
shift
work=$(mktemp -d)
state=$(mktemp -d)
trap 'rm -rf "$work" "$state"' EXIT
mount --bind "$work" /etc/opt || exit 1
mount --bind "$state" /var/opt || exit 1
mkdir /etc/opt/brannok-vexa
config=/etc/opt/brannok-vexa/config
failures=0

check() {  # check NAME EXPECTED-STATUS PATTERN
  status=$1
  shift
  if [ "$status" != "$expected" ] || ! grep -q -- "$pattern" "$work/err"; then
    echo "FAILED: $name (status $status, wanted $expected and '$pattern'):"
    cat "$work/err"
    failures=$((failures + 1))
  fi
}

name="missing include beside the fixed file"
printf 'INCLUDE=site.conf\n' > "$config"
"$@" "$translator" prog 2> "$work/err"
expected=1 pattern="Can't open config file '/etc/opt/brannok-vexa/site.conf'" check $?

name="included file read"
printf 'MEMORY_MONITOR_TRIGGER_RATIO = 4 # comment\n' > /etc/opt/brannok-vexa/site.conf
"$@" "$translator" prog 2> "$work/err"
expected=1 pattern="\[Error: 0020\] Could not create directory /var/opt/brannok-vexa/daemon/brannok-vexa-daemon/" check $?

name="syntax error in the fixed file"
printf 'A=1\nbroken line\n' > "$config"
"$@" "$translator" prog 2> "$work/err"
expected=1 pattern="syntax error, 'broken line'" check $?

name="no fixed file"
rm "$config"
"$@" "$translator" prog 2> "$work/err"
expected=1 pattern="\[Error: 0020\] Could not create directory /var/opt/brannok-vexa/daemon/brannok-vexa-daemon/" check $?

umount /var/opt
umount /etc/opt
exit $failures
