#!/bin/bash
# What a timer signal costs the host: the fast-timer program runs under the translator with
# qemu-ppc64 logging every host system call (its timer at 2 milliseconds: the log makes
# every call slow). The host handler that records a signal for the
# subject makes no system call before its return (rt_sigreturn). The host arrivals and the
# subject handler runs are printed: the signal stays blocked on the host until the
# subject's handler is entered, so the two are close (arrivals while the translator holds
# its own locks are kept aside unblocked).
# usage: hostSignalCost.sh TRANSLATOR DAEMON WITH_DAEMON FAST_TIMER
# (VEXA_PYTHON: the Python interpreter that counts; python3 when unset)
set -u
translator=$(realpath "$1") daemon=$(realpath "$2") with_daemon=$3 program=$(realpath "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
cp "$program" "$work/fastTimer"
cat >"$work/run.sh" <<RUN
printf 'SUBJECT_WORLD_ROOT=/\n' >/etc/opt/brannok-vexa/config
cd "$work" && qemu-ppc64 -strace -L /usr/powerpc64-linux-gnu "$translator" "$work/fastTimer" count \
  >"$work/out" 2>"$work/log"
RUN
if ! timeout 600 "$with_daemon" --daemon "$daemon" -- bash "$work/run.sh"; then
  echo "FAIL: the program did not end"; tail -5 "$work/log"; exit 1
fi
"${VEXA_PYTHON:-python3}" - "$work/log" <<'COUNT'
import re, sys
lines = open(sys.argv[1], errors="replace").read().split("\n")
runs = None
arrivals = 0
worst = 0
for i, line in enumerate(lines):
    found = re.search(r"handler runs (\d+)", line)
    if found:
        runs = int(found.group(1))
    if not line.startswith("--- SIGALRM"):
        continue
    arrivals += 1
    # The thread's own calls up to its rt_sigreturn (another thread's may come between).
    # A signal that arrives as the process ends has no return to find: the calls after it
    # are the exit's, not the handler's.
    calls = []
    for later in lines[i + 1:]:
        call = re.match(r"(\d+) (\w+)\(", later)
        if call is None:
            continue
        calls.append(call)
        if call.group(2) in ("rt_sigreturn", "exit_group"):
            break
    if not calls or calls[-1].group(2) != "rt_sigreturn":
        continue
    thread = calls[-1].group(1)
    own = [c.group(2) for c in calls[:-1] if c.group(1) == thread]
    if len(own) > worst:
        worst = len(own)
        print("host handler calls:", own)
if runs is None:
    print("FAIL: no count of handler runs"); sys.exit(1)
print("host SIGALRM arrivals %d, subject handler runs %d, most calls in one host handler %d" % (arrivals, runs, worst))
if worst != 0:
    print("FAIL"); sys.exit(1)
COUNT
