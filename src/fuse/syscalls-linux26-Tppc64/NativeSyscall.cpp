// A C form of the native system-call wrapper: it keeps the wrapper's contract (no kernel
// entry while a subject signal is pending) without the interrupted-call recovery that the
// assembly form gets from its registered system-call instruction.
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"

#include <cerrno>
#include <unistd.h>

#include "subjectMachineStateManager/common/BaseThreadContext.h"

void invokeNativeSyscall4(long* result, int* errorFlag, void* /*unused*/, BaseThreadContext* context, long number,
                          long argument1, long argument2, long argument3, long argument4) {
  context->inNativeSyscall = 1;
  if (context->interruptPending) {
    *result = EINTR;
    *errorFlag = 1;
    return;
  }
  long answer = syscall(number, argument1, argument2, argument3, argument4);
  if (answer == -1) {
    *result = errno;
    *errorFlag = 1;
  } else {
    *result = answer;
    *errorFlag = 0;
  }
}
