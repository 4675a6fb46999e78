// The subject's default and ignore dispositions, run from the subject slot of a signal's
// chain inside the host signal action: only what is safe there.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <memory>

#include "errorManager/jx/common/Report.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "fuse/vocabulary/CoreDumper.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/Tlinux/HostKernelCalls.h"
#include "utilities/Tlinux/WriteAll.h"
#include "utilities/common/ThreadSignals.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

// The classes of signals 1 to 31 by their default action (bit n = signal n). The
// subject's own SIGSEGV and SIGBUS dump core as the others do; only what is fatal to the
// translator itself reaches the crash catcher.
constexpr std::uint32_t DUMPING_SIGNALS = 0x830009f8;
constexpr std::uint32_t IGNORED_SIGNALS = 0x10860000;
constexpr std::uint32_t STOPPING_SIGNALS = 0x780000;

// The host kernel's action record, for the raw rt_sigaction.
struct KernelAction {
  void* handler;
  unsigned long flags;
  void* restorer;
  unsigned long mask;
};

// Ends the process by the signal's default action; returns only when raising failed.
HandleResponse raiseToEnd(int signal) {
  if (raiseWithDefaultAction(signal) != 0) reportInternalError("failed to raise signal %d.", signal);
  return RESOLVE_ERROR;
}

// The host stops the process by the signal's default action; once continued, the host
// action and the thread's mask are put back, so the next such signal reaches the chain
// again.
HandleResponse stopByDefault(int signal) {
  KernelAction kept;
  sigset_t mask;
  if (hostCall(SYS_rt_sigaction, signal, nullptr, &kept, sizeof(unsigned long)) != 0 ||
      hostSignalMask(SIG_SETMASK, nullptr, &mask) != 0) {
    return raiseToEnd(signal);
  }
  if (raiseWithDefaultAction(signal) != 0) reportInternalError("failed to raise signal %d.", signal);
  hostCall(SYS_rt_sigaction, signal, &kept, nullptr, sizeof(unsigned long));
  hostSignalMask(SIG_SETMASK, &mask, nullptr);
  return REQUIRE_RESTART;
}

// The wait status's mark of a core written.
constexpr int CORE_DUMPED = 0x80;

// Writes the subject's core file when the process may dump and its soft core limit allows
// one, under memoryMapLock so that the memory map holds still; then keeps the host from
// dumping the translator's own core as well (unless native cores are allowed), whether or
// not the subject's core was written. True when it was.
bool dumpSubjectCore(int signal, siginfo_t* info, ThreadContext* context) {
  bool dumped = false;
  struct rlimit limit;
  const bool haveLimit = getrlimit(RLIMIT_CORE, &limit) == 0;
  if (context != nullptr && haveLimit && limit.rlim_cur != 0 && FuseLinks::isSuidDumpable()) {
    context->currentPartition = nullptr;
    context->restartRequested = 1;
    acquireMemoryManagerLock(context);
    {
      std::unique_ptr<CoreDumper> dumper(FuseLinks::newSubjectCoreDumper());
      const std::uint64_t size = limit.rlim_cur == RLIM_INFINITY ? 0 : limit.rlim_cur;
      if (dumper != nullptr && dumper->prepare(context, info, size)) {
        char buffer[8 + 4096];
        int signalNumber = signal;
        Fuse* fuse = theFuse != nullptr && theFuse->instanceKind == 1 ? static_cast<Fuse*>(theFuse) : nullptr;
        const char* name = fuse != nullptr ? fuse->getCoreFileName(buffer, context, &signalNumber) : nullptr;
        dumped = name != nullptr && dumper->writeToFile(name);
      }
    }
    static const char done[] = "(core dumped)\n";
    static const char failed[] = "(core dump failed!)\n";
    if (dumped) {
      writeAll(2, done, sizeof done - 1);
    } else {
      writeAll(2, failed, sizeof failed - 1);
    }
    releaseStaticLock(&memoryMapLock, context);
  }
  if (haveLimit && limit.rlim_cur != 0 && !FuseLinks::nativeCoreDumpsAllowed()) {
    limit.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &limit);
  }
  return dumped;
}

// A traced thread's stop before its end by the signal, under PTRACE_O_TRACEEXIT: the
// event message is the wait status of that end.
void stopBeforeEnd(ThreadContext* context, int signal, bool dumped) {
  if (context == nullptr || context->ptraceStatus == nullptr) return;
  context->ptraceStatus->stopBeforeEnd(context, signal | (dumped ? CORE_DUMPED : 0));
}

}  // namespace

HandleResponse Fuse::sigHandlerDFL(siginfo_t* info, ExceptionState*, ThreadContext* context) {
  const int signal = static_cast<int>(theFuse != nullptr ? theFuse->maskSubjectWord(info->si_signo)
                                                         : static_cast<std::uint32_t>(info->si_signo) & 0xffffff);
  if (signal >= 32 || signal < 1) {
    stopBeforeEnd(context, signal, false);
    return raiseToEnd(signal);
  }
  const std::uint32_t bit = 1u << signal;
  if ((bit & IGNORED_SIGNALS) != 0) return REQUIRE_RESTART;
  if ((bit & STOPPING_SIGNALS) != 0) return stopByDefault(signal);
  const bool dumped = (bit & DUMPING_SIGNALS) != 0 && dumpSubjectCore(signal, info, context);
  stopBeforeEnd(context, signal, dumped);
  return raiseToEnd(signal);
}

HandleResponse Fuse::sigHandlerIGN(siginfo_t* info, ExceptionState*, ThreadContext*) {
  if (info->si_signo == SIGCHLD) {
    // The child the signal tells of is reaped, so that ignored children leave no zombie.
    int status = 0;
    if (waitpid(info->si_pid, &status, WNOHANG) < 0 && errno != ECHILD)
      reportLogRecord("Error in waitpid: %d.", errno);
  }
  return REQUIRE_RESTART;
}
