// The stops of a traced thread: the wait for its tracer's restart with the published
// register images, the notices that tell the tracer of a stop, and the stops of the system
// calls, of an event and of a requested stop.
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/Slinux/TranslatedPtraceStatus.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RegisterLayouts.h"
#include "jxDaemon/client/DaemonPacket.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "utilities/common/HostProcessStat.h"

namespace {

// The handler of the ptrace packets in every translator.
constexpr int PTRACE_HANDLER_ID = 1;
// The notice of the process's end, beside the kinds of stops.
constexpr int END_NOTICE = -1;
// How long a stopped thread waits before it looks whether its tracer is still there.
constexpr long RECHECK_SECONDS = 1;

// The deadline is an absolute point in time, not a duration, so callers add the waiting time to
// the current clock value themselves.
int hostTimedWait(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* deadline) {
  return pthread_cond_timedwait(condition, mutex, deadline);
}

// The packet is given the address of a non-const block, so it works on a local copy and leaves the
// caller's message as it was. No reply is awaited and a failed send is not reported to the caller.
void sendWithoutWaiting(ThreadContext* context, int pid, const PtraceMessage* message) {
  PtraceMessage block = *message;
  DaemonPacket packet(context, pid, &block, PTRACE_HANDLER_ID);
  packet.nonBlockingSend(context);
}

// The six segment selectors of an image.
bool selectorsDiffer(const UserRegsImage& now, const UserRegsImage& before) {
  // Only the low 16 bits of a field count. With cs 0x23 before and 0xffff0023 now, the XOR is
  // 0xffff0000 and the mask leaves 0, which is no difference.
  constexpr std::uint32_t SELECTOR = 0xffff;
  return ((now.cs ^ before.cs) | (now.ds ^ before.ds) | (now.es ^ before.es) | (now.fs ^ before.fs) |
          (now.gs ^ before.gs) | (now.ss ^ before.ss)) &
         SELECTOR;
}

// The tag with the single-step trap bit set or cleared.
X86CompatibilityTag withSingleStep(X86CompatibilityTag tag, bool step) {
  // The bit is cleared first, so the result depends on step alone and not on an earlier single
  // step; the other bits of the tag are kept.
  const std::uint64_t bits = tag.value() & ~X86CompatibilityTag::SINGLE_STEP_TRAP;
  return X86CompatibilityTag(step ? bits | X86CompatibilityTag::SINGLE_STEP_TRAP : bits);
}

// The SIGTRAP of a system-call stop, its code the status word (0x85 under TRACESYSGOOD).
siginfo_t syscallStopInfo(ThreadContext* context, const PtraceStatus& status) {
  // The callers pass si_code on as the status of the notice too, so the tracer's wait and its
  // siginfo query agree.
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = SIGTRAP;
  info.si_code = status.addEventToWaitStatus(context, PtraceStatus::SYSCALL_EVENT, SIGTRAP);
  return info;
}

}  // namespace

// The stop code calls the timed wait, the start-time reader and the one-way notice through these
// pointers, so another function put here takes effect at the next call.
int (*TranslatedPtraceStatus::timedWait)(pthread_cond_t*, pthread_mutex_t*, const timespec*) = &hostTimedWait;
std::uint64_t (*TranslatedPtraceStatus::hostStartTime)(int) = &readHostStartTime;
void (*TranslatedPtraceStatus::sendNotice)(ThreadContext*, int, const PtraceMessage*) = &sendWithoutWaiting;

// A process id can be reused, so the start time decides. Recorded 5000 and now 9000 means another
// process has the id and the tracer is gone; a reading of 0 means gone as well. With nothing
// recorded (0), a nonzero reading counts as still there.
bool TranslatedPtraceStatus::isTracerGone() const {
  const std::uint64_t now = hostStartTime(tracerId);
  return now == 0 || (tracerStartTime != 0 && now != tracerStartTime);
}

// Chooses message type and receiver from the kind of stop. NEW_CHILD_STOP sends nothing here;
// waitForRestart sends a "still waiting" message at its timeouts instead.
void TranslatedPtraceStatus::notifyTracer(ThreadContext* context, int kind, int status) {
  if (kind == NEW_CHILD_STOP) return;
  PtraceMessage message;
  std::memset(&message, 0, sizeof message);
  message.senderId = context->threadId;
  int destination = tracerId;
  if (kind == END_NOTICE) {
    message.type = PTRACE_MSG_ENDED;
    message.firstArgument = static_cast<std::uint32_t>(status);
  } else if (kind == FORK_STOP || kind == VFORK_STOP) {
    // Here the child's pid takes the first argument and the status moves to the second; a plain
    // event has its status in the first.
    message.type = PTRACE_MSG_EVENT_WITH_CHILD;
    message.firstArgument = static_cast<std::uint32_t>(childPid);
    message.secondArgument = static_cast<std::uint32_t>(status);
  } else if (kind == FORKED_CHILD_SIGSTOP && ((options & PTRACE_O_TRACEFORK) != 0 || firstStopToParent)) {
    // This stop is told to the parent process instead of the tracer, so both the packet's receiver
    // and targetId must change; they are set from destination below.
    message.type = PTRACE_MSG_FORK_PARENT;
    destination = getppid();
  } else {
    message.type = PTRACE_MSG_EVENT;
    message.firstArgument = static_cast<std::uint32_t>(status);
  }
  message.targetId = destination;
  // The usage is that of the whole process, not of the stopped thread. If it cannot be read, the
  // message still goes out with zeros, since the tracer needs the notice more than the figures.
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) {
    reportLogRecord("getrusage failed (errno %d).", errno);
    std::memset(&usage, 0, sizeof usage);
  }
  std::memcpy(message.usage, &usage, sizeof message.usage);
  sendNotice(context, destination, &message);
}

void TranslatedPtraceStatus::tellTracerStillWaiting(ThreadContext* context) {
  PtraceMessage message;
  std::memset(&message, 0, sizeof message);
  message.type = PTRACE_MSG_STILL_WAITING;
  message.senderId = context->threadId;
  message.targetId = tracerId;
  sendNotice(context, tracerId, &message);
}

void TranslatedPtraceStatus::waitForRestart(ThreadContext* context, int kind, SubjectExecutionState* state, int status,
                                            siginfo_t* info, bool* deliverSignal, bool* stateChanged) {
  *deliverSignal = false;
  *stateChanged = false;
  // Both results are cleared before this check, so a caller may read them even when the thread is
  // not traced.
  if (!isTraced()) return;
  // The restart the tracer gives at a signal stop overwrites restartKind, but the exit stop of the
  // interrupted call depends on the kind before it. The first signal stop in a call saves it;
  // later ones in the same call must not replace it.
  if (kind == SIGNAL_STOP && context->inSyscallHandler != 0 && signalStopInCall == 0) {
    signalStopInCall = 1;
    restartKindBeforeCallStop = restartKind;
  }
  leaveCurrentPartition(context);
  sigset_t saved;
  // Signals stay blocked until the end, so no handler of this thread can run while it holds the
  // mutex and try to take it again.
  SignalManagerAboveOS::blockAllSignals(&saved);
  siginfo = *info;
  if (tracerStartTime == 0) tracerStartTime = hostStartTime(tracerId);
  notifyTracer(context, kind, status);

  pthread_mutex_lock(&mutex);
  UserRegsImage image;
  FPRegisterRecord fpImage;
  std::memset(&image, 0, sizeof image);
  std::memset(&fpImage, 0, sizeof fpImage);
  theSubjectConventions->putUserRegs(&image, context, *state);
  theSubjectConventions->putFPRegs(&fpImage, context, *state);
  // The copy shows afterwards what was changed in the image during the wait.
  const UserRegsImage published = image;
  const SubjectExecutionState atEntry = *state;
  // The pointers lead to locals of this call. They are valid only during the stop and are cleared
  // below before the mutex is released.
  userRegs = &image;
  fpRegs = &fpImage;
  stoppedForTracer = 1;

  bool tracerGone = false;
  timespec deadline = {0, 0};
  // The flag, not the wake-up, ends the wait, so a spurious wake-up just waits again. The mutex is
  // free during each wait, which lets the images be read and changed.
  while (stoppedForTracer != 0) {
    timespec now;
    // The deadline is renewed in each round: at 100.25 s it becomes 101.25 s. If the clock cannot
    // be read, the previous deadline stays.
    if (clock_gettime(CLOCK_REALTIME, &now) == 0) deadline = {now.tv_sec + RECHECK_SECONDS, now.tv_nsec};
    const int result = timedWait(&condition, &mutex, &deadline);
    if (result == ETIMEDOUT) {
      // The restart may have arrived just as the wait timed out, so the flag is looked at again
      // before the tracer is given up.
      if (stoppedForTracer != 0 && isTracerGone()) {
        tracerGone = true;
        break;
      }
      if (stoppedForTracer != 0 && kind == NEW_CHILD_STOP) tellTracerStillWaiting(context);
    } else if (result != 0) {
      reportLogRecord("Unexpected return value from timed wait: %d", result);
    }
  }
  stoppedForTracer = 0;
  // Detaching also clears restartKind and restartSignal, so the code below neither steps nor
  // delivers a signal and the thread runs on untraced.
  if (tracerGone) detachTracer(context);

  if (selectorsDiffer(image, published)) reportInternalError("Function not implemented.");
  // A changed eip means the thread goes on elsewhere, so the mark for restarting the call is
  // dropped.
  if (image.eip != published.eip) syscallRestartMarked = 0;
  theSubjectConventions->getUserRegs(&image, context, state);
  theSubjectConventions->getFPRegs(&fpImage, context, state);
  userRegs = nullptr;
  fpRegs = nullptr;
  const bool step = restartKind == SINGLE_STEP_RESTART;
  state->tag = withSingleStep(state->tag, step);
  if (step) context->restartRecord.restartAfterFault = 1;
  *stateChanged = state->tag.value() != atEntry.tag.value() || state->address != atEntry.address;
  childPid = 0;
  // The signal is taken and cleared under the mutex, so one restart delivers it once.
  const std::uint32_t signal = restartSignal;
  restartSignal = 0;
  pthread_mutex_unlock(&mutex);

  // A restart with SIGSTOP delivers nothing, just like one with 0. If the tracer kept the signal
  // of the stop, the whole stored siginfo is handed back; otherwise only the number in the
  // caller's info changes.
  if (signal != 0 && signal != SIGSTOP) {
    if (static_cast<std::uint32_t>(siginfo.si_signo) == signal)
      *info = siginfo;
    else
      info->si_signo = static_cast<int>(signal);
    signalDelivered = true;
    *deliverSignal = true;
  }
  SignalManagerAboveOS::restoreAllSignals(&saved);
}

// Stops at an event with a SIGTRAP made here. The event is the index into kinds, so the order of
// that table must follow the Event enumerators.
bool TranslatedPtraceStatus::waitForRestart(ThreadContext* context, Event event) {
  static const int kinds[] = {SYSCALL_STOP, FORK_STOP, VFORK_STOP, CLONE_STOP, EXEC_STOP, VFORK_DONE_STOP, EXIT_STOP};
  if (!isTraced()) return false;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = SIGTRAP;
  const int status = addEventToWaitStatus(context, event, SIGTRAP);
  info.si_code = status;
  SubjectExecutionState state = theSubjectConventions->getExecutionState(context);
  bool deliverSignal = false;
  bool stateChanged = false;
  waitForRestart(context, kinds[event], &state, status, &info, &deliverSignal, &stateChanged);
  if (stateChanged) context->setInitialState(state.address, &state.tag);
  // The signal is queued as pending rather than raised here; the result tells the caller that one
  // was added.
  if (deliverSignal) addPendingSignal(context, &info);
  return deliverSignal;
}

bool TranslatedPtraceStatus::stopAtSyscallEntry(ThreadContext* context, SubjectExecutionState* state) {
  // Cleared at each entry, even without a tracer, so a signal stop of an earlier call cannot
  // influence this call's exit stop.
  signalStopInCall = 0;
  if (restartKind != SYSCALL_RESTART || !isTraced()) return false;
  siginfo_t info = syscallStopInfo(context, *this);
  SubjectExecutionState current = theSubjectConventions->getExecutionState(context);
  // The registers come from the thread's context, but the address must be the one the caller is
  // at.
  current.address = state->address;
  bool deliverSignal = false;
  bool stateChanged = false;
  waitForRestart(context, SYSCALL_STOP, &current, info.si_code, &info, &deliverSignal, &stateChanged);
  if (deliverSignal) {
    addPendingSignal(context, &info);
    return false;
  }
  if (stateChanged) state->tag = current.tag;
  return stateChanged;
}

bool TranslatedPtraceStatus::stopAtSyscallExit(ThreadContext* context, SubjectExecutionState* state) {
  // If a signal stop came during the call, the kind saved before it counts. A call entered under
  // SYSCALL_RESTART thus still gets its exit stop when that signal stop was continued with another
  // kind.
  const std::uint32_t kind = signalStopInCall != 0 ? restartKindBeforeCallStop : restartKind;
  signalStopInCall = 0;
  if (kind != SYSCALL_RESTART || !isTraced()) return false;
  siginfo_t info = syscallStopInfo(context, *this);
  bool deliverSignal = false;
  bool stateChanged = false;
  waitForRestart(context, SYSCALL_STOP, state, info.si_code, &info, &deliverSignal, &stateChanged);
  if (deliverSignal && theExceptionMechanism != nullptr) {
    theExceptionMechanism->raiseSubjectSignal(context, &info, *state, *state);
    return false;
  }
  return stateChanged;
}

// An interrupt that is no stop request is passed on to the next handler. The request is cleared
// before the stop, so one request makes one stop.
int TranslatedPtraceStatus::handleStopRequest(ThreadContext* context, siginfo_t* info) {
  if (!isTraced() || !stopRequested) return PASS_ON;
  stopRequested = false;
  return Fuse::stopWithSigstop(info, context);
}

void TranslatedPtraceStatus::waitForChildPid(ThreadContext*, int pid) {
  if (!isTraced()) return;
  sigset_t saved;
  SignalManagerAboveOS::blockAllSignals(&saved);
  pthread_mutex_lock(&mutex);
  // The check is made under the mutex, so a pid that has already arrived causes no wait.
  if (childPid != pid) pthread_cond_wait(&condition, &mutex);
  pthread_mutex_unlock(&mutex);
  SignalManagerAboveOS::restoreAllSignals(&saved);
}

void TranslatedPtraceStatus::notifyTracerOfEnd(ThreadContext* context, int waitStatus) {
  // A vfork child whose tracer has not yet heard of it ends as a plain child.
  if (!isTraced() || context->serverChannel == nullptr || (flags & TRACER_TOLD_AT_EXEC) != 0) return;
  notifyTracer(context, END_NOTICE, waitStatus);
}

// Unlike the notices above this waits for the tracer's answer. The sender is given as the new
// thread's tid, with its process id as the argument.
void TranslatedPtraceStatus::notifyTracerOfChild(ThreadContext* context, int pid, int tid) {
  if (!isTraced()) return;
  PtraceMessage message;
  std::memset(&message, 0, sizeof message);
  message.type = PTRACE_MSG_NEW_CHILD;
  message.senderId = static_cast<std::uint32_t>(tid);
  message.targetId = tracerId;
  message.firstArgument = static_cast<std::uint32_t>(pid);
  bool failed = false;
  sendPtraceRequest(context, &failed, nullptr, tracerId, &message, nullptr);
  if (failed) reportInternalError("Failed to notify parent of new traced child.");
}
