#!/bin/bash
# The crash catcher end to end: the crashing test build fails at the system call a small
# two-thread program makes (VEXA_TEST_CRASH_AT), beside a daemon. A fault of the translator
# leaves one crash report with its sections in order, the subject's core, the closing
# message, and ends by SIGSEGV; an internal error leaves its record and report and ends
# with status 1; the signal that stops the other thread never reaches the program; a fault
# at start-up shows the translator's own environment.
# usage: crashCatch.sh CRASHING_TRANSLATOR DAEMON WITH_DAEMON PROGRAM
set -u
translator=$(realpath "$1") daemon=$(realpath "$2") with_daemon=$3 program=$(realpath "$4")
world=$(mktemp -d)
trap 'rm -rf "$world"' EXIT
chmod 0755 "$world"
mkdir -p "$world/bin" "$world/run" "$world/etc"
cp "$program" "$world/bin/crashing"
cp "$translator" "$world/translator"
chmod 0755 "$world/translator" "$world/bin/crashing"

cat >"$world/cases.sh" <<CASES
set -u
world="$world"
printf 'SUBJECT_WORLD_ROOT=%s\n' "\$world" >/etc/opt/brannok-vexa/config
printf 'core\n' >"\$world/etc/core_pattern"
printf '0\n' >"\$world/etc/core_uses_pid"
mount --bind "\$world/etc/core_pattern" /proc/sys/kernel/core_pattern || exit 90
mount --bind "\$world/etc/core_uses_pid" /proc/sys/kernel/core_uses_pid || exit 90
failures=0
fail() { echo "FAIL: \$*"; failures=\$((failures + 1)); }

# run NAME MARK [ARGUMENT]: the program under the crashing build, failing at MARK (sync,
# 36, or start-up); the log, status, standard output and error are left in the run
# directory's NAME.* files.
run() {
  mkdir -p "\$world/run/\$1"
  rm -f /var/opt/brannok-vexa/log/*
  (cd "\$world/run/\$1" && ulimit -c unlimited && VEXA_TEST_CRASH_AT="\$2" qemu-ppc64 -L /usr/powerpc64-linux-gnu \
     "\$world/translator" /bin/crashing \${3:-} >"\$world/run/\$1.stdout" 2>"\$world/run/\$1.stderr"; echo \$? >"\$world/run/\$1.status")
  cat /var/opt/brannok-vexa/log/* >"\$world/run/\$1.log" 2>/dev/null
}
# The log's lines that begin a section, in order, one line.
headings() {
  grep -E '^(--- [A-Z]|\[[0-9]+\] Crash caught)' "\$1" | grep -vE '^--- (End|end|Target stack dump from|Sigcontext says)' | tr '\n' '|'
}

run fault 36:fault
log="\$world/run/fault.log"
[ "\$(cat "\$world/run/fault.status")" = 139 ] || fail "fault: status \$(cat "\$world/run/fault.status")"
[ "\$(grep -c '\] Crash caught, signal SIGSEGV (11) at ip 0x' "\$log")" = 1 ] || fail "fault: crash lines: \$(grep 'Crash caught' "\$log")"
grep -q "faulting address 0x10, si_code 1\." "\$log" || fail "fault: first line \$(grep -A1 'Crash caught' "\$log")"
expected="[N] Crash caught, signal SIGSEGV (11) at ip|--- CRASH REPORT ---|--- Brannok Vexa information ---|--- Start of translator info ---|--- Start of custom settings ---|--- Machine information ---|--- Arguments ---|--- Environment ---|--- Target Environment ---|--- Thread Dump ---|--- Attempting to dump core ---|--- Core dump succeeded ---|--- RLIMITS ---|--- Start of last syscalls ---|--- Start of last errors ---|--- Target File Descriptors ---|--- Target integer register dump ---|--- Target stack backtrace ---|--- VMAs ---|--- Target disassembly to point of crash ---|--- Subject integer ARB dump from|--- Subject Frame Stack ---|--- Subject code dump ---|--- Start of subject memory maps ---|--- Dumping maps ---|"
got=\$(headings "\$log" | sed -E 's/^\[[0-9]+\] Crash caught, signal SIGSEGV \(11\) at ip [^|]*/[N] Crash caught, signal SIGSEGV (11) at ip/; s/(ARB dump from)[^|]*/\1/g; s/\|--- Start of last errors ---//')
expected=\$(echo "\$expected" | sed -E 's/\|--- Start of last errors ---//')
[ "\$got" = "\$expected" ] || fail "fault: sections \$got"
grep -q "    Trying '" "\$log" || fail "fault: no Trying line"
grep -q "    (Success writing to '" "\$log" || fail "fault: no success line"
grep -qE "^#[0-9]+: 0x[0-9a-f]+ \[.*\(marked_call\+0x[0-9a-f]+\)\]" "\$log" || fail "fault: frame stack \$(sed -n '/Subject Frame Stack/,/End of subject stack/p' "\$log")"
grep -qE "\(middle\+0x[0-9a-f]+\)" "\$log" || fail "fault: no frame of middle"
grep -q "Segfault during crash reporting" "\$log" && fail "fault: a second failure"
grep -q "Brannok Vexa has terminated unexpectedly. Please save the log file '/var/opt/brannok-vexa/log/.*' and contact Zelkor support." "\$world/run/fault.stderr" ||
  fail "fault: standard error \$(cat "\$world/run/fault.stderr")"
[ "\$(ls -A "\$world/run/fault")" = core ] || fail "fault: files \$(ls -A "\$world/run/fault")"

run error 36:error
log="\$world/run/error.log"
[ "\$(cat "\$world/run/error.status")" = 1 ] || fail "error: status \$(cat "\$world/run/error.status")"
grep -q "The marked system call 36 failed the translator." "\$log" || fail "error: no record"
sed -n '/The marked system call/,\$p' "\$log" | grep -q -- "--- CRASH REPORT ---" || fail "error: no report after the record"
grep -q -- "--- END CRASH REPORT ---" "\$log" || fail "error: no end of the report"
for section in "--- Thread Dump ---" "--- RLIMITS ---" "--- Subject Frame Stack ---" "--- Start of subject memory maps ---"; do
  grep -q -- "\$section" "\$log" || fail "error: no \$section"
done
grep -q "Brannok Vexa has terminated unexpectedly" "\$world/run/error.stderr" || fail "error: standard error \$(cat "\$world/run/error.stderr")"

# The signal that stops the other thread, which runs the program's code, is the catcher's
# alone: it never reaches the program, whose own SIGSEGV handler stays silent, and no
# second report is written.
run handler 36:fault handler
log="\$world/run/handler.log"
[ "\$(cat "\$world/run/handler.status")" = 139 ] || fail "handler: status \$(cat "\$world/run/handler.status")"
[ "\$(grep -c 'Crash caught' "\$log")" = 1 ] || fail "handler: crash lines: \$(grep 'Crash caught' "\$log")"
[ -s "\$world/run/handler.stdout" ] && fail "handler: the program's handler ran: \$(cat "\$world/run/handler.stdout")"
grep -q "Unable to send signal" "\$log" && fail "handler: \$(grep 'Unable to send signal' "\$log")"
grep -q "Segfault during crash reporting" "\$log" && fail "handler: a second failure"

# A fault at start-up, before the subject is built: the translator's own environment, no
# subject environment, one report, the end by SIGSEGV.
run early start:fault
log="\$world/run/early.log"
[ "\$(cat "\$world/run/early.status")" = 139 ] || fail "early: status \$(cat "\$world/run/early.status")"
[ "\$(grep -c 'Crash caught, signal SIGSEGV (11)' "\$log")" = 1 ] || fail "early: crash lines: \$(grep 'Crash caught' "\$log")"
sed -n '/^--- Environment ---\$/,/^--- End of environment ---\$/p' "\$log" | grep -qx "VEXA_TEST_CRASH_AT=start:fault" ||
  fail "early: not the process's own environment: \$(sed -n '/^--- Environment ---\$/,/^--- End of environment ---\$/p' "\$log")"
grep -q -- "--- Target Environment ---" "\$log" && fail "early: a subject environment"
grep -q -- "--- Thread Dump ---" "\$log" || fail "early: no thread dump"
grep -q "Unable to send signal" "\$log" && fail "early: \$(grep 'Unable to send signal' "\$log")"
grep -q "Segfault during crash reporting" "\$log" && fail "early: a second failure"
grep -q "Brannok Vexa has terminated unexpectedly" "\$world/run/early.stderr" || fail "early: standard error \$(cat "\$world/run/early.stderr")"
exit \$((failures > 0))
CASES

if "$with_daemon" --daemon "$daemon" -- bash "$world/cases.sh"; then
  echo "every crash as expected"
  exit 0
fi
exit 1
