/*
 * Sets up the process's signal manager and gives it its basic operations: changing the calling
 * thread's host mask and editing the handler chains reached through a thread context. Registration
 * joins the two sides, installing the host action first and entering the handler in the signal's
 * chain only once that has succeeded. The chain operations share one bounds-checked lookup, and
 * the mask operations share one full signal set.
 */
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/FaultCodeNormaliser.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "utilities/Tlinux/HostKernelCalls.h"
#include "utilities/common/HostFaultFacts.h"

SignalManagerAboveOS* theSignalManager = nullptr;

namespace {

struct FullSignalSet {
  // Filled byte by byte because the C library's sigfillset leaves out the real-time signals it
  // reserves for itself.
  FullSignalSet() { std::memset(&set, 0xff, sizeof set); }
  sigset_t set;
};

const sigset_t& everySignal() {
  static const FullSignalSet full;
  return full.set;
}

HandlerChain& chainOf(ThreadContext* context, int signal) {
  // Checked before the number indexes the array: -1 and CHAIN_COUNT are reported, while 0 passes
  // and selects chains[0].
  if (signal < 0 || signal >= HandlerChainTable::CHAIN_COUNT) reportInternalError("Illegal signal number %d", signal);
  return handlerChainTableOf(context)->chains[signal];
}

}  // namespace

SignalManagerAboveOS::SignalManagerAboveOS() : processSignals(), processSignalsLock(0) {
  std::memset(&allSignals, 0xff, sizeof allSignals);
  INTERP_ONLY_SIGNAL = probeInterpOnlySignal();
  probeFaultCodeNormaliser();
  probeHostFaultWords();
}

SignalManagerAboveOS::~SignalManagerAboveOS() { processSignals.releaseNodePool(); }

int SignalManagerAboveOS::blockAllSignals(sigset_t* saved) {
  int result = hostSignalMask(SIG_SETMASK, &everySignal(), saved);
  if (result != 0) reportInternalError("Failed to block signals");
  return result;
}

// Replaces the whole mask instead of unblocking signals, so nested block and restore pairs must be
// undone innermost first, each with its own saved mask.
int SignalManagerAboveOS::restoreAllSignals(const sigset_t* saved) {
  int result = hostSignalMask(SIG_SETMASK, saved, nullptr);
  if (result != 0) reportInternalError("Failed to restore signal mask");
  return result;
}

// The previous mask is not saved here, so no later restoreAllSignals can bring it back from this
// call.
void SignalManagerAboveOS::blockAllSignalsUntilSetRunMask() {
  if (!preciseMechanismActive) return;
  if (hostSignalMask(SIG_SETMASK, &everySignal(), nullptr) != 0) reportInternalError("Failed to block signals");
}

int SignalManagerAboveOS::registerHostHandler(ThreadContext* context, int signal, struct sigaction* action,
                                              struct sigaction* previous, std::uint32_t slot, std::uint64_t handler) {
  // Overwrites whatever mask the caller put in its action, so the caller's structure is changed
  // too.
  std::memset(&action->sa_mask, 0xff, sizeof action->sa_mask);
  int result = MachineStateLinks::setTargetSigaction(signal, action, previous);
  // On failure the chain stays as it was and does not list a handler whose host action was
  // refused.
  if (result != 0) return result;
  // Zero means no handler to append, except in the subject slot, where the value is a subject type
  // and zero is passed on like any other.
  if (handler != 0 || slot == SUBJECT_SIGNAL) addHandler(context, handler, slot, signal, false);
  return result;
}

void SignalManagerAboveOS::addHandler(ThreadContext* context, std::uint64_t handler, std::uint32_t slot, int signal,
                                      bool front) {
  chainOf(context, signal).addToSlot(slot, handler, front);
}

void SignalManagerAboveOS::removeHandler(ThreadContext* context, std::uint64_t handler, std::uint32_t slot,
                                         int signal) {
  chainOf(context, signal).removeFromSlot(slot, handler);
}

bool SignalManagerAboveOS::hasHandlers(ThreadContext* context, int signal) {
  return chainOf(context, signal).hasHandlers();
}

bool SignalManagerAboveOS::isSubjectHandlerInstalled(ThreadContext* context, int signal) {
  return chainOf(context, signal).getSubjectType() == SUBJECT_HANDLER;
}
