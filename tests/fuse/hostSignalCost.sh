#!/bin/bash
# What a timer signal costs the host: the fast-timer program runs under the translator with
# qemu-ppc64 logging every host system call (its timer at 2 milliseconds: the log makes
# every call slow). The host handler that records a signal for the
# subject makes no system call before its return (rt_sigreturn). The host arrivals and the
# subject handler runs are printed: the signal stays blocked on the host until the
# subject's handler is entered, so the two are close (arrivals while the translator holds
# its own locks are kept aside unblocked).
# Whether the timer finds the program's loop as translated code is a matter of timing, and
# there the host handler does other work: it steps the code on to a place whose state is
# known, reading each instruction word through the kernel (a 4-byte write into the
# translator's word pipe and the read that drains it), and then either records the signal
# and returns, or, the state found, runs the subject's handler from the run loop it restarts
# there, never returning. Neither is the handler that records a signal where the thread
# stands, and neither is counted: an arrival whose handler made only such reads before its
# return, and one whose handler left without a return (the next arrival, or the process's
# end, comes first).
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
counted = 0
worst = 0

def steppedOnly(calls):
    """Whether the calls are one or more reads of a word through the pipe: a 4-byte write
    into one descriptor, then a 4-byte read from another, the same two throughout."""
    if not calls or len(calls) % 2 != 0:
        return False
    ends = None
    for write, read in zip(calls[0::2], calls[1::2]):
        wrote = re.match(r"\d+ write\((\d+),\w+,4\) = 4$", write)
        drained = re.match(r"\d+ read\((\d+),\w+,4\) = 4$", read)
        if wrote is None or drained is None:
            return False
        pair = (wrote.group(1), drained.group(1))
        if pair[0] == pair[1] or (ends is not None and pair != ends):
            return False
        ends = pair
    return True

for i, line in enumerate(lines):
    found = re.search(r"handler runs (\d+)", line)
    if found:
        runs = int(found.group(1))
    if not line.startswith("--- SIGALRM"):
        continue
    arrivals += 1
    # The thread's own calls up to its rt_sigreturn (another thread's may come between).
    # The host handler runs with every signal blocked and the program's one thread takes
    # every SIGALRM: an arrival before any return means this handler was left without one,
    # as does the process's end (the calls after it are the exit's).
    calls = []
    for later in lines[i + 1:]:
        if later.startswith("--- SIGALRM"):
            break
        call = re.match(r"(\d+) (\w+)\(", later)
        if call is None:
            continue
        calls.append((call, later.strip()))
        if call.group(2) in ("rt_sigreturn", "exit_group"):
            break
    if not calls or calls[-1][0].group(2) != "rt_sigreturn":
        continue
    thread = calls[-1][0].group(1)
    own = [text for call, text in calls[:-1] if call.group(1) == thread]
    if steppedOnly(own):
        continue
    counted += 1
    if len(own) > worst:
        worst = len(own)
        print("host handler calls:", own)
if runs is None:
    print("FAIL: no count of handler runs"); sys.exit(1)
print("host SIGALRM arrivals %d (%d counted), subject handler runs %d, most calls in one host handler %d"
      % (arrivals, counted, runs, worst))
if worst != 0:
    print("FAIL"); sys.exit(1)
COUNT
