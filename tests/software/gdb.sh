# Debian's gdb, translated, debugs a translated static program built with -g, its source in
# the world (qemu-i386 has no ptrace: the expected output is gdb's on an x86 Linux kernel).
# What differs between builds and runs is made fixed: addresses other than 0, and pids.
# Descriptors the test's runner leaves open are closed: the programs' own open the lowest free.
exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-
cd /usr/local/bin
# gdb starts its program through the shell SHELL names, which the world has as /bin/sh.
export SHELL=/bin/sh
# One gdb session of the commands given, its output in /tmp/session (its input is not the
# script's, which gdb would read on); gdb's worker threads are left out (see the README on
# forks from threads under the emulator).
debug() {
  gdb -batch -nx -iex 'maint set worker-threads 0' "$@" </dev/null >/tmp/session 2>&1
  echo "status $?"
}
# gdb's probe of a return to a page without execute permission (a traced child it forks)
# sometimes sees its child stop with SIGCHLD rather than SIGTRAP and warns: that line is left
# out until issue 106 finds where the child's SIGCHLD comes from.
fixed() {
  busybox awk '/^warning: linux_ptrace_test_ret_to_nx: WSTOPSIG 17 / { next }
    { gsub(/0x0*[1-9a-f][0-9a-f]*/, "ADDR"); gsub(/process [0-9]+/, "process N"); print }' /tmp/session
}

# A breakpoint and the run to it; one set in loopBody, which the first loop made hot, hit at
# the next call (at its first instruction, so that EIP is loopBody's address); the stack;
# three single steps, each shown by the instruction it reaches; the run to the end.
echo "gdb ./gdbHot:"
debug -ex 'break stopHere' -ex run -ex 'break *loopBody' -ex continue -ex bt -ex 'info registers eip' \
  -ex 'print &loopBody' -ex disassemble -ex 'x/i $pc' -ex stepi -ex 'x/i $pc' -ex stepi -ex 'x/i $pc' \
  -ex stepi -ex 'x/i $pc' -ex delete -ex continue ./gdbHot
fixed
busybox awk '/^eip / { eip = $2 } /^\$1 = / { address = $(NF - 1) }
  END { print (eip != "" && eip == address) ? "eip is &loopBody" : "eip " eip " is not &loopBody " address }' /tmp/session

# The call through a null function pointer: the fault at EIP 0 and its callers.
echo "gdb --args ./gdbHot crash:"
debug -ex run -ex bt --args ./gdbHot crash
fixed
