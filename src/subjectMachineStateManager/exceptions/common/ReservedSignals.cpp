/*
 * Edits a signal mask in place so that a mask meant to block signals cannot hold back the ones the
 * translator needs.
 */
#include "subjectMachineStateManager/exceptions/common/ReservedSignals.h"

#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"

void removeReservedSignalsFromMask(sigset_t* set, int how) {
  // Unblocking cannot hold a signal back, so such a set stays whole.
  if (how != SIG_BLOCK && how != SIG_SETMASK) return;
  HostSignalSet::remove(*set, INTERP_ONLY_SIGNAL);
  HostSignalSet::remove(*set, SIGBUS);
  HostSignalSet::remove(*set, SIGSEGV);
  if (preciseMechanismActive) HostSignalSet::remove(*set, SIGTRAP);
}
