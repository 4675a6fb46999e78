#include "subjectMachineStateManager/exceptions/common/ClassicExceptionMechanism.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "subjectMachineStateManager/exceptions/common/FaultSiteTable.h"
#include "subjectMachineStateManager/exceptions/common/HeldHostSignals.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "translationDataManager/common/CodeRetention.h"
#include "utilities/Tlinux/HostSavedRegisters.h"

namespace {

constexpr std::uint32_t CLASSIC_PARTITION_MANAGER_MODE = 64;
// How far above its frame's first word a handler still runs: its return and the frame's
// return code take 8 bytes off the stack before they call sigreturn.
constexpr std::uint32_t FRAME_RETURN_SPAN = 64;

// The host signal found the thread just after a native call's sc, the kernel having ended
// the call with EINTR (it restarts a call it may restart from the sc itself).
bool endedNativeCallWithInterrupt(const ExceptionState* state) {
  if (state == nullptr || classifyFaultSite(state) != SPECIAL_SYSCALL_EXIT) return false;
  return (state->getGpr(HOST_CR_REGISTER) & HOST_CR0_SUMMARY_OVERFLOW) != 0 &&
         state->getGpr(HOST_RESULT_REGISTER) == EINTR;
}

// The signals an instruction's fault or trap raises.
bool isFaultSignal(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGTRAP;
}

// Whether a host signal's subject handler can wait for the thread's next safe point: the
// thread runs subject code or the translator's own code, or a native call has just ended, or
// a call sending a signal runs (their returns reach a safe point; a native call issued later
// sees the pending interrupt and ends at once). The translator's code must never be
// re-entered by a handler: it may hold the allocator's lock or be half-way through a flush.
// Only a thread waiting in a native call, which the host may restart, cannot wait.
bool canWaitForSafePoint(const ThreadContext* context, const ExceptionState* state) {
  if (classifyFaultSite(state) == SPECIAL_SYSCALL_EXIT || context->hostSignalsWaitForCallEnd != 0) return true;
  return !(context->inTranslator == 0 && context->inNativeSyscall != 0);
}

// What waits on a context that goes away moves to the one that takes over.
void handOverPendingSignals(ThreadContext* from, ThreadContext* to) {
  if (from->interruptPending != 0) {
    from->interruptPending = 0;
    SignalManagerAboveOS::holdForSafePoint(to, &from->pendingInterruptInfo);
  }
  sigset_t none;
  HostSignalSet::clear(none);
  siginfo_t info;
  while (from->pendingSignals.dequeueSignal(&none, &info)) to->pendingSignals.queueSignal(&info);
}

// The subject's state on a context, taken over by another of the same thread.
void takeSubjectState(ThreadContext* to, const ThreadContext* from) {
  std::memcpy(to->registers, from->registers, sizeof to->registers);
  to->subjectSignalMask = from->subjectSignalMask;
  to->temporaryMaskActive = 0;
}

// A handler's stack: its frame's span on the subject's alternate stack when the frame is
// there, else everything up to just above the frame's first word.
void recordHandlerStack(ThreadContext* signalContext) {
  const std::uint32_t frame = readRegisterWord(signalContext->registers, REG_ESP);
  const std::uint64_t base = signalContext->getSubjectSignalStackPointer();
  const std::uint64_t end = base + signalContext->getSubjectSignalStackSize();
  if (signalContext->getSubjectSignalStackSize() != 0 && frame >= base && frame < end) {
    signalContext->handlerStackLow = static_cast<std::uint32_t>(base);
    signalContext->handlerStackHigh = static_cast<std::uint32_t>(end);
  } else {
    signalContext->handlerStackLow = 0;
    signalContext->handlerStackHigh = frame + FRAME_RETURN_SPAN;
  }
}

// The subject's blocked signals join a host mask, but never the translator's own (its
// faults, its wake-up, the C library's two) nor those no mask holds.
void addBlockableSignals(sigset_t* host, const sigset_t& subject) {
  sigset_t blockable = subject;
  for (int signal : {SIGSEGV, SIGBUS, SIGKILL, SIGSTOP, 32, 33, INTERP_ONLY_SIGNAL}) HostSignalSet::remove(blockable, signal);
  for (unsigned i = 0; i < sizeof(sigset_t) / sizeof(unsigned long); ++i) host->__val[i] |= blockable.__val[i];
}

bool handlerWasLeft(const ThreadContext* context) {
  if (context->isSignalContext == 0 || context->originalContext == nullptr) return false;
  const std::uint32_t esp = readRegisterWord(context->registers, REG_ESP);
  return esp < context->handlerStackLow || esp > context->handlerStackHigh;
}

}  // namespace

ClassicExceptionMechanism::ClassicExceptionMechanism() {
  HostSignalSet::clear(signalSet);
  std::memset(&subjectSignalMask, 0xff, sizeof subjectSignalMask);
  preciseMechanismActive = false;
  partitionManagerMode = CLASSIC_PARTITION_MANAGER_MODE;
}

ClassicExceptionMechanism::~ClassicExceptionMechanism() = default;

HandleResponse ClassicExceptionMechanism::handleHostSignal(ThreadContext* context, siginfo_t* info,
                                                           ExceptionState* state) {
  return theSignalManager->callSignalhandlerChainsClassic(context, info, state);
}

void ClassicExceptionMechanism::getPreciseState(siginfo_t*, ExceptionState*, ThreadContext*) {}

ThreadContext* ClassicExceptionMechanism::releaseLeftHandlerContexts(ThreadContext* context) {
  while (handlerWasLeft(context)) {
    ThreadContext* interrupted = static_cast<ThreadContext*>(context->originalContext);
    takeSubjectState(interrupted, context);
    handOverPendingSignals(context, interrupted);
    sigset_t saved;
    SignalManagerAboveOS::blockAllSignals(&saved);
    theThreadManager->restoreContext(true);
    SignalManagerAboveOS::restoreAllSignals(&saved);
    // What flushes kept goes at the thread's next system call end, which restarts it.
    leaveSubjectHandler(false);
    context = interrupted;
  }
  return context;
}

// Nothing with a destructor may live in this frame: a handler left by the subject's own
// longjmp never comes back to it.
HandleResponse ClassicExceptionMechanism::runSubjectHandler(siginfo_t* info, ExceptionState* state,
                                                            ThreadContext* context) {
  siginfo_t plain = *info;
  plain.si_signo = subjectSignalNumber(info);
  // The exact mark belongs to the instruction fault the signal manager is resolving: a host
  // signal that arrives during that walk finds it set too, and must neither take nor clear it.
  const bool resolvingFault = context->exactDeliveryInProgress != 0 && isFaultSignal(plain.si_signo);
  if (resolvingFault) context->exactDeliveryInProgress = 0;
  const bool exact = state == nullptr || resolvingFault;
  // Translated code and the glue that enters and links it are no safe point. A signal that
  // finds the thread there waits for one all the same: the code goes back to the run loop,
  // at an exact state, at its next exit that may close a loop or that is computed. Only the
  // fault of the code's own access cannot wait (the access would fault again): its handler
  // runs at once, with the subject's registers from the pinned host registers; the
  // instruction address is not known there.
  const bool inTranslatedCode = !exact && (classifyFaultSite(state) == SPECIAL_TRANSLATED_CODE ||
                                           MachineStateLinks::isGlueCode(state->getNip()));
  if (!exact && (inTranslatedCode ? !isInstructionFault(&plain) : canWaitForSafePoint(context, state))) {
    SignalManagerAboveOS::holdForSafePoint(context, info);
    // Blocked on the host until its handler is entered: arrivals meanwhile wait there.
    HeldHostSignals::holdBlocked(state, info->si_signo);
    return REQUIRE_RETURN;
  }
  if (inTranslatedCode) MachineStateLinks::takeTranslatedCodeRegisters(state, context);
  // Within a handler the subject's mask may block more than the host's.
  if (theSignalManager != nullptr && theSignalManager->queueIfBlocked(info, context) == REQUIRE_RETURN) {
    return REQUIRE_RETURN;
  }
  // Handlers left by a jump are released first, so that recoveries do not nest without
  // end. A signal that finds translated code running in such a handler's run loop gives up
  // the code's place: its handler runs from the run loop that is left, as at an exact state.
  if (exact || inTranslatedCode) {
    const SubjectExecutionState resume = context->interruptedState;
    ThreadContext* live = releaseLeftHandlerContexts(context);
    if (live != context) {
      // The handler runs from the run loop of the context that is left.
      SignalManagerAboveOS::holdForSafePoint(live, info);
      if (state != nullptr) SignalManagerAboveOS::restoreAllSignals(&state->uc_sigmask);
      restartRunLoop(&live->restartRecord, resume, live);
    }
  }

  sigset_t saved;
  SignalManagerAboveOS::blockAllSignals(&saved);
  // A signal the host kept blocked for this delivery is blocked no more once its handler
  // returns (the handler's own mask may block it meanwhile).
  if (HeldHostSignals::takeForHandler(info->si_signo)) HostSignalSet::remove(saved, info->si_signo);
  if (MachineStateLinks::holdsTranslationLock(context)) reportInternalError("Deadlock condition encountered");

  ThreadContext* signalContext = theThreadManager->getOriginalAndSignalContext(nullptr);
  signalContext->inheritFrom(context);
  // The same thread: the handler runs on, and may change, the thread's alternate stack.
  signalContext->shareSubjectSignalStack(context);
  signalContext->handlerDeliveredExactly = exact ? 1 : 0;
  HandleResponse answer =
      MachineStateLinks::deliverSignal(signalContext, info->si_signo, context->interruptedState, state, info);
  int signal = subjectSignalNumber(info);
  if (signal > 0 && signal < SubjectSignalActionTable::ENTRY_COUNT &&
      (signalContext->getSignalActionEntry(signal)->flags & SUBJECT_SA_RESETHAND) != 0) {
    signalContext->setSubjectHandler(signal, SUBJECT_SIG_DFL);
  }

  // The handler runs with the mask of the interrupted code, not with the host action's
  // (every signal blocked): a fault in the handler must reach its host handler. Without a
  // host signal context (a safe point) the mask in force at the call is that mask. At an
  // exact state the handler's own mask joins it, so that the host keeps what it blocks.
  sigset_t during = state != nullptr ? state->uc_sigmask : saved;
  if (exact) addBlockableSignals(&during, signalContext->subjectSignalMask);
  SignalManagerAboveOS::restoreAllSignals(&during);
  SubjectAddress entry = signalContext->interruptedState.address;
  if (entry != 0) {
    recordHandlerStack(signalContext);
    signalContext->setRestartAddress(entry);
    enterSubjectHandler();
    MachineStateLinks::enterRunLoop(signalContext, &signalContext->restartRecord);
  }

  SignalManagerAboveOS::blockAllSignals(nullptr);
  // Code a flush kept for the handler goes now. From a safe point the interrupted code is
  // restarted at its exact state instead of being returned into; returned into from a host
  // signal, the code stays kept until the thread's next system call end.
  if (entry != 0 && leaveSubjectHandler(state == nullptr)) answer = REQUIRE_RESTART;
  if (exact && entry != 0) {
    // The state sigreturn restored is the one the interrupted code goes on with.
    takeSubjectState(context, signalContext);
    context->interruptedState = signalContext->interruptedState;
  }
  handOverPendingSignals(signalContext, context);
  theThreadManager->restoreContext(true);
  // Set after the handler: its own calls must not consume it.
  if (endedNativeCallWithInterrupt(state)) context->handlerEndedNativeCall = 1;
  SignalManagerAboveOS::restoreAllSignals(&saved);
  return answer;
}

void ClassicExceptionMechanism::restoreContextAfterHandler() {
  sigset_t saved;
  SignalManagerAboveOS::blockAllSignals(&saved);
  theThreadManager->restoreContext(false);
  SignalManagerAboveOS::restoreAllSignals(&saved);
}

void ClassicExceptionMechanism::returnToRunLoop(ThreadContext* context, SubjectExecutionState state) {
  if (context->isSignalContext != 0 && context->originalContext != nullptr) {
    context->interruptedState = state;
    leaveRunLoop(&context->restartRecord);
  }
  restartRunLoop(&context->restartRecord, state, context);
}

// A fault or trap the subject's instruction raised goes to the subject at the delivery
// state with its own record, as a host fault of the subject's access does; any other
// signal is raised in the host process, whose action takes it as any other.
void ClassicExceptionMechanism::raiseSubjectSignal(ThreadContext* context, siginfo_t* info, SubjectExecutionState,
                                                   SubjectExecutionState delivery) {
  const int signal = subjectSignalNumber(info);
  if (isFaultSignal(signal)) {
    theSignalManager->deliverInstructionFault(context, info, nullptr, delivery);
    return;
  }
  raise(signal);
}
