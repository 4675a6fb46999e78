// inotify_init, inotify_init1, inotify_add_watch and inotify_rm_watch: the host's calls,
// made directly; reads of the descriptor are the inotify type's.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux/CallPath.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"

namespace {

constexpr std::uint32_t IN_DONT_FOLLOW_BIT = 0x02000000;

// A new host instance with the flags unchanged, recorded as an inotify descriptor (a
// fresh entry, whatever the slot held before).
SyscallReturn doInotifyInit(ThreadContext* context, SyscallError error, int flags) {
  const long fd = hostCall(SYS_inotify_init1, flags);
  if (fd < 0) return error.fail(errno);
  if (!registerSubjectDescriptor(context, static_cast<int>(fd), FDT_INOTIFY, nullptr)) return error.fail(EMFILE);
  return static_cast<SyscallReturn>(fd);
}

}  // namespace

SyscallReturn SyscallHandler::inotify_init(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doInotifyInit(context, error, 0);
}

SyscallReturn SyscallHandler::inotify_init1(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doInotifyInit(context, error, call.signedArgument(1));
}

SyscallReturn SyscallHandler::inotify_add_watch(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int fd = call.signedArgument(1);
  const std::uint32_t address = call.argument(2);
  const std::uint32_t mask = call.argument(3);
  if (!isSubjectRangeAccessible(context, address, true, false)) return error.fail(EFAULT);
  pathcall::CallPath path;
  // A path without a terminating zero in its first 4097 bytes: ENAMETOOLONG.
  if (int failure = path.copy(context, address)) return error.fail(failure);
  const bool follow = (mask & IN_DONT_FOLLOW_BIT) == 0;
  if (int failure = path.transform(context, AT_FDCWD, follow)) return error.fail(failure);
  if (!follow) path.replaceEscapeSymlink(context);
  if (int failure = pathcall::anchorCallPath(context, path, follow ? ANCHOR_LAST_FOLLOWED : ANCHOR_LAST_NAMED)) {
    return error.fail(failure);
  }
  return error.fromHost(hostCall(SYS_inotify_add_watch, fd, path.host, mask));
}

SyscallReturn SyscallHandler::inotify_rm_watch(ThreadContext*, SyscallCall call, SyscallError error) {
  return error.fromHost(
      hostCall(SYS_inotify_rm_watch, call.signedArgument(1), call.signedArgument(2)));
}
