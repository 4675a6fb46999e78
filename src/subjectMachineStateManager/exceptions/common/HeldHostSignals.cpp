/*
 * Records for each thread which host signals stay blocked while the subject has yet to take them.
 * beginDelivery moves a signal from the held set to the single delivering slot; after that either
 * takeForHandler empties the slot, or endDelivery finds it still filled and lifts the host block
 * itself. Both records are thread-local, so they need no lock.
 */
#include "subjectMachineStateManager/exceptions/common/HeldHostSignals.h"

#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "utilities/Tlinux/HostKernelCalls.h"

namespace {

// The C library's own real-time signals.
constexpr int FIRST_LIBRARY_SIGNAL = 32;
constexpr int LAST_LIBRARY_SIGNAL = 33;
constexpr int LAST_SIGNAL = 64;

// The signals held, and the one whose delivery has begun and no handler took yet.
thread_local sigset_t held = {};
thread_local int delivering = 0;

}  // namespace

namespace HeldHostSignals {

bool isHoldable(int signal) {
  if (signal < 1 || signal > LAST_SIGNAL) return false;
  if (signal >= FIRST_LIBRARY_SIGNAL && signal <= LAST_LIBRARY_SIGNAL) return false;
  return signal != SIGSEGV && signal != SIGBUS && signal != SIGILL && signal != SIGFPE && signal != SIGTRAP &&
         signal != SIGKILL && signal != SIGSTOP && signal != INTERP_ONLY_SIGNAL;
}

void holdBlocked(ExceptionState* state, int signal) {
  if (state == nullptr || !isHoldable(signal)) return;
  // The saved mask is changed, not the current one, because the kernel reinstates the saved mask
  // when the host handler returns.
  HostSignalSet::add(state->uc_sigmask, signal);
  HostSignalSet::add(held, signal);
}

bool isHeld(int signal) { return isHoldable(signal) && HostSignalSet::contains(held, signal); }

bool beginDelivery(int signal) {
  if (!isHeld(signal)) return false;
  HostSignalSet::remove(held, signal);
  delivering = signal;
  return true;
}

bool takeForHandler(int signal) {
  // Zero marks an empty delivering slot, so signal 0 must not match it.
  if (signal == 0 || delivering != signal) return false;
  delivering = 0;
  return true;
}

void endDelivery(int signal, const sigset_t& subjectMask) {
  if (!takeForHandler(signal) || HostSignalSet::contains(subjectMask, signal)) return;
  sigset_t one;
  HostSignalSet::clear(one);
  HostSignalSet::add(one, signal);
  hostSignalMask(SIG_UNBLOCK, &one, nullptr);
}

}  // namespace HeldHostSignals
