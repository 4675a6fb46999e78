/*
 * Forwards to the C library's syscall, which turns a kernel error into -1 and errno.
 */
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"

#include <unistd.h>

long hostSystemCall(long number, long argument1, long argument2, long argument3, long argument4, long argument5,
                    long argument6) {
  return ::syscall(number, argument1, argument2, argument3, argument4, argument5, argument6);
}
