/*
 * Gives the system-call handlers their real way to the host kernel and the daemon:
 * wireSyscallLinks stores these functions in the SyscallLinks table, and the handlers call through
 * it. Host calls that must give way to a subject signal take the ThreadContext and go through the
 * invokeNativeSyscall wrappers; other host calls are issued at once. A failure comes back either
 * as -1 with errno or as an errno with a flag, depending on the function. socketcall and futex go
 * back through the table for their immediate calls, so they need directHostCall wired and follow a
 * replaced one.
 */
#include "fuse/syscalls-Slinux/SyscallLinkTargets.h"

#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>

#include "fuse/Slinux/CredentialChange.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "fuse/syscalls-linux26-Tppc64/HostExecve.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace syscallLinkTargets {

// The leading :: matters here and in mount and umount2: inside this namespace a bare kill would
// find this function and call itself without end.
int kill(std::int32_t pid, int signal) { return ::kill(pid, signal); }

int tkill(std::int32_t tid, int signal) { return static_cast<int>(hostCall(SYS_tkill, tid, signal)); }

// Naming the thread group lets the host refuse a tid that has since been reused in another
// process, which tkill cannot do.
int tgkill(std::int32_t tgid, std::int32_t tid, int signal) {
  return static_cast<int>(hostCall(SYS_tgkill, tgid, tid, signal));
}

int mount(const char* source, const char* target, const char* type, unsigned long flags, const void* data) {
  return ::mount(source, target, type, flags, data);
}

int umount2(const char* target, int flags) { return ::umount2(target, flags); }

long direct(long number, long argument1, long argument2, long argument3, long argument4, long argument5, long argument6,
            int* errorFlag) {
  // A host call refused with EBADF gives 9 and the flag, while a call that succeeds with 9 gives
  // the same value and leaves the flag alone. Callers must therefore start with a clear flag and
  // test it, not the value.
  const long result = hostSystemCall(number, argument1, argument2, argument3, argument4, argument5, argument6);
  if (result != -1) return result;
  *errorFlag = 1;
  return errno;
}

long socketcall(ThreadContext* context, int operation, unsigned long* block, bool interruptible, int* errorFlag) {
  if (!interruptible) {
    return SyscallLinks::directHostCall(SYS_socketcall, operation, reinterpret_cast<long>(block), 0, 0, 0, 0,
                                        errorFlag);
  }
  long value = 0;
  invokeNativeSyscall2(&value, errorFlag, nullptr, context, SYS_socketcall, operation, reinterpret_cast<long>(block));
  return value;
}

int stat(const char* path, struct stat* status) { return ::stat(path, status); }

// sync_file_range2 takes the flags second, where sync_file_range has them last, so the order of
// these arguments must stay.
int syncFileRange(int fd, unsigned int flags, std::int64_t offset, std::int64_t length) {
  return static_cast<int>(hostCall(SYS_sync_file_range2, fd, flags, offset, length));
}

long vmsplice(ThreadContext* context, int fd, const struct iovec* vector, unsigned long count, unsigned int flags,
              int* errorFlag) {
  long result = 0;
  invokeNativeSyscall4(&result, errorFlag, nullptr, context, SYS_vmsplice, fd, reinterpret_cast<long>(vector),
                       static_cast<long>(count), flags);
  return result;
}

long waitForPipeRoom(ThreadContext* context, int fd, int* errorFlag) {
  struct pollfd wanted = {fd, POLLOUT, 0};
  long result = 0;
  // One descriptor and a timeout of -1, so success is 1. The poll also ends on an error or hang-up
  // of the pipe, and revents is not passed on: an answer of 1 does not promise room.
  invokeNativeSyscall3(&result, errorFlag, nullptr, context, SYS_poll, reinterpret_cast<long>(&wanted), 1, -1);
  return result;
}

long futex(ThreadContext* context, std::uint64_t word, int operation, std::uint32_t value, long fourth,
           std::uint64_t word2, std::uint32_t value3, int* errorFlag) {
  // Drops the private (128) and realtime-clock (256) bits to find the command: 137 & 0x7f is 9,
  // WAIT_BITSET. The host still gets the operation whole.
  const int command = operation & 0x7f;
  if (command == FUTEX_WAIT || command == FUTEX_WAIT_BITSET) {
    long result = 0;
    // A flag of its own leaves the caller's untouched on success and turns whatever nonzero value
    // the wrapper stores into 1.
    int failed = 0;
    invokeNativeSyscall6(&result, &failed, nullptr, context, SYS_futex, static_cast<long>(word), operation, value,
                         fourth, static_cast<long>(word2), value3);
    if (failed != 0) *errorFlag = 1;
    return result;
  }
  return SyscallLinks::directHostCall(SYS_futex, static_cast<long>(word), operation, value, fourth,
                                      static_cast<long>(word2), value3, errorFlag);
}

long readPidMax() {
  // The old binary sysctl interface: {CTL_KERN, KERN_PIDMAX}.
  int name[2] = {1, 55};
  int value = 0;
  // Goes in as the room in value, so it must be set before the call.
  std::size_t length = sizeof value;
  struct {
    int* name;
    int nameLength;
    void* oldValue;
    std::size_t* oldLength;
    void* newValue;
    std::size_t newLength;
    unsigned long unused[4];
  } request = {name, 2, &value, &length, nullptr, 0, {}};
#ifdef SYS__sysctl
  if (hostCall(SYS__sysctl, &request) == 0) return value;
#else
  (void)request;
  // Set by hand because no host call has run to leave an errno for the -1 below.
  errno = ENOSYS;
#endif
  return -1;
}

void protectControlSocket(ThreadContext* context, int fd) {
  if (context->serverChannel != nullptr) context->serverChannel->protectSocketFd(fd);
}

bool requestDisableAffinityMode(ThreadContext* context, std::int32_t pid) {
  return context->serverChannel == nullptr || context->serverChannel->requestDisableAffinityMode(context, pid);
}

}  // namespace syscallLinkTargets

// Leaves directoryEntryTaken and procDirectory at their defaults. These are plain assignments
// without a lock, so run it before other threads use the links, and before a test replaces one,
// since it would overwrite the replacement.
void wireSyscallLinks() {
  SyscallLinks::pthread_create = &::pthread_create;
  SyscallLinks::kill = &syscallLinkTargets::kill;
  SyscallLinks::tkill = &syscallLinkTargets::tkill;
  SyscallLinks::tgkill = &syscallLinkTargets::tgkill;
  SyscallLinks::mount = &syscallLinkTargets::mount;
  SyscallLinks::umount2 = &syscallLinkTargets::umount2;
  SyscallLinks::directHostCall = &syscallLinkTargets::direct;
  SyscallLinks::hostSocketcall = &syscallLinkTargets::socketcall;
  SyscallLinks::statMappedFile = &syscallLinkTargets::stat;
  SyscallLinks::syncFileRange = &syscallLinkTargets::syncFileRange;
  SyscallLinks::vmsplice = &syscallLinkTargets::vmsplice;
  SyscallLinks::waitForPipeRoom = &syscallLinkTargets::waitForPipeRoom;
  SyscallLinks::hostFutex = &syscallLinkTargets::futex;
  SyscallLinks::readPidMax = &syscallLinkTargets::readPidMax;
  SyscallLinks::protectControlSocket = &syscallLinkTargets::protectControlSocket;
  SyscallLinks::requestDisableAffinityMode = &syscallLinkTargets::requestDisableAffinityMode;
  SyscallLinks::ignoreClientOnCredentialChange = &sbcIgnoreClientOnCredentialChange;
  SyscallLinks::rowOf = &SyscallHandler::tableRow;
  SyscallLinks::hostExecve = &HostExecve::execute;
  SyscallLinks::restartDaemonListener = &Fuse::restartDaemonListener;
}
