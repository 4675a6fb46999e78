#!/bin/bash
# The race for a way out of the world (pathRace.c): a directory outside the world holds a
# file, a program and a victim; the program pair races through a link that would lead
# there for SECONDS and must see nothing of it, and the directory must be as it was.
# usage: pathRace.sh WITH_DAEMON DAEMON RUNNER TRANSLATOR WORLDS PROGRAM SECONDS
set -u
with_daemon=$1 daemon=$2 runner=$3 translator=$4 worlds=$5 program=$6 seconds=$7
outside=$(mktemp -d /tmp/vexa-race-outside-XXXXXX)
expected=$(mktemp)
trap 'rm -rf "$outside" "$expected"' EXIT
chmod 0755 "$outside"
printf 'OUTSIDE\n' >"$outside/target"
printf 'victim\n' >"$outside/victim"
cp "$program" "$outside/run"
chmod 0644 "$outside/target" "$outside/victim"
chmod 0755 "$outside/run"
listing() { (cd "$outside" && stat -c '%n %a %s %i' -- * | sort); }
before=$(listing)
printf 'escapes 0\n' >"$expected"
"$with_daemon" --daemon "$daemon" -- "$runner" --translator "$translator" --world --world-base "$worlds" \
  --binfmt-sandbox --timeout 600 --expect-stdout "$expected" --expect-status 0 -- "$program" "${outside#/}" "$seconds"
status=$?
after=$(listing)
if [ "$before" != "$after" ]; then
  printf 'FAIL: the outside directory changed\nbefore:\n%s\nafter:\n%s\n' "$before" "$after"
  status=1
fi
exit "$status"
