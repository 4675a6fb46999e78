#!/bin/bash
# The translator's start as a program, in the daemon's namespace (tools/difftest/with-daemon):
# without the daemon's client directory, with it but no daemon, and with the daemon.
# Usage: binaryStart.sh WITH-DAEMON DAEMON TRANSLATOR EMULATOR-COMMAND...
set -u
with_daemon=$1
daemon=$2
translator=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() {  # check NAME STATUS [EXPECTED]: the status must be EXPECTED (default 1) and the
  # run's standard error must match every PATTERNS line
  local name=$1 status=$2 expected=${3:-1}
  local ok=1
  [ "$status" = "$expected" ] || ok=0
  while IFS= read -r pattern; do
    [ -n "$pattern" ] || continue
    grep -Eq -- "$pattern" "$work/err" || ok=0
  done <<<"$patterns"
  if [ "$ok" != 1 ]; then
    echo "FAILED: $name (status $status):"
    cat "$work/err"
    failures=$((failures + 1))
  fi
}

program=/bin/true
client_directory=/var/opt/brannok-vexa/daemon/brannok-vexa-daemon

"$with_daemon" --no-daemon -- "$@" "$translator" "$program" 2>"$work/err"
status=$?
patterns="^\[Brannok Vexa\]\[Error: 0020\] Could not create directory $client_directory/[0-9]+, which is needed to communicate with brannok-vexa-daemon \(error \('No such file or directory', 2\)\)\.$"
check "no client directory" $status

"$with_daemon" --no-daemon -- sh -c \
  "mkdir $client_directory && chown daemon:daemon $client_directory && chmod 03777 $client_directory && exec \"\$@\"" \
  sh "$@" "$translator" "$program" 2>"$work/err"
status=$?
patterns="^\[Brannok Vexa\]\[Error: 0011\] Could not contact the brannok-vexa-daemon \(error \('No such file or directory', 2\)\)\. Please check that the brannok-vexa-daemon is running and try again\.$"
check "no daemon" $status

# Past the hello the start enters the x86 world (the shipped root, /i386, which does not
# hold the working directory here) and ends with the user error for an invisible working
# directory.
"$with_daemon" --daemon "$daemon" -- sh -c \
  "\"\$@\"; status=\$?; cat /var/opt/brannok-vexa/log/* >&2; exit \$status" sh "$@" "$translator" "$program" \
  2>"$work/err"
status=$?
patterns="\[Error: 0005\] Current working directory is not visible from the x86 World root\. Please \"cd \"/i386\"\" and try again\."
check "with the daemon" $status 1

exit $failures
