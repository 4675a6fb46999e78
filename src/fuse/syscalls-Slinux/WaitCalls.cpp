#include "fuse/syscalls-Slinux/WaitCalls.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/Tlinux-Sx86-Tppc/X86SigInfo.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386ProcessLayouts.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

// The child times of a SIGCHLD siginfo in the host's layout.
constexpr std::size_t HOST_CHILD_UTIME = 32;
constexpr std::size_t HOST_CHILD_STIME = 40;

// A waitid siginfo: the host's with its child times (the words at byte offsets 32 and 40)
// cleared, in the i386 layout.
void putWaitidSiginfo(std::uint32_t address, const siginfo_t* host) {
  siginfo_t cleared;
  std::memcpy(&cleared, host, sizeof cleared);
  std::memset(reinterpret_cast<char*>(&cleared) + HOST_CHILD_UTIME, 0, 8);
  std::memset(reinterpret_cast<char*>(&cleared) + HOST_CHILD_STIME, 0, 8);
  X86SigInfo subject;
  std::memset(&subject, 0, sizeof subject);
  putSiginfo(&subject, &cleared);
  copyToSubject(address, subject.bytes, sizeof subject.bytes);
}

bool isWritable(ThreadContext* context, std::uint32_t address, std::uint32_t length) {
  return address == 0 || isSubjectExtentAccessible(context, address, length, false, true);
}

bool toBeIssuedAgain(ThreadContext* context) { return context->syscallInterrupted != 0; }

long hostAddress(const void* pointer) { return static_cast<long>(reinterpret_cast<std::uintptr_t>(pointer)); }

// How long a wait for tracees that are no children sleeps before it looks again.
constexpr long TRACEE_LOOK_NANOSECONDS = 20 * 1000 * 1000;

// A pause of the wait: 0, or EINTR with the error set when a signal for the subject ended
// it (the call is then issued again).
SyscallReturn pauseForTraceeNews(ThreadContext* context, SyscallError error) {
  timespec pause = {0, TRACEE_LOOK_NANOSECONDS};
  long hostResult = 0;
  invokeNativeSyscall2(&hostResult, error.flag, error.passedOn, context, SYS_nanosleep, hostAddress(&pause), 0);
  if (!error.isSet()) return 0;
  if (hostResult == EINTR && !toBeIssuedAgain(context)) {
    *error.flag = 0;
    return 0;
  }
  return static_cast<SyscallReturn>(hostResult);
}

}  // namespace

SyscallReturn doWait4(ThreadContext* context, SyscallError error, std::int32_t pid, std::uint32_t statusAddress,
                      std::uint32_t options, std::uint32_t rusageAddress) {
  if (!isWritable(context, rusageAddress, I386_RUSAGE_BYTES) || !isWritable(context, statusAddress, I386_STATUS_BYTES))
    return error.fail(EFAULT);
  PtraceStatus* ptrace = context->ptraceStatus;
  int status = 0;
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  SyscallReturn result = 0;
  for (;;) {
    ptrace->notifyAllTracees(context);
    if (ptrace->dealWithPtraceRequests(context, pid, &result, &status, &usage)) break;
    // A wait that tracees may answer never blocks in the host: their news comes by notice
    // or is seen at host level (a stop, a silent end) by the looks above, repeated after a
    // pause.
    const bool looking = ptrace->waitsForTracees(pid) && (options & WNOHANG) == 0;
    long hostResult = 0;
    __atomic_store_n(&ptrace->inBlockingWait, 1, __ATOMIC_RELAXED);
    invokeNativeSyscall4(&hostResult, error.flag, error.passedOn, context, SYS_wait4, pid, hostAddress(&status),
                         static_cast<long>(options | (looking ? WNOHANG : 0)), hostAddress(&usage));
    __atomic_store_n(&ptrace->inBlockingWait, 0, __ATOMIC_RELAXED);
    result = static_cast<SyscallReturn>(hostResult);
    if (!toBeIssuedAgain(context) && ptrace->waitsForTracees(pid) &&
        (error.isSet() ? result == ECHILD : result == 0)) {
      // Nothing yet, or tracees that are no children of the host process.
      *error.flag = 0;
      result = 0;
      if (!looking) break;
      result = pauseForTraceeNews(context, error);
      if (error.isSet() || toBeIssuedAgain(context)) break;
      continue;
    }
    if (error.isSet() || result < 1 || toBeIssuedAgain(context)) break;
    if (!ptrace->dealWithPtracedChildEvents(context, result, status)) break;
    if (toBeIssuedAgain(context)) break;
  }
  if (error.isSet()) {
    // An interrupted wait is issued again; one the subject sees may yet be answered by a
    // tracee that stopped meanwhile.
    if (result != EINTR || toBeIssuedAgain(context)) return result;
    if (!ptrace->dealWithPtraceRequests(context, pid, &result, &status, &usage)) return result;
    *error.flag = 0;
  }
  if (result >= 1 && !toBeIssuedAgain(context)) {
    if (statusAddress != 0) putWaitStatus(statusAddress, status);
    if (rusageAddress != 0) putRusage(rusageAddress, &usage);
  }
  return result;
}

SyscallReturn doWaitid(ThreadContext* context, SyscallError error, std::uint32_t idType, std::int32_t id,
                       std::uint32_t infoAddress, std::uint32_t options, std::uint32_t rusageAddress) {
  if (!isWritable(context, infoAddress, X86SigInfo::SIZE) || !isWritable(context, rusageAddress, I386_RUSAGE_BYTES))
    return error.fail(EFAULT);
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  long hostResult = 0;
  invokeNativeSyscall5(&hostResult, error.flag, error.passedOn, context, SYS_waitid, static_cast<long>(idType), id,
                       hostAddress(&info), static_cast<long>(options), hostAddress(&usage));
  if (!error.isSet() && !toBeIssuedAgain(context)) {
    if (infoAddress != 0) putWaitidSiginfo(infoAddress, &info);
    if (rusageAddress != 0) putRusage(rusageAddress, &usage);
  }
  return static_cast<SyscallReturn>(hostResult);
}

SyscallReturn SyscallHandler::waitpid(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doWait4(context, error, static_cast<std::int32_t>(call.argument(1)), call.argument(2),
                 call.argument(3), 0);
}

SyscallReturn SyscallHandler::wait4(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doWait4(context, error, static_cast<std::int32_t>(call.argument(1)), call.argument(2),
                 call.argument(3), call.argument(4));
}

SyscallReturn SyscallHandler::waitid(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doWaitid(context, error, call.argument(1), static_cast<std::int32_t>(call.argument(2)),
                  call.argument(3), call.argument(4), call.argument(5));
}
