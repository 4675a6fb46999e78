/*
 * Makes one raw execve; control comes back only on failure, so errno needs no check.
 */
#include "fuse/syscalls-linux26-Tppc64/HostExecve.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

int HostExecve::execute(const char* path, char* const* arguments, char* const* environment) {
  syscall(SYS_execve, path, arguments, environment);
  return errno;
}
