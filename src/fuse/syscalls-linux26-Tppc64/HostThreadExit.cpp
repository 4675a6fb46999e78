#include "fuse/syscalls-linux26-Tppc64/HostThreadExit.h"

#include <sys/syscall.h>

void unmapOwnStackAndExit(std::uint64_t stackBase, std::uint64_t stackSize, bool wholeProcess, int status) {
  const long exitNumber = wholeProcess ? SYS_exit_group : SYS_exit;
  const long code = status;
  // The operands live in non-volatile registers, which the kernel keeps across sc; nothing
  // touches the stack between the two calls.
  asm volatile(
      "li 0, %[munmap]\n\t"
      "mr 3, %[base]\n\t"
      "mr 4, %[size]\n\t"
      "sc\n\t"
      "mr 0, %[exitNumber]\n\t"
      "mr 3, %[code]\n\t"
      "sc\n\t"
      :
      : [munmap] "i"(SYS_munmap), [base] "r"(stackBase), [size] "r"(stackSize), [exitNumber] "r"(exitNumber),
        [code] "r"(code)
      : "r0", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "cr0", "ctr", "xer", "memory");
  __builtin_unreachable();
}
