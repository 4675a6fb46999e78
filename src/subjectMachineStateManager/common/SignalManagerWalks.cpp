#include <unistd.h>

#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/AddressCropping.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "subjectMachineStateManager/exceptions/common/FaultCodeNormaliser.h"
#include "subjectMachineStateManager/exceptions/common/FaultSiteTable.h"
#include "subjectMachineStateManager/exceptions/common/HeldHostSignals.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "utilities/Tlinux/HostPage.h"

namespace {

// The first real-time signal of the kernel (the C library's SIGRTMIN lies above its own two).
constexpr int SIGRTMIN_KERNEL = 32;

const std::uint32_t classicStages[] = {PREFILTER_SIGNAL, TARGET_SIGNAL, SUBJECT_SIGNAL, ERROR_SIGNAL};

struct PreciseStage {
  std::uint32_t slot;
  const char* name;
};
const PreciseStage preciseStages[] = {
    {TARGET_SIGNAL, "Target Handlers"}, {SUBJECT_SIGNAL, "Subject Handlers"}, {ERROR_SIGNAL, "Error Handlers"}};
constexpr unsigned ERROR_STAGE = 2;

HandlerChain& chainOf(ThreadContext* context, int signal) {
  if (signal < 0 || signal >= HandlerChainTable::CHAIN_COUNT) reportInternalError("Illegal signal number %d", signal);
  return handlerChainTableOf(context)->chains[signal];
}

std::uint64_t faultAddress(const siginfo_t* info) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(info->si_addr));
}

// Copies of a signal's siginfo and host context, at the tail of the deferred list, in one
// of the thread's deferred-signal records. The copy's vector-state pointer is moved into the
// copy, since the original context goes away when the handler returns. With every record
// taken the signal waits for the thread's next safe point instead.
void deferSignal(ThreadContext* context, const siginfo_t* info, const ExceptionState* state) {
  DeferredSignal* node = context->deferredRecords->take();
  if (node == nullptr) {
    SignalManagerAboveOS::holdForSafePoint(context, info);
    return;
  }
  std::memset(node->info, 0, DeferredSignalRecords::INFO_BYTES);
  std::memcpy(node->info, info, sizeof(siginfo_t));
  if (state != nullptr) {
    std::memcpy(node->hostContext, state, sizeof(ExceptionState));
    const char* from = reinterpret_cast<const char*>(state);
    const char* vectors = reinterpret_cast<const char*>(state->uc_mcontext.v_regs);
    if (vectors >= from && vectors < from + sizeof(ExceptionState)) {
      static_cast<ExceptionState*>(node->hostContext)->uc_mcontext.v_regs =
          reinterpret_cast<decltype(state->uc_mcontext.v_regs)>(static_cast<char*>(node->hostContext) +
                                                                (vectors - from));
    }
  } else {
    std::memset(node->hostContext, 0, DeferredSignalRecords::HOST_CONTEXT_BYTES);
  }
  DeferredSignal** tail = &context->deferredSignals;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
}

// A signal of which at most one is pending, as the queue keeps standard signals.
bool isMergedSignal(const siginfo_t& info) {
  return info.si_signo >= 1 && info.si_signo < SIGRTMIN_KERNEL && info.si_code != SI_QUEUE;
}

[[noreturn]] void restartAt(ThreadContext* context, SubjectExecutionState state) {
  X86CompatibilityTag tag(state.tag.value() & ~X86CompatibilityTag::SINGLE_STEP);
  restartRunLoop(&context->restartRecord, SubjectExecutionState(tag, state.address), context);
}

[[noreturn]] void restartAtInterruptedState(ThreadContext* context) { restartAt(context, context->interruptedState); }

// Blocks every host signal and takes the process queue's lock for a scope.
class ProcessQueueHold {
 public:
  explicit ProcessQueueHold(SignalManagerAboveOS* manager) : manager(manager) {
    SignalManagerAboveOS::blockAllSignals(&saved);
    acquireStaticLockNoContext(&manager->processSignalsLock);
  }
  ~ProcessQueueHold() {
    releaseStaticLockNoContext(&manager->processSignalsLock);
    SignalManagerAboveOS::restoreAllSignals(&saved);
  }

 private:
  SignalManagerAboveOS* manager;
  sigset_t saved;
};

// Makes the first signal queued for the thread that `blocked` lets through (its own queue
// before the process's) the pending interrupt; true when there was one.
bool makeQueuedSignalPending(ThreadContext* context, const sigset_t& blocked) {
  siginfo_t info;
  bool found = context->pendingSignals.dequeueSignal(&blocked, &info);
  if (!found && theSignalManager != nullptr) {
    ProcessQueueHold hold(theSignalManager);
    found = theSignalManager->processSignals.dequeueSignal(&blocked, &info);
  }
  if (found) {
    context->pendingInterruptInfo = info;
    context->interruptPending = 1;
  }
  return found;
}

}  // namespace

HandleResponse SignalManagerAboveOS::callSignalhandlerChainsClassic(ThreadContext* context, siginfo_t* info,
                                                                    ExceptionState* state) {
  normaliseFaultCode(info);
  int signal = info->si_signo;
  context->subjectAccessFault = 0;
  for (std::uint32_t slot : classicStages) {
    if (slot == TARGET_SIGNAL && context->subjectAccessFault != 0) {
      // The prefilters found the subject's own access at fault. An interpreted instruction
      // is given up and the subject sees the fault at its start, as does the instruction a
      // run-time routine runs for; translated code's access is taken where it stands.
      context->subjectAccessFault = 0;
      const std::uint32_t site = classifyFaultSite(state);
      if (site == SPECIAL_TRANSLATED_CODE) return deliverTranslatedCodeFault(context, info, state);
      if (site == SPECIAL_ROUTINE_ACCESS) {
        return deliverInstructionFault(context, info, state, MachineStateLinks::routineInstructionState(context));
      }
      return deliverInstructionFault(context, info, state, MachineStateLinks::abandonInterpretedInstruction(context));
    }
    if (slot == TARGET_SIGNAL && filterSignal(context, info, state)) return GOTO_ERROR_STAGE;
    HandleResponse answer = chainOf(context, signal).resolvingSignalChain(slot, info, state, context);
    if (answer == REQUIRE_RESTART || answer == REQUIRE_RETURN) {
      context->subjectAccessFault = 0;
      return answer;
    }
    if (answer == RESOLVE_ERROR) reportInternalError("Error in resolving SUBJECT_SIGNAL signal %d.", signal);
  }
  return GOTO_ERROR_STAGE;
}

HandleResponse SignalManagerAboveOS::resolveFault(ThreadContext* context, siginfo_t* info, ExceptionState* state,
                                                  bool exact) {
  const int signal = subjectSignalNumber(info);
  HandlerChain& chain = chainOf(context, signal);
  context->exactDeliveryInProgress = exact ? 1 : 0;
  HandleResponse answer = chain.resolvingSignalChain(SUBJECT_SIGNAL, info, state, context);
  context->exactDeliveryInProgress = 0;
  if (answer == PASS_ON || answer == GOTO_ERROR_STAGE) {
    answer = chain.resolvingSignalChain(ERROR_SIGNAL, info, state, context);
  }
  if (answer == REQUIRE_RESTART || answer == REQUIRE_RETURN) return answer;
  if (answer == RESOLVE_ERROR) reportInternalError("Error in resolving the fault signal %d.", signal);
  // No handler took it. A handler the subject blocks leaves the default action, which the
  // subject stage ran already for the other dispositions; the crash catcher ends what the
  // default action left (SIGSEGV and SIGBUS are left to it).
  if (chain.getSubjectType() == SUBJECT_HANDLER) MachineStateLinks::subjectDefaultAction(info, state, context);
  MachineStateLinks::catchCrashSignal(signal, info, state);
  return GOTO_ERROR_STAGE;
}

HandleResponse SignalManagerAboveOS::deliverInstructionFault(ThreadContext* context, siginfo_t* info,
                                                             ExceptionState* state, SubjectExecutionState at) {
  context->interruptedState = at;
  // The state at `at` is exact: a handler that returns gives the state to go on with.
  const HandleResponse answer = resolveFault(context, info, state, true);
  if (answer == REQUIRE_RESTART || answer == REQUIRE_RETURN) {
    // Nothing of the abandoned instruction is resumed: the subject goes on from `at`, or
    // from where its handler's sigreturn says, under the host mask of the interruption.
    if (state != nullptr) restoreAllSignals(&state->uc_sigmask);
    restartAt(context, context->interruptedState);
  }
  return answer;
}

HandleResponse SignalManagerAboveOS::deliverTranslatedCodeFault(ThreadContext* context, siginfo_t* info,
                                                                ExceptionState* state) {
  const HandleResponse answer = resolveFault(context, info, state, false);
  // A handler that returns runs the access again.
  return answer == REQUIRE_RESTART || answer == REQUIRE_RETURN ? REQUIRE_RETURN : answer;
}

bool SignalManagerAboveOS::filterSignal(ThreadContext* context, siginfo_t* info, ExceptionState* state) {
  int signal = info->si_signo;
  if (context->heldLockCount > 0) {
    if (signal == SIGSEGV || signal == SIGBUS) {
      reportLogRecord("Not queuing segfault/sigbus");
      MachineStateLinks::catchCrashSignal(signal, info, state);
    }
    deferSignal(context, info, state);
    return true;
  }
  if (signal != SIGSEGV) return false;
  std::uint64_t address = faultAddress(info);
  std::uint64_t page = HostPage::size();
  if (info->si_code == SEGV_ACCERR) {
    if (OPTIMISE_ADDRESS_CROPPING && address >= 0x100000000ull && address < 0x100000000ull + page) {
      reportInternalError("Address Crop Failure - overflow occured.");
    }
    reportInternalError("Reached a section of a function which has not yet been implemented.");
  }
  if (!OPTIMISE_ADDRESS_CROPPING) {
    // Only a signal sent by a process is dropped: a fault would recur at once.
    return info->si_code <= 0 && context->getSubjectHandler(SIGSEGV) == SUBJECT_SIG_IGN;
  }
  if (address >= 0 - page) reportInternalError("Address Crop Failure - underflow occured.");
  return false;
}

void SignalManagerAboveOS::callSignalhandlerChainsPreciseMode(ThreadContext* context, siginfo_t* info,
                                                              ExceptionState* state) {
  normaliseFaultCode(info);
  int signal = info->si_signo;
  context->subjectAccessFault = 0;
  HandleResponse answer = chainOf(context, signal).resolvingSignalChain(PREFILTER_SIGNAL, info, state, context);
  if (answer == REQUIRE_RETURN) return;
  if (answer == RESOLVE_ERROR) {
    reportInternalError("Error in resolving prefilter signal %d.", signal);
    return;
  }
  theExceptionMechanism->getPreciseState(info, state, context);
  if (answer != REQUIRE_RESTART) {
    if (context->interruptPending) return;
    if (!callChainsFromPrecisePoint(context, state, info, answer == GOTO_ERROR_STAGE)) return;
  }
  if (context->inTranslator == 0) context->inTranslator = 1;
  restartAtInterruptedState(context);
}

bool SignalManagerAboveOS::callChainsFromPrecisePoint(ThreadContext* context, ExceptionState* state, siginfo_t* info,
                                                      bool startAtError) {
  const int signal = subjectSignalNumber(info);
  for (unsigned stage = startAtError ? ERROR_STAGE : 0; stage <= ERROR_STAGE; ++stage) {
    HandleResponse answer =
        chainOf(context, signal).resolvingSignalChain(preciseStages[stage].slot, info, state, context);
    switch (answer) {
      case REQUIRE_RETURN:
        return false;
      case REQUIRE_RESTART:
        return true;
      case GOTO_ERROR_STAGE:
        // From the error handlers themselves it ends the walk.
        if (stage < ERROR_STAGE) stage = ERROR_STAGE - 1;
        break;
      case RESOLVE_ERROR:
        reportInternalError("Error in resolving %s signal %d.", preciseStages[stage].name, signal);
        break;
      default:
        break;
    }
  }
  return false;
}

bool SignalManagerAboveOS::handleInterruptCore(SubjectExecutionState state, ThreadContext* context) {
  context->interruptedState = state;
  bool restart = false;
  // Each signal is delivered once here: one pending again by the time its handler returned
  // (a timer faster than the handler) waits until the interrupted code has gone on, as does
  // any that comes after a handler ran, so that the code is never starved, however fast
  // the signal comes.
  sigset_t delivered;
  HostSignalSet::clear(delivered);
  do {
    const int signal = subjectSignalNumber(&context->pendingInterruptInfo);
    if (signal >= 1 && signal <= PendingSignalQueue::LAST_SIGNAL) {
      if (HostSignalSet::contains(delivered, signal)) {
        context->resumeBeforeInterrupt = 1;
        break;
      }
      HostSignalSet::add(delivered, signal);
    }
    siginfo_t info = context->pendingInterruptInfo;
    context->interruptPending = 0;
    // Under the classic mechanism an instruction's fault waits here only when its handler
    // was to run from an outer run loop: it takes the fault's own road from this state.
    siginfo_t plain = info;
    plain.si_signo = subjectSignalNumber(&info);
    if (!preciseMechanismActive && isInstructionFault(&plain)) {
      deliverInstructionFault(context, &info, nullptr, state);
      continue;
    }
    HeldHostSignals::beginDelivery(plain.si_signo);
    if (callChainsFromPrecisePoint(context, nullptr, &info, false)) restart = true;
    HeldHostSignals::endDelivery(plain.si_signo, context->temporaryMaskActive ? context->temporarySubjectSignalMask
                                                                             : context->subjectSignalMask);
  } while (context->interruptPending);
  // A signal that comes once a handler has returned waits for the code to go on too.
  if (restart) context->resumeBeforeInterrupt = 1;
  return restart;
}

HandleResponse SignalManagerAboveOS::handleInterrupt(SubjectExecutionState state, ThreadContext* context,
                                                     bool runLoopEntry) {
  if (handleInterruptCore(state, context)) restartAtInterruptedState(context);
  context->inTranslator = 0;
  if (runLoopEntry) return GOTO_ERROR_STAGE;
  theExceptionMechanism->setRunMask(context, state);
  return PASS_ON;
}

void SignalManagerAboveOS::holdForSafePoint(ThreadContext* context, const siginfo_t* info) {
  // A standard signal is pending at most once, the pending interrupt included.
  if (context->interruptPending != 0 && isMergedSignal(*info) && isMergedSignal(context->pendingInterruptInfo) &&
      context->pendingInterruptInfo.si_signo == info->si_signo) {
    return;
  }
  if (context->interruptPending == 0) {
    context->pendingInterruptInfo = *info;
    context->interruptPending = 1;
  } else {
    context->pendingSignals.queueSignal(info);
  }
}

void SignalManagerAboveOS::setBlockedSignalPendingFromCurrentMask(ThreadContext* context) {
  makeQueuedSignalPending(context, context->subjectSignalMask);
}

bool SignalManagerAboveOS::takeQueuedSignalForWait(ThreadContext* context, const sigset_t& mask) {
  if (context->interruptPending != 0 || !makeQueuedSignalPending(context, mask)) return false;
  judgeWaitEndingSignal(context, mask, true);
  return true;
}

void SignalManagerAboveOS::judgeWaitEndingSignal(ThreadContext* context, const sigset_t& mask, bool endedBySignal) {
  if (endedBySignal && context->syscallInterrupted == 0 && context->interruptPending != 0) {
    context->temporarySubjectSignalMask = mask;
    context->temporaryMaskActive = 1;
  } else {
    context->temporaryMaskActive = 0;
  }
}

HandleResponse SignalManagerAboveOS::queueIfBlocked(siginfo_t* info, ThreadContext* context) {
  const sigset_t& mask =
      context->temporaryMaskActive ? context->temporarySubjectSignalMask : context->subjectSignalMask;
  // An instruction's fault is never queued: the instruction would only fault again. Its
  // signal number may carry the x86 trap number in its top byte.
  siginfo_t plain = *info;
  plain.si_signo = subjectSignalNumber(info);
  if (plain.si_signo < 1 || plain.si_signo > PendingSignalQueue::LAST_SIGNAL) return PASS_ON;
  if (isInstructionFault(&plain) || !HostSignalSet::contains(mask, plain.si_signo)) return PASS_ON;
  if (info->si_code == SI_TKILL) {
    context->pendingSignals.queueSignal(info);
  } else {
    ProcessQueueHold hold(this);
    processSignals.queueSignal(info);
  }
  return REQUIRE_RETURN;
}

void SignalManagerAboveOS::addQueuedSignals(ThreadContext* context, sigset_t* set) {
  auto add = [set](const PendingSignalQueue& queue) {
    for (unsigned i = 0; i < sizeof(sigset_t) / sizeof(unsigned long); ++i)
      set->__val[i] |= queue.standardSet.__val[i] | queue.queuedSet.__val[i];
  };
  add(context->pendingSignals);
  if (theSignalManager == nullptr) return;
  ProcessQueueHold hold(theSignalManager);
  add(theSignalManager->processSignals);
}

int SignalManagerAboveOS::lowestQueuedSignal(ThreadContext* context, const sigset_t& wanted) {
  sigset_t queued;
  HostSignalSet::clear(queued);
  addQueuedSignals(context, &queued);
  for (int signal = 1; signal <= PendingSignalQueue::LAST_SIGNAL; ++signal) {
    if (HostSignalSet::contains(wanted, signal) && HostSignalSet::contains(queued, signal)) return signal;
  }
  return 0;
}

bool SignalManagerAboveOS::takeQueuedSignal(ThreadContext* context, int signal, siginfo_t* info) {
  sigset_t others;
  std::memset(&others, 0xff, sizeof others);
  HostSignalSet::remove(others, signal);
  if (context->pendingSignals.dequeueSignal(&others, info)) return true;
  if (theSignalManager == nullptr) return false;
  ProcessQueueHold hold(theSignalManager);
  return theSignalManager->processSignals.dequeueSignal(&others, info);
}
