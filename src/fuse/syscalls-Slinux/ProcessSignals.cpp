// kill, tkill and tgkill, the identity calls and pause.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "fuse/common/BaseFuse.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

// A process that shares the translator's memory must never be killed or stopped while it
// holds one of the translator's locks: such a signal to another thread is sent with every
// fork lock held and all host signals blocked.
bool needsForkLocks(ThreadContext* context, std::int32_t target, int signal) {
  const BaseFuse* fuse = theFuse;
  return fuse != nullptr && fuse->memorySharingProcessMade != 0 &&
         target != static_cast<std::int32_t>(context->threadId) && (signal == SIGKILL || signal == SIGSTOP);
}

// A signal the call sends to its own thread is taken as the call returns.
class CallEndDelivery {
 public:
  explicit CallEndDelivery(ThreadContext* context) : context(context) { context->hostSignalsWaitForCallEnd = 1; }
  ~CallEndDelivery() { context->hostSignalsWaitForCallEnd = 0; }

 private:
  ThreadContext* context;
};

template <typename Send>
SyscallReturn send(ThreadContext* context, SyscallError error, std::int32_t target, int signal, Send sendSignal) {
  CallEndDelivery atTheEnd(context);
  if (!needsForkLocks(context, target, signal)) return error.fromHost(sendSignal());
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  theThreadManager->acquireLocksBeforeFork(context, false);
  const int result = sendSignal();
  const int sendError = errno;
  theThreadManager->releaseLocksAfterFork(context, false);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = sendError;
  return error.fromHost(result);
}

}  // namespace

SyscallReturn SyscallHandler::kill(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::int32_t pid = static_cast<std::int32_t>(call.argument(1));
  const int signal = static_cast<int>(call.argument(2));
  return send(context, error, pid, signal, [=] { return SyscallLinks::kill(pid, signal); });
}

SyscallReturn SyscallHandler::tkill(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::int32_t tid = static_cast<std::int32_t>(call.argument(1));
  const int signal = static_cast<int>(call.argument(2));
  PtraceStatus* ptrace = context->ptraceStatus;
  // A tracer stops or kills its tracee through the ptrace emulation.
  if ((signal == SIGSTOP || needsForkLocks(context, tid, signal)) && ptrace != nullptr && ptrace->hasTracee(tid))
    return ptrace->sendPtraceRequestToThread(context, error, tid, PtraceStatus::STOP_REQUEST);
  return send(context, error, tid, signal, [=] { return SyscallLinks::tkill(tid, signal); });
}

SyscallReturn SyscallHandler::tgkill(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::int32_t tgid = static_cast<std::int32_t>(call.argument(1));
  const std::int32_t tid = static_cast<std::int32_t>(call.argument(2));
  const int signal = static_cast<int>(call.argument(3));
  return send(context, error, tid, signal, [=] { return SyscallLinks::tgkill(tgid, tid, signal); });
}

SyscallReturn SyscallHandler::getpid(ThreadContext*, SyscallCall call, SyscallError) {
  return static_cast<SyscallReturn>(hostCall(SYS_getpid));
}

SyscallReturn SyscallHandler::gettid(ThreadContext*, SyscallCall call, SyscallError) {
  return static_cast<SyscallReturn>(hostCall(SYS_gettid));
}

// The kernel answers the caller's thread id, which the C library keeps as the thread's id.
SyscallReturn SyscallHandler::set_tid_address(ThreadContext* context, SyscallCall call, SyscallError error) {
  context->clearChildTid = call.argument(1);
  return gettid(context, call, error);
}

SyscallReturn SyscallHandler::pause(ThreadContext* context, SyscallCall call, SyscallError error) {
  long result = 0;
  invokeNativeSyscall0(&result, error.flag, error.passedOn, context, SYS_pause);
  return static_cast<SyscallReturn>(result);
}
