#include <sys/mman.h>

#include <cerrno>
#include <csignal>

#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/Tlinux-Sx86-Tppc/FaultInspector.h"
#include "fuse/syscalls-linux26-Tppc64/HostPtrace.h"
#include "fuse/common/Fuse.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "subjectMachineStateManager/exceptions/common/FaultSiteTable.h"
#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "translationDataManager/common/CodeRetention.h"
#include "translationDataManager/common/LockedOperations.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "utilities/common/HostFaultFacts.h"
#include "utilities/common/ThreadSignals.h"
#include "utilities/Tlinux/HostSavedRegisters.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/MultiRangePosixMemoryMapper.h"

namespace {

// The partition-manager modes of the fully precise mechanism.
constexpr std::uint32_t PRECISE_MODE_FAULTS = 1;
constexpr std::uint32_t PRECISE_MODE_ALL = 63;

// A tracee's stop, as the kernel's SIGCHLD tells it.
constexpr int CHILD_TRAPPED = 4;

bool isPreciseMode(std::uint32_t mode) { return preciseMechanismActive && partitionManagerMode == mode; }

// The signals whose default action is to do nothing (or to continue); a tracer letting one
// through to a thread without a handler has nothing to deliver.
bool isIgnoredByDefault(int signal) {
  switch (signal) {
    case SIGCHLD:
    case SIGCONT:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGURG:
    case SIGWINCH:
      return true;
    default:
      return false;
  }
}

// A system call that the stop interrupted is issued again: its number goes back into EAX
// and the thread resumes at its int 0x80.
HandleResponse restartInterruptedSyscall(ThreadContext* context) {
  PtraceStatus* ptrace = context->ptraceStatus;
  if (ptrace->syscallRestartMarked == 0) return REQUIRE_RESTART;
  theSubjectConventions->setResultAndClearSyscallNumber(context, ptrace->restartSyscallNumber);
  context->interruptedState.address -= 2;
  ptrace->syscallRestartMarked = 0;
  return REQUIRE_RESTART;
}

// Whether the subject's mask in force blocks a signal a process sent (an instruction's
// fault or trap is never blocked).
bool isBlockedBySubject(const ThreadContext* context, const siginfo_t* info) {
  const sigset_t& mask = context->temporaryMaskActive ? context->temporarySubjectSignalMask : context->subjectSignalMask;
  return !isInstructionFault(info) && HostSignalSet::contains(mask, info->si_signo);
}

// Stops the thread for its tracer with the signal; a state the tracer changed becomes the
// pending state. True when the tracer lets a signal through (info then holds it).
bool stopForTracer(ThreadContext* context, int status, siginfo_t* info) {
  SubjectExecutionState state = context->interruptedState;
  bool deliver = false;
  bool changed = false;
  context->ptraceStatus->waitForRestart(context, PtraceStatus::SIGNAL_STOP, &state, status, info, &deliver, &changed);
  if (changed) context->interruptedState = state;
  return deliver;
}

// A host address of subject memory: one in the subject's own space, or one in the address
// space that holds its page.
bool subjectAddressOf(std::uint64_t hostAddress, std::uint32_t* address) {
  const std::uint64_t space = hostAddress >> 32;
  if (space != 0 && (space >= NO_ADDRESS_SPACE || getAddressSpaceIDOfPage(static_cast<std::uint32_t>(hostAddress)) != space)) {
    return false;
  }
  *address = static_cast<std::uint32_t>(hostAddress);
  return true;
}

// The subject address of the faulting access of translated code or of a run-time routine it
// called: the host address is the subject's. A user-mode emulator running the translator
// may report a SIGBUS of a file page past the file's end with an address of its own: the
// faulting instruction then says which address it used.
bool translatedAccessAddress(const siginfo_t* info, const ExceptionState* state, std::uint32_t* address) {
  if (subjectAddressOf(reinterpret_cast<std::uintptr_t>(info->si_addr), address)) return true;
  std::uint64_t used = 0, size = 0;
  std::int64_t kind = 0;
  return info->si_signo == SIGBUS && FaultInspector::getFaultingAccess(state, &used, &size, &kind) &&
         subjectAddressOf(used, address);
}

// A locked byte's or halfword's reservation of its word (lwarx or stwcx. through r0 alone)
// faults at the word: the operand lies the lane's shift further on.
void nameLockedLane(const ExceptionState* state, std::uint32_t* address) {
  constexpr std::uint32_t X_FORM = 31, LWARX = 20, STWCX = 150;
  std::uint32_t word;
  if (!readInstructionWord(state->getNip(), state->getGpr(HOST_MSR_REGISTER), &word)) return;
  const std::uint32_t extended = (word >> 1) & 0x3FF, ra = (word >> 16) & 31, rb = (word >> 11) & 31;
  if ((word >> 26) != X_FORM || (extended != LWARX && extended != STWCX) || ra != 0 || rb != LANE_WORD_REGISTER)
    return;
  *address = static_cast<std::uint32_t>(state->getGpr(LANE_WORD_REGISTER)) +
             static_cast<std::uint32_t>((state->getGpr(LANE_SHIFT_REGISTER) >> 3) & 3);
}

// The subject address of the interpreter's faulting access: the access it recorded for the
// instruction it runs. A user-mode emulator running the translator may report a SIGBUS of a
// file page past the file's end with an address of its own: the access the site made is
// the subject's.
bool interpretedAccessAddress(const siginfo_t* info, ThreadContext* context, std::uint32_t* address) {
  const std::uint64_t hostAddress = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(info->si_addr));
  if (MachineStateLinks::interpreterAccessFault(context, hostAddress, address)) return true;
  if (info->si_signo != SIGBUS || hostAddress < (std::uint64_t{1} << 32)) return false;
  *address = MachineStateLinks::interpreterLastAccess(context);
  return true;
}

// Whether the subject's mapping of the page holding address lets it write there, whatever
// rights the code manager gave the page.
bool subjectMappingAllowsWrite(ThreadContext* context, std::uint32_t address) {
  acquireMemoryManagerLock(context);
  const RangeMemoryManager::VMArea* area = RangeMemoryManager::findAreaContaining(address & ~std::uint32_t{0xfff});
  const bool writable = area != nullptr && area->write;
  releaseStaticLock(&memoryMapLock, context);
  return writable;
}

// The subject address of the access that faulted where the fault's site is the
// subject's own (translated code, a run-time routine's access or the interpreter's):
// true with *address, false for any other site.
bool subjectAccessAddress(siginfo_t* info, ExceptionState* state, ThreadContext* context, std::uint32_t site,
                          std::uint32_t* address) {
  return site == SPECIAL_TRANSLATED_CODE || site == SPECIAL_ROUTINE_ACCESS ? translatedAccessAddress(info, state, address)
         : site == SPECIAL_INTERPRETER_ACCESS                               ? interpretedAccessAddress(info, context, address)
                                                                            : false;
}

// The interpreter's own access of subject memory that faulted, translated code's, or that
// of a run-time routine translated code called, is the subject's fault: it sees the subject address and, for SIGSEGV, SEGV_ACCERR when the
// page is in its map, SEGV_MAPERR when not. Not the subject's: a signal a process sent, an
// alignment fault, a fault elsewhere than on the interpreter's access sites or in
// translated code, a fault of another access, and an access the subject's map allows (the
// translator protects the page for reasons of its own). The context is marked for the
// rest of the walk. A store the code manager's protection of translated code stopped is
// passed on unmarked, with the subject address, for the code-page write handler.
bool takeSubjectAccessFault(siginfo_t* info, ExceptionState* state, ThreadContext* context) {
  const int signal = info->si_signo;
  if (state == nullptr || info->si_code <= 0) return false;
  if (signal != SIGSEGV && (signal != SIGBUS || info->si_code == BUS_ADRALN)) return false;
  const std::uint32_t site = classifyFaultSite(state);
  std::uint32_t address = 0;
  const bool subjects = subjectAccessAddress(info, state, context, site, &address);
  if (!subjects) return false;
  if (site == SPECIAL_TRANSLATED_CODE) nameLockedLane(state, &address);
  if (signal == SIGSEGV) {
    const bool mapped = getAddressSpaceIDOfPage(address) != NO_ADDRESS_SPACE;
    const int wanted = hostFaultFactsOf(info, state).store ? PROT_WRITE : PROT_READ;
    if (mapped && (MultiRangePosixMemoryMapper::getPageProt(address) & wanted) == wanted) return false;
    // A store to a page the code manager write-protected over translated code, which the
    // mapping lets the subject write: the write-fault handler's, as it stands.
    if (mapped && wanted == PROT_WRITE && subjectMappingAllowsWrite(context, address)) {
      info->si_addr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
      return true;
    }
    info->si_code = mapped ? SEGV_ACCERR : SEGV_MAPERR;
  }
  info->si_addr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
  context->subjectAccessFault = 1;
  return true;
}

// The signal-delivery stop of a traced thread for a signal the subject would take: the
// tracer's answer decides whether the signal goes on along the chain.
HandleResponse stopForSignal(siginfo_t* info, ThreadContext* context) {
  PtraceStatus* ptrace = context->ptraceStatus;
  // A signal the subject blocks waits in its queue unseen: the thread stops for it when it is
  // taken from there, as the kernel stops where it dequeues a signal.
  if (isBlockedBySubject(context, info)) return PASS_ON;
  bool deliver = true;
  if (PtraceStatus::wasLetThrough(info)) {
    // The tracer saw it where it came (its walk at the host signal) and let it through: its
    // delivery at the safe point, or once unblocked, is no second stop.
  } else if (ptrace->skipNextSignalStop != 0) {
    ptrace->skipNextSignalStop = 0;
  } else {
    deliver = stopForTracer(context, info->si_signo, info);
    if (deliver) PtraceStatus::markLetThrough(info);
  }
  const int signal = info->si_signo;
  if (deliver && signal != 0) {
    const std::uint32_t handler = context->getSubjectHandler(signal);
    if (handler != SUBJECT_SIG_DFL && handler != SUBJECT_SIG_IGN) {
      // The subject's handler runs; the interrupted call is not issued again.
      ptrace->syscallRestartMarked = 0;
      return PASS_ON;
    }
    if (handler == SUBJECT_SIG_DFL && !isIgnoredByDefault(signal)) return PASS_ON;
  }
  return restartInterruptedSyscall(context);
}

}  // namespace

HandleResponse Fuse::sigHandlerCrashFilter(siginfo_t* info, ExceptionState* state, ThreadContext* context) {
  if (isPreciseMode(PRECISE_MODE_ALL)) {
    SignalManagerAboveOS::removeHandler(context, handlerValue(&Fuse::sigHandlerCrashFilter), PREFILTER_SIGNAL, SIGSEGV);
    SignalManagerAboveOS::removeHandler(context, handlerValue(&Fuse::sigHandlerCrashFilter), PREFILTER_SIGNAL, SIGBUS);
    return PASS_ON;
  }
  if (preciseMechanismActive) {
    // A signal sent by a process (kill, tkill, sigqueue: a code of at most 0) is the
    // subject's at any mode, never a fault of the translator: without a handler the subject
    // dies by it as on x86, with no crash report.
    if (info->si_code <= 0) return PASS_ON;
    // The fault of the subject's own access, as the address handler before found it, is the
    // subject's at any mode: the mechanism takes it at its instruction, and without a handler
    // the subject dies by its default action, never as a crash of the translator.
    const bool subjects = context->subjectAccessFault != 0;
    context->subjectAccessFault = 0;
    if (subjects) return PASS_ON;
  } else if (takeSubjectAccessFault(info, state, context)) {
    return PASS_ON;
  }
  MachineStateLinks::catchCrashSignal(info->si_signo, info, state);
  return RESOLVE_ERROR;
}

HandleResponse Fuse::sigHandlerSubjectAddress(siginfo_t* info, ExceptionState* state, ThreadContext* context) {
  // (The classic mechanism's crash filter names the address, with the rest of the fault.)
  const int signal = info->si_signo;
  if (!preciseMechanismActive || state == nullptr || (signal != SIGSEGV && signal != SIGBUS) || info->si_code <= 0 ||
      (signal == SIGBUS && info->si_code == BUS_ADRALN)) {
    return PASS_ON;
  }
  const std::uint32_t site = classifyFaultSite(state);
  std::uint32_t address = 0;
  if (subjectAccessAddress(info, state, context, site, &address)) {
    if (site == SPECIAL_TRANSLATED_CODE) nameLockedLane(state, &address);
    info->si_addr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
    // For the crash filter after it: the subject's fault, not the translator's.
    context->subjectAccessFault = 1;
  }
  return PASS_ON;
}

HandleResponse Fuse::sigHandlerCrashCatch(siginfo_t* info, ExceptionState* state, ThreadContext*) {
  MachineStateLinks::catchCrashSignal(info->si_signo, info, state);
  return RESOLVE_ERROR;
}

HandleResponse Fuse::sigHandlerCodePageWrite(siginfo_t* info, ExceptionState* state, ThreadContext* context) {
  if (state == nullptr || info->si_signo != SIGSEGV || info->si_code != SEGV_ACCERR) return PASS_ON;
  // The subject's own stores (translated code's, its run-time routines', the
  // interpreter's) are handled wherever they run; other stores of the translator only at a
  // safe point.
  const std::uint32_t site = classifyFaultSite(state);
  const bool subjectStore =
      site == SPECIAL_TRANSLATED_CODE || site == SPECIAL_ROUTINE_ACCESS || site == SPECIAL_INTERPRETER_ACCESS;
  if (context->inTranslator == 0 && !subjectStore) return PASS_ON;
  if (!hostFaultFactsOf(info, state).store) return PASS_ON;
  // A listed site other than the ordered accessors faults for reasons of its own.
  if (!subjectStore && site != SPECIAL_UNKNOWN && site != SPECIAL_ORDERED_ACCESS) return PASS_ON;

  // Translated code, or a run-time routine it called, resumes its store in place: a
  // demotion the store brings about keeps the demoted code until the writer has left it
  // (its next restart or system call end).
  const bool fromTranslatedCode = site == SPECIAL_TRANSLATED_CODE || site == SPECIAL_ROUTINE_ACCESS;
  if (fromTranslatedCode) enterSubjectHandler();
  acquireMemoryManagerLock(context);
  const std::uint32_t address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(info->si_addr));
  const bool handled = theFuse->checkSubjectPageAccess(context, address) != 0;
  releaseStaticLock(&memoryMapLock, context);
  if (fromTranslatedCode) leaveSubjectHandler(false);
  return handled ? REQUIRE_RETURN : PASS_ON;
}

HandleResponse Fuse::sigHandlerAlignment(siginfo_t* info, ExceptionState* state, ThreadContext* context) {
  if (state == nullptr) return PASS_ON;
  const bool misaligned = (info->si_signo == SIGBUS && info->si_code == BUS_ADRALN) ||
                          (info->si_signo == SIGSEGV && hostFaultFactsOf(info, state).alignment);
  if (!misaligned) return PASS_ON;
  context->restartRecord.restartAfterFault = 1;
  return REQUIRE_RESTART;
}

HandleResponse Fuse::sigHandlerPtraceRestart(siginfo_t* info, ExceptionState*, ThreadContext* context) {
  // The resume after the tracer read or wrote this process's memory at host level.
  if (isQuietResumeSignal(info)) return REQUIRE_RETURN;
  if (!isPtraceRestartSignal(info)) return PASS_ON;
  if (context->ptraceStatus->isTraced()) {
    // Under the precise mechanism the stop waits for the thread's precise state, where the
    // tracee-stop handler takes it: the host signal may find the thread anywhere.
    if (preciseMechanismActive) return PASS_ON;
    return stopWithSigstop(info, context);
  }
  return restartInterruptedSyscall(context);
}

HandleResponse Fuse::stopWithSigstop(siginfo_t* info, ThreadContext* context) {
  leaveCurrentPartition(context);
  siginfo_t stop = {};
  stop.si_signo = SIGSTOP;
  // A signal the tracer asks for goes on along the chain.
  if (stopForTracer(context, SIGSTOP, &stop)) {
    *info = stop;
    return PASS_ON;
  }
  return restartInterruptedSyscall(context);
}

HandleResponse Fuse::sigHandlerStopRequest(siginfo_t* info, ExceptionState*, ThreadContext* context) {
  return static_cast<HandleResponse>(context->ptraceStatus->handleStopRequest(context, info));
}

HandleResponse Fuse::sigHandlerInterrupt(siginfo_t*, ExceptionState*, ThreadContext* context) {
  if (isPreciseMode(PRECISE_MODE_FAULTS) || isPreciseMode(PRECISE_MODE_ALL)) return PASS_ON;
  // The interrupt is the translator's own, never the subject's signal: a thread waiting in
  // wait4 or rt_sigsuspend leaves its host call with EINTR, looks at what it was woken for
  // and, with nothing for the subject, issues the call again.
  return REQUIRE_RETURN;
}

HandleResponse Fuse::sigHandlerTraceeStop(siginfo_t* info, ExceptionState*, ThreadContext* context) {
  if (!context->ptraceStatus->isTraced()) return PASS_ON;
  if (isPtraceRestartSignal(info)) return stopWithSigstop(info, context);
  // An instruction's trap or fault carries its x86 trap number above the signal number. The
  // tracer is shown the signal alone, as the kernel shows it; the signal it lets through
  // keeps the number for the subject's frame.
  const int packed = info->si_signo;
  const int signal = subjectSignalNumber(info);
  info->si_signo = signal;
  const HandleResponse answer = stopForSignal(info, context);
  if (info->si_signo == signal) info->si_signo = packed;
  return answer;
}

HandleResponse Fuse::sigHandlerTracerNotify(siginfo_t* info, ExceptionState*, ThreadContext* context) {
  PtraceStatus* ptrace = context->ptraceStatus;
  if (info->si_code != CHILD_TRAPPED || !ptrace->hasTracee(info->si_pid)) return PASS_ON;
  ptrace->notifyAllTracees(context);
  // The sender may be gone already: then there is nothing to tell.
  if (tkillThread(info->si_pid, 0) == 0 || errno != ESRCH) return REQUIRE_RETURN;
  return PASS_ON;
}
