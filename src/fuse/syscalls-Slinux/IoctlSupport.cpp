/*
 * Gives the ioctl families their two endings: a request they can serve goes to the host with its
 * result or error passed back, and one they cannot is logged and refused with EINVAL.
 */
#include "fuse/syscalls-Slinux/IoctlSupport.h"

#include <sys/syscall.h>

#include <cerrno>

#include "errorManager/jx/common/Report.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"

void logUnimplementedIoctl(int descriptor, std::uint32_t request, int argument, const char* familyName) {
  // The fields are masked in place: request 0x5401 is logged with nr=0x1 and type=0x5400.
  reportLogRecord("%s:Unimplemented IOCTL %d (0x%x) [nr=0x%x, type=0x%x, size=0x%x, dir=0x%x] arg1=%d, arg3=0x%x",
                  familyName, static_cast<int>(request), request, request & 0xFFu, request & 0xFF00u,
                  request & 0x3FFF0000u, request & 0xC0000000u, descriptor, static_cast<unsigned int>(argument));
}

SyscallReturn doUnimplementedIoctl(ThreadContext*, SyscallError error, int descriptor, std::uint32_t request,
                                   int argument, const char* familyName) {
  logUnimplementedIoctl(descriptor, request, argument, familyName);
  return error.fail(EINVAL);
}

SyscallReturn hostIoctl(SyscallError error, int descriptor, std::uint32_t request, long argument) {
  return static_cast<SyscallReturn>(directHostCall(error, SYS_ioctl, descriptor, request, argument));
}
