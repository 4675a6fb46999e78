// A thread becoming traced and its tracer leaving: the handlers through which a traced
// process takes every signal, installed by the first thread traced and removed by the last
// one to detach.
#include <csignal>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/TranslatedPtraceStatus.h"
#include "fuse/common/Fuse.h"
#include "fuse/vocabulary/FaultPrecision.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/SignalMaskRules.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"

namespace {

constexpr int LAST_SIGNAL = 64;

// The signals whose host action a traced process leaves alone: those the kernel never lets
// a handler take, and the two real-time signals the host C library keeps for itself.
bool keepsItsHostAction(int signal) { return signal == SIGKILL || signal == SIGSTOP || signal == 32 || signal == 33; }

std::uint64_t traceeStopHandler() { return handlerValue(&Fuse::sigHandlerTraceeStop); }
std::uint64_t stopRequestHandler() { return handlerValue(&Fuse::sigHandlerStopRequest); }
std::uint64_t restartHandler() { return handlerValue(&Fuse::sigHandlerPtraceRestart); }

// Where a requested stop is served. The fully precise mechanism knows the thread's state
// only past the prefilters: at the interrupt itself when it finds subject code, else (a
// thread waiting in a system call, or in the translator) at the thread's next safe point,
// where an interrupted call is set back to be issued again. The classic mechanism serves it
// before the thread interrupt's own prefilter, which returns to the interrupted code.
std::uint32_t stopRequestSlot() { return preciseMechanismActive ? TARGET_SIGNAL : PREFILTER_SIGNAL; }

bool isUntraced(ThreadContext* context, void*) {
  return context->ptraceStatus == nullptr || !context->ptraceStatus->isTraced();
}

bool anyThreadTraced() { return theThreadManager != nullptr && !theThreadManager->forEachThread(&isUntraced, nullptr); }

}  // namespace

void TranslatedPtraceStatus::becomePtraced(ThreadContext* context, ThreadContext*) {
  tracerStartTime = hostStartTime(tracerId);
  // Nothing may keep a traced process in the exclusive or the affinity mode.
  FuseLinks::disableExclusiveModeReevaluation();
  FuseLinks::disableAffinityModeReevaluation();
  FuseLinks::raisePartitionManagerMode(context, FULLY_PRECISE_MODE);
  if (!stopHandlersInstalled) {
    // The translator's own thread interrupt is never a stop the tracer sees.
    for (int signal = 1; signal <= LAST_SIGNAL; ++signal) {
      if (signal != INTERP_ONLY_SIGNAL)
        SignalManagerAboveOS::addHandler(context, traceeStopHandler(), TARGET_SIGNAL, signal, false);
    }
  }
  for (int signal = 1; signal < LAST_SIGNAL; ++signal) {
    if (keepsItsHostAction(signal) || signal == INTERP_ONLY_SIGNAL) continue;
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) != 0) {
      reportLogRecord("Cannot check signal registration for  %d, errno %d.", signal, errno);
      continue;
    }
    if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) continue;
    struct sigaction action = Fuse::hostFaultAction();
    if (theSignalManager->registerHostHandler(context, signal, &action, nullptr, TARGET_SIGNAL, 0) != 0)
      reportInternalError("Failed to register ignore handler for %d", signal);
  }
  if (!stopHandlersInstalled) {
    // Ahead of the thread interrupt's own handler in its slot.
    SignalManagerAboveOS::addHandler(context, stopRequestHandler(), stopRequestSlot(), INTERP_ONLY_SIGNAL, true);
    // The SIGCONT that resumes the process after a stop at host level where the host has
    // no ptrace: the thread's SIGSTOP stop, never a signal of the subject's.
    SignalManagerAboveOS::addHandler(context, restartHandler(), PREFILTER_SIGNAL, SIGCONT, true);
    stopHandlersInstalled = true;
  }
}

void TranslatedPtraceStatus::detachTracer(ThreadContext* context) {
  if (!isTraced()) return;
  options = 0;
  restartKind = 0;
  stoppedForTracer = 0;
  restartSignal = 0;
  tracerId = -1;
  tracerStartTime = 0;
  if (!stopHandlersInstalled || anyThreadTraced()) return;
  SignalManagerAboveOS::removeHandler(context, stopRequestHandler(), stopRequestSlot(), INTERP_ONLY_SIGNAL);
  SignalManagerAboveOS::removeHandler(context, restartHandler(), PREFILTER_SIGNAL, SIGCONT);
  for (int signal = 1; signal <= LAST_SIGNAL; ++signal)
    SignalManagerAboveOS::removeHandler(context, traceeStopHandler(), TARGET_SIGNAL, signal);
  for (int signal = 1; signal < LAST_SIGNAL; ++signal) {
    if (keepsItsHostAction(signal) || signal == INTERP_ONLY_SIGNAL || SignalManagerAboveOS::hasHandlers(context, signal))
      continue;
    const std::uint32_t handler = context->getSubjectHandler(signal);
    if (handler != SUBJECT_SIG_DFL && handler != SUBJECT_SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler == SUBJECT_SIG_IGN ? SIG_IGN : SIG_DFL;
    const SubjectSignalAction* entry = context->getSignalActionEntry(signal);
    action.sa_flags = static_cast<int>(makeTargetSigactionFlags(entry != nullptr ? entry->flags : 0, signal));
    if (MachineStateLinks::setTargetSigaction(signal, &action, nullptr) != 0)
      reportInternalError("Failed to unregister target handler for %d", signal);
  }
  stopHandlersInstalled = false;
}
