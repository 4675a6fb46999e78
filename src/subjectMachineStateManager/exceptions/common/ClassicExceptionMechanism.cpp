#include "subjectMachineStateManager/exceptions/common/ClassicExceptionMechanism.h"

#include <cerrno>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "subjectMachineStateManager/exceptions/common/FaultSiteTable.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "utilities/Tlinux/HostSavedRegisters.h"

namespace {

constexpr std::uint32_t CLASSIC_PARTITION_MANAGER_MODE = 64;

// The host signal found the thread just after a native call's sc, the kernel having ended
// the call with EINTR (it restarts a call it may restart from the sc itself).
bool endedNativeCallWithInterrupt(const ExceptionState* state) {
  if (state == nullptr || classifyFaultSite(state) != SPECIAL_SYSCALL_EXIT) return false;
  return (state->getGpr(HOST_CR_REGISTER) & HOST_CR0_SUMMARY_OVERFLOW) != 0 &&
         state->getGpr(HOST_RESULT_REGISTER) == EINTR;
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

// Nothing with a destructor may live in this frame: a handler left by the subject's own
// longjmp never comes back to it.
HandleResponse ClassicExceptionMechanism::runSubjectHandler(siginfo_t* info, ExceptionState* state,
                                                            ThreadContext* context) {
  sigset_t saved;
  SignalManagerAboveOS::blockAllSignals(&saved);
  if (MachineStateLinks::holdsTranslationLock(context)) reportInternalError("Deadlock condition encountered");

  ThreadContext* signalContext = theThreadManager->getOriginalAndSignalContext(nullptr);
  signalContext->inheritFrom(context);
  // The same thread: the handler runs on, and may change, the thread's alternate stack.
  signalContext->shareSubjectSignalStack(context);
  HandleResponse answer =
      MachineStateLinks::deliverSignal(signalContext, info->si_signo, context->interruptedState, state, info);
  int signal = subjectSignalNumber(info);
  if (signal > 0 && signal < SubjectSignalActionTable::ENTRY_COUNT &&
      (signalContext->getSignalActionEntry(signal)->flags & SUBJECT_SA_RESETHAND) != 0) {
    signalContext->setSubjectHandler(signal, SUBJECT_SIG_DFL);
  }

  // The handler runs with the mask of the interrupted code, not with the host action's
  // (every signal blocked): a fault in the handler must reach its host handler. Without a
  // host signal context (a safe point) the mask in force at the call is that mask.
  SignalManagerAboveOS::restoreAllSignals(state != nullptr ? &state->uc_sigmask : &saved);
  SubjectAddress entry = signalContext->interruptedState.address;
  if (entry != 0) {
    signalContext->setRestartAddress(entry);
    MachineStateLinks::enterRunLoop(signalContext, &signalContext->restartRecord);
  }

  SignalManagerAboveOS::blockAllSignals(nullptr);
  theThreadManager->restoreContext(true);
  // Set after the handler: its own calls must not consume it.
  if (endedNativeCallWithInterrupt(state)) context->handlerEndedNativeCall = 1;
  SignalManagerAboveOS::restoreAllSignals(&saved);
  return answer;
}

void ClassicExceptionMechanism::restoreContextAfterHandler() { theThreadManager->restoreContext(false); }

void ClassicExceptionMechanism::returnToRunLoop(ThreadContext* context, SubjectExecutionState) {
  leaveRunLoop(&context->restartRecord);
}

// A fault or trap the subject's instruction raised goes to the subject at the delivery
// state with its own record, as a host fault of the subject's access does; any other
// signal is raised in the host process, whose action takes it as any other.
void ClassicExceptionMechanism::raiseSubjectSignal(ThreadContext* context, siginfo_t* info, SubjectExecutionState,
                                                   SubjectExecutionState delivery) {
  const int signal = subjectSignalNumber(info);
  if (signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGTRAP) {
    theSignalManager->deliverInstructionFault(context, info, nullptr, delivery);
    return;
  }
  raise(signal);
}
