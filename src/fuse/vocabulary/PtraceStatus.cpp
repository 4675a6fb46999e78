#include "fuse/vocabulary/PtraceStatus.h"

#include <sys/ptrace.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

namespace {

constexpr std::uint32_t TRACEE_MAP_BUCKETS = 73;

}  // namespace

void raiseThreadSingleStepTrap(ThreadContext* context, SubjectExecutionState state) {
  context->ptraceStatus->raiseSingleStepTrap(context, state);
}

PtraceStatus::PtraceStatus()
    : tracerId(-1),
      options(0),
      newChildId(-1),
      tracesSyscalls(false),
      syscallRestartMarked(0),
      restartSyscallNumber(0),
      requestQueue(nullptr),
      traceeMap(new Lite_Map<int, int>(TRACEE_MAP_BUCKETS)),
      flags(0),
      restartKind(0),
      skipNextSignalStop(0),
      inBlockingWait(0),
      stoppedForTracer(0) {
  pthread_mutex_init(&mutex, nullptr);
  pthread_cond_init(&condition, nullptr);
}

PtraceStatus::~PtraceStatus() {
  pthread_cond_destroy(&condition);
  pthread_mutex_destroy(&mutex);
  delete traceeMap;
}

bool PtraceStatus::stopAtSyscallEntry(ThreadContext*, SubjectExecutionState*) { return false; }

bool PtraceStatus::stopAtSyscallExit(ThreadContext*, SubjectExecutionState*) { return false; }

void PtraceStatus::becomePtraced(ThreadContext*, ThreadContext*) {}

bool PtraceStatus::waitForRestart(ThreadContext*, Event) { return false; }

void PtraceStatus::waitForRestart(ThreadContext*, int, SubjectExecutionState*, int, siginfo_t*, bool* deliverSignal,
                                  bool* stateChanged) {
  *deliverSignal = false;
  *stateChanged = false;
}

void PtraceStatus::notifyAllTracees(ThreadContext*) {}

void PtraceStatus::waitForChildPid(ThreadContext*, int) {}

void PtraceStatus::detachTracer(ThreadContext*) { tracerId = -1; }

void PtraceStatus::notifyTracerOfChild(ThreadContext*, int, int) {}

void PtraceStatus::attachToChildren(ThreadContext*) {}

bool PtraceStatus::dealWithPtraceRequests(ThreadContext*, int, SyscallReturn*, int*, struct rusage*) { return false; }

bool PtraceStatus::dealWithPtracedChildEvents(ThreadContext*, int, int) { return false; }

SyscallReturn PtraceStatus::sendPtraceRequestToThread(ThreadContext*, SyscallError error, int, int) {
  return error.fail(ESRCH);
}

void PtraceStatus::raiseSingleStepTrap(ThreadContext* context, SubjectExecutionState state) {
  if (theExceptionMechanism == nullptr) return;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = SIGTRAP;
  info.si_code = TRAP_TRACE;
  theExceptionMechanism->raiseSubjectSignal(context, &info, state, state);
}

int PtraceStatus::addEventToWaitStatus(ThreadContext*, Event event, int status) const {
  struct EventCode {
    std::uint32_t option;
    int code;
  };
  static const EventCode codes[] = {
      {PTRACE_O_TRACESYSGOOD, 0x80}, {PTRACE_O_TRACEFORK, 0x100}, {PTRACE_O_TRACEVFORK, 0x200},
      {PTRACE_O_TRACECLONE, 0x300},  {PTRACE_O_TRACEEXEC, 0x400}, {PTRACE_O_TRACEVFORKDONE, 0x500},
  };
  const EventCode& code = codes[event];
  return (options & code.option) != 0 ? status | code.code : status;
}
