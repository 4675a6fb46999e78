// The packet-filter table options, handed to the host as the subject wrote them.
#include "fuse/syscalls-Slinux/NetFilter.h"

#include <cerrno>
#include <vector>

#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386Records.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"
#include "fuse/syscalls-Slinux/SocketHostCalls.h"
#include "fuse/vocabulary/SubjectBytes.h"

SyscallReturn doNetfilterGetsockopt(ThreadContext* context, SyscallError error, int fd, int level, int option,
                                    std::uint32_t value, std::uint32_t lengthPointer) {
  const std::uint32_t length = getSubjectWord(lengthPointer);
  if (!isSubjectExtentAccessible(context, value, length, false, true)) return error.fail(EFAULT);
  std::vector<unsigned char> host(length);
  unsigned int hostLength = length;
  copyBytesFromSubject(value, host.data(), length);
  const long result =
      hostSocketcall(context, error, SOCKET_OP_GETSOCKOPT, false,
                     {fd, level, option, reinterpret_cast<long>(host.data()), reinterpret_cast<long>(&hostLength)});
  if (error.isSet()) return static_cast<SyscallReturn>(result);
  const std::uint32_t written = hostLength < length ? hostLength : length;
  copyToSubject(value, host.data(), written);
  putSubjectWord(lengthPointer, written);
  return static_cast<SyscallReturn>(result);
}

SyscallReturn doNetfilterSetsockopt(ThreadContext* context, SyscallError error, int fd, int level, int option,
                                    std::uint32_t value, std::uint32_t length) {
  if (!isSubjectExtentAccessible(context, value, length, true, false)) return error.fail(EFAULT);
  std::vector<unsigned char> host(length);
  copyBytesFromSubject(value, host.data(), length);
  return static_cast<SyscallReturn>(
      hostSocketcall(context, error, SOCKET_OP_SETSOCKOPT, false,
                     {fd, level, option, reinterpret_cast<long>(host.data()), static_cast<long>(length)}));
}
