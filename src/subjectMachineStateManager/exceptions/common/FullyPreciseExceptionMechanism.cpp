#include "subjectMachineStateManager/exceptions/common/FullyPreciseExceptionMechanism.h"

#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/Sx86/BlockExecutionState.h"
#include "subjectMachineStateManager/Sx86/X86ThreadCompatibilityTag.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/DecodedFaultMap.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "subjectMachineStateManager/exceptions/common/FaultSiteTable.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "subjectMachineStateManager/exceptions/common/ReservedSignals.h"
#include "subjectMachineStateManager/exceptions/common/TargetInterpreter.h"
#include "utilities/Tlinux/HostKernelCalls.h"

namespace {

constexpr std::uint32_t FULL_PRECISION = 63;

// How a resolution ended.
enum class Resolution {
  EXACT,     // the state is known
  DEFERRED,  // the signal waits for the thread's next safe point
};

void reportUnhandledSynchronousFault(int signal, const ThreadContext* context, std::uint64_t nip) {
  reportLogRecord("FPExceptionMechanism: Encountered unhandled synchronous fault %d (sig deferral: %d pc:%p) - aborting.\n",
                  signal, context->inTranslator, reinterpret_cast<void*>(nip));
}

// A synchronous fault nobody can take at an exact state ends in the crash catcher.
void crashIfSynchronous(siginfo_t* info, ExceptionState* state, ThreadContext* context) {
  if (!isSynchronousSignal(info->si_signo, info)) return;
  reportUnhandledSynchronousFault(info->si_signo, context, state->getNip());
  MachineStateLinks::catchCrashSignal(info->si_signo, info, state);
}

// The signal becomes the thread's pending interrupt; when the host handler returns the
// thread runs on with every signal but SIGSEGV and SIGTRAP blocked until a safe point serves
// it: translated code's faults and its alignment trap must still reach this handler.
void defer(siginfo_t* info, ExceptionState* state, ThreadContext* context) {
  crashIfSynchronous(info, state, context);
  SignalManagerAboveOS::holdForSafePoint(context, info);
  if (state == nullptr) return;
  std::memset(&state->uc_sigmask, 0xff, sizeof state->uc_sigmask);
  HostSignalSet::remove(state->uc_sigmask, SIGSEGV);
  HostSignalSet::remove(state->uc_sigmask, SIGTRAP);
}

// Whether a synchronous fault of the signal ends the process whatever the state it is taken
// at: the subject has no handler of its own for it.
bool endsTheProcess(int signal, ThreadContext* context) {
  const std::uint32_t handler = context->getSubjectHandler(signal);
  return handler == SUBJECT_SIG_DFL || handler == SUBJECT_SIG_IGN;
}

// The state at a special site of the translator, or DEFERRED once the thread is known to
// be in the translator (inTranslator set).
Resolution resolveSpecialSite(std::uint32_t type, ExceptionState* state, ThreadContext* context,
                              SubjectExecutionState* precise) {
  switch (type) {
    case SPECIAL_INTERPRETER_CONDITIONAL:
      if (!MachineStateLinks::interpreterActive(context)) {
        compatibilityTagFromThreadContext(precise, context);
        return Resolution::EXACT;
      }
      [[fallthrough]];
    case SPECIAL_INTERPRETER_ACCESS:
    case SPECIAL_INTERPRETER_SWAPPED_ACCESS:
      // The interpreted instruction is given up (its atomic-operation lock released when the
      // thread holds it) and runs again from its start.
      *precise = MachineStateLinks::abandonInterpretedInstruction(context);
      return Resolution::EXACT;
    case SPECIAL_TRANSLATED_HELPER:
      compatibilityTagFromThreadContext(precise, context);
      return Resolution::EXACT;
    case SPECIAL_SELF_CHECK:
      // r3 holds the block whose code is checked.
      *precise = tagAndAddressFromBlock(reinterpret_cast<const BasicBlockCommon*>(state->getGpr(3)));
      MachineStateLinks::copyTargetRegisters(state, context);
      return Resolution::EXACT;
    case SPECIAL_SYSCALL_ENTRY:
      MachineStateLinks::completeInterruptedNativeSyscall(context, state);
      context->inTranslator = 1;
      return Resolution::DEFERRED;
    case SPECIAL_SYSCALL_EXIT:
    case SPECIAL_SAFE_POINT:
      context->inTranslator = 1;
      return Resolution::DEFERRED;
    case SPECIAL_CODE_FETCH:
    case SPECIAL_ROUTINE_ACCESS:
      // The translator's own code and the run-time routines translated code calls: a code
      // fetch's fault took its road in the prefilters and a routine's access fault is taken
      // before any site is looked at; any other signal waits for the thread's next safe
      // point, as everywhere in the translator's code.
      return Resolution::DEFERRED;
    default:
      reportInternalError("bad specialType=%d @ 0x%llx!", static_cast<int>(type),
                          static_cast<unsigned long long>(state->getNip()));
      return Resolution::DEFERRED;
  }
}

// Steps 3 to 7: the state at NIP, from the special sites, the fault map, or by stepping the
// interrupted code forward to a place whose state is known.
Resolution resolve(siginfo_t* info, ExceptionState* state, ThreadContext* context, SubjectExecutionState* precise) {
  // About 64 KiB: the host handler runs on the thread's alternate signal stack.
  DecodedFaultMap map;
  TargetInterpreter* stepper = nullptr;
  Resolution result = Resolution::DEFERRED;
  for (unsigned steps = 0;; ++steps) {
    const std::uint64_t nip = state->getNip();
    const std::uint32_t type = classifyFaultAddress(nip);
    if (type != SPECIAL_TRANSLATED_CODE && type != SPECIAL_UNKNOWN) {
      result = resolveSpecialSite(type, state, context, precise);
      break;
    }
    if (type == SPECIAL_TRANSLATED_CODE && MachineStateLinks::isFaultPoint(nip, &map)) {
      MachineStateLinks::copyTargetRegisters(state, context);
      *precise = MachineStateLinks::mapFaultToSubject(context, state, &map, info);
      result = Resolution::EXACT;
      break;
    }
    // A block translated before any handler asked for precision has no map, and the fault of
    // its own access no known state. The subject's death by the fault needs none: it takes
    // the registers where the code holds them, at the instruction last recorded, for its
    // default action and its core file. A handler of the subject's cannot run there.
    if (type == SPECIAL_TRANSLATED_CODE && map.decoded == 0 && isSynchronousSignal(info->si_signo, info) &&
        endsTheProcess(info->si_signo, context)) {
      MachineStateLinks::takeTranslatedCodeRegisters(state, context);
      compatibilityTagFromThreadContext(precise, context);
      result = Resolution::EXACT;
      break;
    }
    // Only translated code and the run glue are stepped. Anywhere else the thread runs the
    // translator's own code (a run-time routine translated code called, say), which may make
    // system calls, take locks or use instructions no interpreter knows: the signal waits
    // for the safe point that follows.
    if (type != SPECIAL_TRANSLATED_CODE && !MachineStateLinks::isGlueCode(nip)) break;
    if (stepper == nullptr) {
      crashIfSynchronous(info, state, context);
      stepper = MachineStateLinks::createPPCTargetInterpreter();
      if (stepper == nullptr) break;
    }
    if (steps == FullyPreciseExceptionMechanism::MAXIMUM_STEPS) break;
    stepper->run(context, state);
    // A reservation instruction is never stepped (the interpreter leaves NIP on it, so the
    // loop would not end). The precise atomic sequences make it a fault point, mapped above
    // to the start of its x86 instruction: its conditional store not made, the locked
    // operation is done again from there. One that is no fault point, or a step that
    // faults, leaves the signal waiting for the next safe point.
    if (stepper->getResult() != TargetInterpreter::EXECUTED) break;
    if (context->inTranslator != 0) break;
  }
  delete stepper;
  return result;
}

}  // namespace

bool isSynchronousSignal(int signal, const siginfo_t* info) {
  if (signal != SIGILL && signal != SIGFPE && signal != SIGSEGV && signal != SIGBUS) return false;
  // Every code a process sends with (kill's SI_USER, sigqueue's SI_QUEUE, tkill's SI_TKILL and
  // the rest) is at most 0, as is the marker of a restarted ptrace stop: such a signal is
  // asynchronous, whatever its number.
  static_assert(PTRACE_RESTART_CODE < 0, "the ptrace restart marker is a sender's code");
  return info->si_code > 0;
}

FullyPreciseExceptionMechanism::FullyPreciseExceptionMechanism(bool fullPrecisionFromStart) {
  preciseMechanismActive = true;
  partitionManagerMode = fullPrecisionFromStart ? FULL_PRECISION : 0;
  ThreadContext* context = theThreadManager != nullptr ? theThreadManager->getContext() : nullptr;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = MachineStateLinks::hostFaultEntry;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  if (context == nullptr || theSignalManager == nullptr ||
      theSignalManager->registerHostHandler(context, INTERP_ONLY_SIGNAL, &action, nullptr, TARGET_SIGNAL, 0) != 0) {
    reportInternalError("Failed to register to handle INTERP_ONLY_SIGNAL");
    return;
  }
  SignalManagerAboveOS::addHandler(context, handlerValue(&handleInterpOnlySignal), TARGET_SIGNAL, INTERP_ONLY_SIGNAL,
                                   true);
}

FullyPreciseExceptionMechanism::~FullyPreciseExceptionMechanism() = default;

HandleResponse FullyPreciseExceptionMechanism::handleHostSignal(ThreadContext* context, siginfo_t* info,
                                                                ExceptionState* state) {
  theSignalManager->callSignalhandlerChainsPreciseMode(context, info, state);
  return REQUIRE_RETURN;
}

void FullyPreciseExceptionMechanism::getPreciseState(siginfo_t* info, ExceptionState* state, ThreadContext* context) {
  SubjectExecutionState precise(X86CompatibilityTag(), 0);
  context->interruptedState = precise;
  if (state != nullptr && isSynchronousSignal(info->si_signo, info) &&
      classifyFaultAddress(state->getNip()) == SPECIAL_ROUTINE_ACCESS) {
    // A run-time routine's access of subject memory faulted, whether or not the routine
    // marked the thread as in the translator: the subject sees the fault at the start of the
    // instruction the routine runs for, with the registers translated code left in the
    // thread's context before the call. What the routine stored before the fault stays.
    context->interruptedState = MachineStateLinks::routineInstructionState(context);
    return;
  }
  if (context->inTranslator == 0 && state != nullptr && resolve(info, state, context, &precise) == Resolution::EXACT) {
    context->interruptedState = precise;
    return;
  }
  defer(info, state, context);
}

HandleResponse FullyPreciseExceptionMechanism::runSubjectHandler(siginfo_t* info, ExceptionState* state,
                                                                 ThreadContext* context) {
  const HandleResponse queued = theSignalManager->queueIfBlocked(info, context);
  if (queued != PASS_ON) return queued;
  return MachineStateLinks::deliverSignal(context, subjectSignalNumber(info), context->interruptedState, state, info);
}

void FullyPreciseExceptionMechanism::returnToRunLoop(ThreadContext* context, SubjectExecutionState state) {
  sigset_t every;
  std::memset(&every, 0xff, sizeof every);
  hostSignalMask(SIG_SETMASK, &every, nullptr);
  // The handler ran in this run loop, so the code it interrupted has not gone on since: it
  // runs a block (or an instruction) before another pending interrupt is delivered. A
  // signal pending again as the run mask opens (a timer faster than a handler's round
  // trip) would otherwise run its handler before the code moved, and again, without end.
  context->resumeBeforeInterrupt = 1;
  restartRunLoop(&context->restartRecord, state, context);
}

void FullyPreciseExceptionMechanism::setRunMask(ThreadContext* context, SubjectExecutionState) {
  sigset_t mask = context->subjectSignalMask;
  removeReservedSignalsFromMask(&mask, SIG_SETMASK);
  if (hostMaskCall(SIG_SETMASK, &mask, nullptr) != 0) reportInternalError("sigprocmask failed");
}

void FullyPreciseExceptionMechanism::raiseSubjectSignal(ThreadContext* context, siginfo_t* info,
                                                        SubjectExecutionState current,
                                                        SubjectExecutionState delivery) {
  sigset_t every;
  std::memset(&every, 0xff, sizeof every);
  if (hostMaskCall(SIG_SETMASK, &every, nullptr) != 0) reportInternalError("sigprocmask failed");
  if (context->interruptPending != 0) {
    // The raising instruction runs again once the pending one was handled, and raises anew.
    theSignalManager->handleInterrupt(current, context, false);
    return;
  }
  context->pendingInterruptInfo = *info;
  context->interruptPending = 1;
  theSignalManager->handleInterrupt(delivery, context, false);
}

HandleResponse FullyPreciseExceptionMechanism::handleInterpOnlySignal(siginfo_t*, ExceptionState*,
                                                                      ThreadContext* context) {
  MachineStateLinks::handleDisableAffinityModeRequest(context);
  MachineStateLinks::handleHighLoadAlert(context);
  MachineStateLinks::flushIfRequested(context);
  // The thread looks its partition up again when it goes on.
  context->currentPartition = nullptr;
  return REQUIRE_RESTART;
}
