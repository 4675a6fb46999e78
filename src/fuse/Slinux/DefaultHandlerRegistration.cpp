#include <csignal>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Tlinux-Sx86-Tppc/HostFaultEntry.h"
#include "fuse/common/Fuse.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "subjectMachineStateManager/exceptions/common/SegvPrefilters.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"

namespace {

constexpr int HOST_SA_ONSTACK_SIGINFO = SA_ONSTACK | SA_SIGINFO;

// The signals whose default action dumps core: the subject keeps the default, but the
// translator takes them first.
constexpr int CORE_DUMPING_SIGNALS[] = {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGXCPU, SIGXFSZ, SIGSYS};

// The two real-time signals the host C library keeps for itself.
constexpr int LIBRARY_SIGNALS[] = {32, 33};

int registerHostAction(ThreadContext* context, int signal, std::uint32_t slot, std::uint64_t handler) {
  struct sigaction action = Fuse::hostFaultAction();
  return theSignalManager->registerHostHandler(context, signal, &action, nullptr, slot, handler);
}

void addHandler(ThreadContext* context, int signal, std::uint32_t slot, SignalHandlerFunction handler) {
  SignalManagerAboveOS::addHandler(context, handlerValue(handler), slot, signal, false);
}

}  // namespace

struct sigaction Fuse::hostFaultAction() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = &hostFaultSignalHandler;
  action.sa_flags = HOST_SA_ONSTACK_SIGINFO;
  std::memset(&action.sa_mask, 0xff, sizeof action.sa_mask);
  return action;
}

void Fuse::registerDefaultHandlers(ThreadContext* context) {
  // From now on the subject slots of the chains take this process emulation's default and
  // ignore dispositions.
  MachineStateLinks::subjectDefaultAction = &Fuse::sigHandlerDFL;
  MachineStateLinks::subjectIgnoreAction = &Fuse::sigHandlerIGN;
  if (FU_OPT_CRASH_CATCH) {
    if (registerHostAction(context, SIGSEGV, ERROR_SIGNAL, handlerValue(&Fuse::sigHandlerCrashCatch)) != 0) {
      reportInternalError("Failed to register SIGSEGV handler");
    }
    addHandler(context, SIGSEGV, PREFILTER_SIGNAL, &sigHandlerRedirectedAccess);
    addHandler(context, SIGSEGV, PREFILTER_SIGNAL, &Fuse::sigHandlerStackExtend);
    addHandler(context, SIGSEGV, PREFILTER_SIGNAL, &sigHandlerCodeFetchFault);
    addHandler(context, SIGSEGV, PREFILTER_SIGNAL, &Fuse::sigHandlerSubjectAddress);
    addHandler(context, SIGSEGV, PREFILTER_SIGNAL, &Fuse::sigHandlerCrashFilter);
    addHandler(context, SIGSEGV, PREFILTER_SIGNAL, &sigHandlerAddressSpaceFault);
    addHandler(context, SIGSEGV, PREFILTER_SIGNAL, &Fuse::sigHandlerCodePageWrite);
    addHandler(context, SIGSEGV, TARGET_SIGNAL, &Fuse::sigHandlerSMC);

    if (registerHostAction(context, SIGBUS, PREFILTER_SIGNAL, 0) != 0) {
      reportInternalError("Failed to register SIGBUS handler");
    }
    addHandler(context, SIGBUS, PREFILTER_SIGNAL, &sigHandlerCodeFetchFault);
    addHandler(context, SIGBUS, PREFILTER_SIGNAL, &Fuse::sigHandlerSubjectAddress);
    addHandler(context, SIGBUS, PREFILTER_SIGNAL, &Fuse::sigHandlerCrashFilter);
    addHandler(context, SIGBUS, ERROR_SIGNAL, &Fuse::sigHandlerCrashCatch);
    addHandler(context, SIGBUS, TARGET_SIGNAL, &Fuse::sigHandlerAlignment);
    addHandler(context, SIGSEGV, TARGET_SIGNAL, &Fuse::sigHandlerAlignment);

    // A failure leaves the host's default in place, which serves as well.
    for (int signal : CORE_DUMPING_SIGNALS) registerHostAction(context, signal, SUBJECT_SIGNAL, SUBJECT_DEFAULT);

    if (registerHostAction(context, SIGSEGV, PREFILTER_SIGNAL, 0) != 0) {
      reportInternalError("Failed to register PTRACE_RESTART_SIGNAL handler");
    }
    addHandler(context, SIGSEGV, TARGET_SIGNAL, &Fuse::sigHandlerPtraceRestart);
    addHandler(context, INTERP_ONLY_SIGNAL, PREFILTER_SIGNAL, &Fuse::sigHandlerInterrupt);
  } else if (!SINGLE_PARTITION) {
    if (registerHostAction(context, SIGSEGV, ERROR_SIGNAL, handlerValue(&Fuse::sigHandlerCrashCatch)) != 0) {
      reportInternalError("Failed to register SIGSEGV handler");
    }
  }

  // The host fault entry always takes SIGSEGV, whatever the chains hold.
  struct sigaction action = Fuse::hostFaultAction();
  if (setTargetSigaction(SIGSEGV, &action, nullptr) != 0) {
    reportInternalError("Failed to register PTRACE_RESTART_SIGNAL handler");
  }
  struct sigaction byDefault;
  std::memset(&byDefault, 0, sizeof byDefault);
  byDefault.sa_handler = SIG_DFL;
  std::memset(&byDefault.sa_mask, 0xff, sizeof byDefault.sa_mask);
  for (int signal : LIBRARY_SIGNALS) {
    if (setTargetSigaction(signal, &byDefault, nullptr) != 0) reportInternalError("Failed to unregister SIG32 handler");
  }
  // The translator's wake-up between its threads, whose chain handler is added above: a
  // thread it is sent to would end the process without the host action.
  if (FU_OPT_CRASH_CATCH && registerHostAction(context, INTERP_ONLY_SIGNAL, PREFILTER_SIGNAL, 0) != 0) {
    reportInternalError("Failed to register INTERP_ONLY_SIGNAL handler");
  }
}
