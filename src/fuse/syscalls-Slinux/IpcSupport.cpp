/*
 * Sends System V control commands through the host's single ipc system call, whose call number
 * selects the operation. Both record helpers check the subject's buffer before calling the host,
 * so a bad address gives EFAULT with nothing done there, and both use the caller's host storage to
 * hold the record in the host's layout.
 */
#include "fuse/syscalls-Slinux/IpcSupport.h"

#include <sys/syscall.h>

#include <cerrno>
#include <cstdint>

#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"

namespace {

long hostAddress(const void* pointer) { return static_cast<long>(reinterpret_cast<std::uintptr_t>(pointer)); }

}  // namespace

SyscallReturn hostIpcCall(SyscallError error, std::uint32_t call, long first, long second, long third,
                          const void* pointer) {
  return static_cast<SyscallReturn>(directHostCall(error, SYS_ipc, call, first, second, third, hostAddress(pointer)));
}

SyscallReturn controlFromSubject(ThreadContext* context, SyscallError error, std::uint32_t call, std::int32_t id,
                                 std::int32_t command, const I386Record& form, std::uint32_t buffer, void* host) {
  if (!isSubjectExtentAccessible(context, buffer, form.bytes, true, false)) return error.fail(EFAULT);
  // Conversion comes first because the host reads its own layout from host storage, not the
  // subject's i386 record.
  getI386Records(form, buffer, host);
  return hostIpcCall(error, call, id, command, 0, host);
}

SyscallReturn controlToSubject(ThreadContext* context, SyscallError error, std::uint32_t call, std::int32_t id,
                               std::int32_t command, const I386Record& form, std::uint32_t buffer, void* host) {
  if (!isSubjectExtentAccessible(context, buffer, form.bytes, false, true)) return error.fail(EFAULT);
  const SyscallReturn result = hostIpcCall(error, call, id, command, 0, host);
  // After a failure the subject's buffer keeps its old contents.
  if (!error.isSet()) putI386Records(form, buffer, host);
  return result;
}
