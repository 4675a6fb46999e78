/*
 * Carries ignored signal dispositions between the host's signal actions and the subject's handler
 * table. At start-up the host's actions are read and marked in the table; around an execve the
 * table is read and host actions are set, then put back if the call fails. Install and restore
 * pick their signals by the same test on the table, so the subject's dispositions and lastSignal
 * must stay the same between the two calls.
 */
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"

#include <cstring>

#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

// The C library's own real-time signals; its SIGRTMIN already lies above them.
constexpr int FIRST_RESERVED_SIGNAL = 32;
constexpr int LAST_RESERVED_SIGNAL = 33;

bool isReservedSignal(int signal) { return signal >= FIRST_RESERVED_SIGNAL && signal <= LAST_RESERVED_SIGNAL; }

// The range test comes first, so the subject's table is not asked about signals 32 and 33.
bool carriesIgnoredDisposition(ThreadContext* context, int signal) {
  return !isReservedSignal(signal) && signal != SIGKILL && signal != SIGSTOP &&
         context->getSubjectHandler(signal) == SUBJECT_SIG_IGN;
}

}  // namespace

void SignalManagerAboveOS::inheritIgnoredSignals(ThreadContext* context, int lastSignal) {
  for (int signal = 1; signal <= lastSignal; ++signal) {
    if (isReservedSignal(signal)) continue;
    struct sigaction current;
    std::memset(&current, 0, sizeof current);
    // A null action only queries; a signal whose query fails keeps the disposition it has.
    if (MachineStateLinks::setTargetSigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      context->setSubjectHandler(signal, SUBJECT_SIG_IGN);
    }
  }
}

// The array is indexed by signal number, so it needs lastSignal + 1 entries: 65 for a last signal
// of 64. Entries of skipped signals are left untouched.
void SignalManagerAboveOS::installIgnoredSignals(ThreadContext* context, struct sigaction* previous, int lastSignal) {
  for (int signal = 1; signal <= lastSignal; ++signal) {
    if (!carriesIgnoredDisposition(context, signal)) continue;
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    MachineStateLinks::setTargetSigaction(signal, &ignore, &previous[signal]);
  }
}

void SignalManagerAboveOS::restoreIgnoredSignalActions(ThreadContext* context, struct sigaction* previous,
                                                       int lastSignal) {
  for (int signal = 1; signal <= lastSignal; ++signal) {
    if (!carriesIgnoredDisposition(context, signal)) continue;
    MachineStateLinks::setTargetSigaction(signal, &previous[signal], nullptr);
  }
}
