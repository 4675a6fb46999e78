# Debian's strace, translated, traces translated programs (qemu-i386 has no ptrace: the
# expected output is what strace prints on an x86 Linux kernel). The trace goes to a file and
# is shown with what differs between runs made fixed: pids, the environment's address and
# size, times, the blanks that align results, and the order in which two processes' lines
# interleave.
# Descriptors the test's runner leaves open are closed: the programs' own open the lowest free.
exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-
cd /usr/local/bin
# strace's lines with the environment's address and count, getpid's result and the columns'
# blanks made fixed.
fixed() {
  busybox awk '{
    gsub(/0x[0-9a-f]+ \/\* [0-9]+ vars \*\//, "ADDR /* N vars */")
    if ($0 ~ /^getpid\(\)/) sub(/= [0-9]+$/, "= PID")
    gsub(/  +/, " ")
    print
  }'
}
# The lines of strace -f's two processes, the parent's and then the child's ("[pid N]"),
# each call whole: a call another process's line cut ("<unfinished ...>", "<... resumed>")
# is joined again, and so is one the child's "Process N attached" message cut. The parent's
# lines carry "[pid N]" only while the child lives, so they are shown without it.
byProcess() {
  busybox awk '
    function emit(owner, text) {
      if (text ~ /^(fork|wait4)\(/) sub(/= [0-9]+$/, "= N", text)
      if (owner == child) childLines = childLines "[pid N] " text "\n"
      else parentLines = parentLines text "\n"
    }
    {
      line = $0
      if (cut != "") {
        if (line ~ /^ *<unfinished \.\.\.>$/) { pending[cutOwner] = cut; cut = ""; next }
        line = cut line
        owner = cutOwner
        cut = ""
      } else {
        owner = "parent"
        if (match(line, /^\[pid +[0-9]+\] /)) {
          owner = substr(line, 6, RLENGTH - 7) + 0
          line = substr(line, RLENGTH + 1)
        }
      }
      if (match(line, /strace: Process [0-9]+ attached$/)) {
        child = substr(line, RSTART + 16, RLENGTH - 25) + 0
        attached = "strace: Process N attached"
        if (RSTART > 1) { cut = substr(line, 1, RSTART - 1); cutOwner = owner }
        next
      }
      if (owner != child) owner = "parent"
      if (sub(/ <unfinished \.\.\.>$/, "", line)) { pending[owner] = line; next }
      if (sub(/^<\.\.\. [a-z0-9_]+ resumed>/, "", line)) { line = pending[owner] line; delete pending[owner] }
      gsub(/  +/, " ", line)
      emit(owner, line)
    }
    END { printf "%s%s\n%s", parentLines, attached, childLines }'
}

echo "strace ./straceCalls:"
strace ./straceCalls 2>/tmp/trace
echo "status $?"
fixed </tmp/trace

echo "strace -f ./straceFork:"
strace -f ./straceFork 2>/tmp/trace
echo "status $?"
byProcess </tmp/trace | fixed

# The loader's search for libc.so.6 through the directories of the processor's capabilities
# (which depend on the processor) is left out: its open that succeeds stays.
echo "strace -e trace=openat,read ./catFile:"
echo hello >/tmp/greeting
strace -e trace=openat,read ./catFile /tmp/greeting 2>/tmp/trace
echo "status $?"
busybox grep -v '/libc\.so\.6".* = -1 ENOENT' /tmp/trace | fixed

# The summary's rows with their calls and errors, by name (times, and so the order, vary).
echo "strace -c ./straceCalls:"
strace -c ./straceCalls 2>/tmp/trace
echo "status $?"
busybox awk 'NR <= 2' /tmp/trace
busybox awk 'NR > 2 && !/^-/ && $NF != "total" { print $NF, "calls", $4, "errors", NF == 6 ? $5 : 0 }' /tmp/trace | sort
busybox awk 'NR > 2 && /^-/ { print } $NF == "total" { print $NF, "calls", $4, "errors", NF == 6 ? $5 : 0 }' /tmp/trace
