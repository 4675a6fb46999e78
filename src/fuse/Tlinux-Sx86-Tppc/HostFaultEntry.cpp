#include "fuse/Tlinux-Sx86-Tppc/HostFaultEntry.h"

#include <cerrno>
#include <cstring>

#include "errorManager/jx/common/DebugPrint.h"
#include "fuse/Tlinux-Sx86-Tppc/FaultInspector.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "subjectMachineStateManager/exceptions/common/FaultCodeNormaliser.h"
#include "subjectMachineStateManager/exceptions/common/FaultSiteTable.h"
#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"
#include "utilities/Tlinux/HostSavedRegisters.h"
#include "utilities/Tlinux/HostTrap.h"
#include "utilities/Tlinux/HostVectorStatus.h"
#include "utilities/common/CrashReportingThread.h"
#include "utilities/common/HostFaultFacts.h"
#include "utilities/common/ThreadSignals.h"

namespace {

// A synchronous signal of the listener thread: it cannot be ignored (the instruction would
// fault again), and the listener runs no subject code to hand it to.
bool isListenerCrash(const siginfo_t* info) { return isInstructionFault(info); }

void takeCrashPath(int signal, siginfo_t* info, ExceptionState* state) {
  if (FU_OPT_CRASH_CATCH) {
    MachineStateLinks::catchCrashSignal(signal, info, state);
  } else {
    raiseWithDefaultAction(signal);
  }
}

// The alignment trap of translated code (an aligned SSE access whose address is not a
// multiple of 16) is the x86 general-protection fault of the access's instruction: SIGSEGV,
// SI_KERNEL, no address. Only the fully precise mechanism's code plants it.
bool takeAlignmentTrap(int* signal, siginfo_t* info, const ExceptionState* state) {
  if (*signal != SIGTRAP || info->si_code <= 0 || !preciseMechanismActive) return false;
  if (classifyFaultSite(state) != SPECIAL_TRANSLATED_CODE) return false;
  std::uint32_t word;
  if (!readInstructionWord(state->getNip(), state->getGpr(HOST_MSR_REGISTER), &word) ||
      word != HOST_ALIGNMENT_TRAP_INSTRUCTION)
    return false;
  info->si_signo = SIGSEGV;
  info->si_errno = 0;
  info->si_code = SI_KERNEL;
  info->si_addr = nullptr;
  *signal = SIGSEGV;
  // The subject's own fault, for the crash filter: without a handler the subject dies by
  // it at any mode, as on an x86 box, never as a crash of the translator.
  if (theThreadManager != nullptr)
    if (ThreadContext* thread = CommonThreadManager::callingThreadsContext()) thread->subjectAccessFault = 1;
  return true;
}

}  // namespace

namespace {

void handleHostSignal(int signal, siginfo_t* info, void* context) {
  ExceptionState* state = static_cast<ExceptionState*>(context);
  // While a crash report is written, every signal is the catcher's: one the catcher sent
  // to stop this thread (SIGSEGV by tkill looks like the subject's), or a second failure.
  if (crashReportingThread != 0) {
    MachineStateLinks::catchCrashSignal(signal, info, state);
    return;
  }
  if (MachineStateLinks::listenerContext() != nullptr) {
    if (info != nullptr && isListenerCrash(info)) {
      takeCrashPath(signal, info, state);
      return;
    }
    debugPrint(1, "-- Received INTERP_ONLY_SIGNAL from listener thread - simply returning\n");
    return;
  }
  int savedErrno = errno;
  ExceptionState copy;
  std::memcpy(&copy, state, sizeof copy);
  if (info != nullptr && !takeAlignmentTrap(&signal, info, &copy)) {
    // The host leaves what it likes in the word of the tracer's mark.
    PtraceStatus::clearLetThroughMark(info);
    normaliseFaultCode(info);
    bool retry = false;
    FaultInspector::determineCorrectSiginfo(info, &copy, &retry);
    if (retry) {
      errno = savedErrno;
      return;
    }
    ThreadContext* thread = theThreadManager != nullptr ? CommonThreadManager::callingThreadsContext() : nullptr;
    switch (handlePageCrossingStoreFault(thread, info, &copy)) {
      case PAGE_CROSSING_RESENT:
        errno = savedErrno;
        return;
      case PAGE_CROSSING_COMPLETED:
        std::memcpy(state, &copy, sizeof copy);
        errno = savedErrno;
        return;
      default:
        break;
    }
  }
  MachineStateLinks::hostSignalDispatch(signal, info, &copy);
  std::memcpy(state, &copy, sizeof copy);
  errno = savedErrno;
}

}  // namespace

// The interrupted code's VSCR is in the context's entry throughout the action, and the
// entry's is live again when it returns (where the kernel's frame does not do it).
void hostFaultSignalHandler(int signal, siginfo_t* info, void* context) {
  fillContextVscr(static_cast<ucontext_t*>(context));
  handleHostSignal(signal, info, context);
  loadContextVscr(static_cast<ucontext_t*>(context));
}
