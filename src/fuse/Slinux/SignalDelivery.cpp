#include <cerrno>
#include <csignal>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/Tlinux-Sx86-Tppc/X86SigInfo.h"
#include "fuse/common/Fuse.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "interpreter/Sx86/InterpreterLinks.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "utilities/common/ThreadSignals.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

constexpr int PACKED_SIGNAL_BITS = 0xffffff;
constexpr unsigned PACKED_TRAP_SHIFT = 24;

// The blocked set a frame saves: signal n in bit n - 1.
std::uint64_t frameMaskOf(const sigset_t& mask) { return mask.__val[0]; }

void unionInto(sigset_t& into, const sigset_t& other) {
  for (unsigned i = 0; i < sizeof into.__val / sizeof into.__val[0]; ++i) into.__val[i] |= other.__val[i];
}

// After a frame could not be written: the process dies of SIGSEGV.
HandleResponse dieOfSegv(siginfo_t* info, ExceptionState* state) {
  if (FU_OPT_CRASH_CATCH) {
    if (theExceptionMechanism != nullptr) theExceptionMechanism->restoreContextAfterHandler();
    MachineStateLinks::catchCrashSignal(SIGSEGV, info, state);
    return RESOLVE_ERROR;
  }
  raiseWithDefaultAction(SIGSEGV);
  reportInternalError("Unable to raise SIGSEGV, errno %d.", errno);
  return RESOLVE_ERROR;
}

// The state a sigreturn hands back: the thread leaves the call through its tracer's exit
// stop, with no call number left, and a single-stepped thread traps at once.
SubjectExecutionState finishSigreturn(ThreadContext* context, SubjectExecutionState state) {
  PtraceStatus* ptrace = context->ptraceStatus;
  ptrace->stopAtSyscallExit(context, &state);
  theSubjectConventions->clearSyscallNumber(context);
  if (ptrace->restartKind == PtraceStatus::SINGLE_STEP_RESTART) ptrace->raiseSingleStepTrap(context, state);
  return state;
}

}  // namespace

HandleResponse Fuse::deliverSignal(ThreadContext* context, int, SubjectExecutionState interrupted,
                                   ExceptionState* state, siginfo_t* info) {
  // The mask in force when the signal came: a sigsuspend-type call's temporary mask gives
  // way to the one it saved.
  const sigset_t inForce = context->subjectSignalMask;
  context->temporaryMaskActive = 0;
  const int subjectSignal = static_cast<int>(theFuse->maskSubjectWord(static_cast<std::uint32_t>(info->si_signo)));
  if (HostSignalSet::contains(inForce, subjectSignal)) {
    // A blocked fault signal sent by a process is dropped; a real fault, or the fault or
    // trap of an instruction, is not delivered: the default action follows.
    if (subjectSignal == SIGSEGV || subjectSignal == SIGBUS) return info->si_code <= 0 ? REQUIRE_RESTART : PASS_ON;
    if ((subjectSignal == SIGFPE || subjectSignal == SIGILL || subjectSignal == SIGTRAP) && info->si_code > 0)
      return PASS_ON;
  }

  // The flags translated code keeps lazily become the register file's before the frame
  // saves them.
  std::uint64_t tagWord = interrupted.tag.value();
  InterpreterLinks::rectifyThreadState(context, &tagWord);
  interrupted.tag = X86CompatibilityTag(tagWord);
  // The frame keeps the mask in force; it is put back by sigreturn where the handler ran at
  // an exact state of the subject.
  const bool exact = preciseMechanismActive || context->handlerDeliveredExactly != 0;
  const sigset_t saved = inForce;

  const int signal = info->si_signo & PACKED_SIGNAL_BITS;
  int trap = static_cast<int>(static_cast<std::uint32_t>(info->si_signo) >> PACKED_TRAP_SHIFT);
  info->si_signo = signal;
  const std::uint64_t handlerTag = isX87Precision80Bit() ? X86CompatibilityTag::F80 : 0;

  const SubjectSignalAction action = *context->getSignalActionEntry(signal);
  if ((action.flags & SUBJECT_SA_RESETHAND) != 0) {
    SignalManagerAboveOS::addHandler(context, SUBJECT_DEFAULT, SUBJECT_SIGNAL, signal, false);
    context->setSubjectHandler(signal, SUBJECT_SIG_DFL);
  }
  if (action.handler == SUBJECT_SIG_DFL && (signal == SIGSEGV || signal == SIGBUS)) return PASS_ON;

  int error = 0;
  if (trap == 0) getSubjectTrapCodeFromTarget(info, state, &trap, &error);

  acquireMemoryManagerLock(context);
  Fuse* fuse = static_cast<Fuse*>(theFuse);
  const std::uint32_t frameTrap = static_cast<std::uint32_t>(trap);
  const std::uint32_t frameError = static_cast<std::uint32_t>(error);
  const SubjectAddress frame = (action.flags & SUBJECT_SA_SIGINFO) != 0
                                   ? theSubjectConventions->setupRtFrame(fuse, context, interrupted, info, &action,
                                                                         frameMaskOf(saved), frameTrap, frameError)
                                   : theSubjectConventions->setupFrame(fuse, context, interrupted, info, &action,
                                                                       frameMaskOf(saved), frameTrap, frameError);
  releaseStaticLock(&memoryMapLock, context);
  if (frame == 0) return dieOfSegv(info, state);

  if (exact) {
    sigset_t during = inForce;
    unionInto(during, action.mask);
    if ((action.flags & SUBJECT_SA_NODEFER) == 0) HostSignalSet::add(during, signal);
    context->subjectSignalMask = during;
  }
  const SubjectExecutionState entry(X86CompatibilityTag(handlerTag), action.handler);
  if ((interrupted.tag.value() & X86CompatibilityTag::SINGLE_STEP_TRAP) != 0)
    context->ptraceStatus->raiseSingleStepTrap(context, entry);
  context->interruptedState = entry;
  return REQUIRE_RESTART;
}

SubjectExecutionState Fuse::doSigreturn(ThreadContext* context) {
  acquireMemoryManagerLock(context);
  const SubjectExecutionState state = theSubjectConventions->restoreSigframe(context);
  releaseStaticLock(&memoryMapLock, context);
  return finishSigreturn(context, state);
}

SubjectExecutionState Fuse::doRtSigreturn(ThreadContext* context) {
  acquireMemoryManagerLock(context);
  const SubjectExecutionState state = theSubjectConventions->restoreRtSigframe(context);
  releaseStaticLock(&memoryMapLock, context);
  return finishSigreturn(context, state);
}
