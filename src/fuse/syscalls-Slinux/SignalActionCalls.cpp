// sigaction, rt_sigaction, sigreturn and rt_sigreturn.
#include <cerrno>
#include <csignal>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/Tlinux-Sx86-Tppc/HostFaultEntry.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386SignalLayouts.h"
#include "fuse/syscalls-Slinux/SignalCalls.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "fuse/vocabulary/SignalMaskRules.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

namespace {

SubjectHandlerType kindOf(std::uint32_t handler) {
  if (handler == SUBJECT_SIG_DFL) return SUBJECT_DEFAULT;
  if (handler == SUBJECT_SIG_IGN) return SUBJECT_IGNORE;
  return SUBJECT_HANDLER;
}

// The host action for the subject's: the host's own default or ignore while no handler of
// the translator's needs the signal, else the translator's entry.
struct sigaction hostActionFor(ThreadContext* context, int signal, const I386Sigaction& subject) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  const bool plain = subject.handler == SUBJECT_SIG_DFL || subject.handler == SUBJECT_SIG_IGN;
  if (plain && !SignalManagerAboveOS::hasHandlers(context, signal)) {
    action.sa_handler = subject.handler == SUBJECT_SIG_DFL ? SIG_DFL : SIG_IGN;
  } else {
    action.sa_sigaction = &hostFaultSignalHandler;
  }
  action.sa_flags = static_cast<int>(makeTargetSigactionFlags(subject.flags, signal));
  action.sa_mask.__val[0] = preciseMechanismActive ? ~0ul : subject.mask;
  const long restorer = signalActionTargetHook();
  if (restorer != 0) {
    action.sa_restorer = reinterpret_cast<void (*)()>(restorer);
    action.sa_flags |= static_cast<int>(SUBJECT_SA_RESTORER);
  }
  return action;
}

}  // namespace

SyscallReturn doSigaction(ThreadContext* context, SyscallError error, int signal, std::uint32_t newAction,
                          std::uint32_t oldAction) {
  if (!isValidSignalNumber(signal)) return error.fail(EINVAL);
  SubjectSignalAction* entry = context->getSignalActionEntry(signal);
  if (oldAction != 0) {
    if (!isSubjectExtentAccessible(context, oldAction, I386_SIGACTION_BYTES, false, true)) return error.fail(EFAULT);
    putI386Sigaction(oldAction, {entry->handler, entry->flags, entry->restorer, entry->mask.__val[0]});
  }
  if (newAction == 0) return 0;
  if (!isSubjectExtentAccessible(context, newAction, I386_SIGACTION_BYTES, true, false)) return error.fail(EFAULT);
  raisePartitionManagerMode(context, signal == SIGBUS || signal == SIGSEGV ? 2 : 1);
  const I386Sigaction subject = getI386Sigaction(newAction);
  struct sigaction action = hostActionFor(context, signal, subject);
  // No host signal is handled between the host's change and the entry's and chain's.
  SignalManagerAboveOS::blockAllSignals(&context->savedHostSignalMask);
  const int result = theFuse->setTargetSigaction(signal, &action, nullptr);
  if (result == 0) {
    entry->handler = subject.handler;
    entry->flags = subject.flags;
    entry->restorer = subject.restorer;
    std::memset(&entry->mask, 0, sizeof entry->mask);
    entry->mask.__val[0] = subject.mask;
    SignalManagerAboveOS::addHandler(context, kindOf(subject.handler), SUBJECT_SIGNAL, signal, false);
  }
  SignalManagerAboveOS::restoreAllSignals(&context->savedHostSignalMask);
  if (result != 0) return error.fail(result);
  return 0;
}

SyscallReturn SyscallHandler::sigaction(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doSigaction(context, error, static_cast<int>(call.argument(1)), call.argument(2),
                     call.argument(3));
}

SyscallReturn SyscallHandler::rt_sigaction(ThreadContext* context, SyscallCall call, SyscallError error) {
  if (call.argument(4) != I386_SIGSET_BYTES) return error.fail(EINVAL);
  return doSigaction(context, error, static_cast<int>(call.argument(1)), call.argument(2),
                     call.argument(3));
}

namespace {

// Continues the subject at the state a signal return restored. A restored null code or
// stack segment cannot be returned to (the stack held no frame, as when the call comes
// outside any handler): the return itself faults at that state, with SIGSEGV as under
// Linux, whose default action ends the process and whose handler gets a frame where the
// restored stack allows one. Does not return.
void continueAfterSignalReturn(ThreadContext* context, SubjectExecutionState state) {
  const std::uint32_t* registers = context->registers;
  if ((readRegisterWord(registers, REG_CS) & ~3u) == 0 || (readRegisterWord(registers, REG_SS) & ~3u) == 0) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = SIGSEGV;
    info.si_code = SI_KERNEL;
    theExceptionMechanism->raiseSubjectSignal(context, &info, state, state);
  }
  theExceptionMechanism->returnToRunLoop(context, state);
}

}  // namespace

// A sigreturn returns from the innermost handler the subject has not left: those it left
// (by a longjmp out of them) are released first.
SyscallReturn SyscallHandler::sigreturn(ThreadContext* context, SyscallCall call, SyscallError) {
  context = theExceptionMechanism->releaseLeftHandlerContexts(context);
  continueAfterSignalReturn(context, Fuse::doSigreturn(context));
  reportInternalError("Returning from sigreturn");
  return 0;
}

SyscallReturn SyscallHandler::rt_sigreturn(ThreadContext* context, SyscallCall call, SyscallError) {
  context = theExceptionMechanism->releaseLeftHandlerContexts(context);
  continueAfterSignalReturn(context, Fuse::doRtSigreturn(context));
  reportInternalError("Returning from rt_sigreturn");
  return 0;
}
