/*
 * Holds the process-wide precision state and what the exception mechanisms share: default hooks
 * that do nothing, the first thread's mask set-up, and the last step of a host signal action. That
 * step finds the thread's context and passes the signal to the mechanism's virtual
 * handleHostSignal.
 */
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"

ExceptionMechanism* theExceptionMechanism = nullptr;
bool preciseMechanismActive = false;
std::uint32_t partitionManagerMode = 0;

void raisePartitionManagerMode(ThreadContext* context, std::uint32_t bits) {
  if (!preciseMechanismActive || (partitionManagerMode & bits) == bits) return;
  // The word only grows, and is written without a lock.
  partitionManagerMode = (partitionManagerMode | bits) == 1 ? 1 : 63;
  // Code made under the lower precision is not run again.
  MachineStateLinks::partitionManagerModeRaised(context);
}

ExceptionMechanism::~ExceptionMechanism() = default;

void ExceptionMechanism::restoreContextAfterHandler() {}

void ExceptionMechanism::setRunMask(ThreadContext* context, SubjectExecutionState state) {}

ThreadContext* ExceptionMechanism::releaseLeftHandlerContexts(ThreadContext* context) { return context; }

void ExceptionMechanism::initialiseProgramMask(ThreadContext* context) {
  // The kernel fills only the first word; the rest of the set stays empty.
  sigset_t inherited;
  HostSignalSet::clear(inherited);
  // With a null new set the call only reads the mask, so SIG_SETMASK changes nothing here.
  if (hostMaskCall(SIG_SETMASK, nullptr, &inherited) != 0) reportInternalError("sigprocmask failed");
  context->subjectSignalMask = inherited;
}

HandleResponse dispatchToCurrentContext(ExceptionMechanism* mechanism, int signal, siginfo_t* info,
                                        ExceptionState* state) {
  // Lives in this frame, so the pointer must not be kept after handleHostSignal returns. Its
  // si_code of 0 makes isSynchronousSignal false even for SIGSEGV.
  siginfo_t zeroed;
  if (info == nullptr) {
    std::memset(&zeroed, 0, sizeof zeroed);
    zeroed.si_signo = signal;
    info = &zeroed;
  }
  ThreadContext* context = MachineStateLinks::listenerContext();
  if (context == nullptr) context = theThreadManager->getContext();
  return mechanism->handleHostSignal(context, info, state);
}
