/*
 * Chooses a usable host signal by trying it on the calling thread. A candidate wins if it could be
 * sent, was then seen pending, and left nothing pending after being drained; otherwise the next
 * one is tried.
 */
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "utilities/Tlinux/HostKernelCalls.h"

int INTERP_ONLY_SIGNAL = 63;

namespace {

bool isPending(int signal) {
  sigset_t pending;
  HostSignalSet::clear(pending);
  if (hostPendingSignals(&pending) != 0) return false;
  return HostSignalSet::contains(pending, signal);
}

// Takes every pending instance of the signal (it is blocked).
void consume(int signal) {
  sigset_t only;
  HostSignalSet::clear(only);
  HostSignalSet::add(only, signal);
  struct timespec noWait = {0, 0};
  // Real-time signals queue, so one take may not be enough; the zero timeout ends the loop as soon
  // as none is left.
  while (hostTakePendingSignal(&only, nullptr, &noWait) == signal) {
  }
}

bool canSendToSelf(int signal) {
  if (signal < 1 || signal > 64) return false;
  sigset_t only, saved;
  HostSignalSet::clear(only);
  HostSignalSet::add(only, signal);
  // Blocking comes first so that the signal stays pending instead of being delivered. The drain
  // must likewise finish before the old mask returns, or a leftover instance would arrive then.
  if (hostSignalMask(SIG_BLOCK, &only, &saved) != 0) return false;
  bool sent = hostThreadKill(hostThreadId(), signal) == 0;
  bool seen = sent && isPending(signal);
  if (sent) consume(signal);
  bool left = isPending(signal);
  hostSignalMask(SIG_SETMASK, &saved, nullptr);
  return seen && !left;
}

}  // namespace

int probeInterpOnlySignal(const int* candidates, unsigned count) {
  int savedErrno = errno;
  for (unsigned i = 0; i < count; ++i) {
    if (canSendToSelf(candidates[i])) {
      errno = savedErrno;
      return candidates[i];
    }
  }
  reportInternalError("No signal can serve as INTERP_ONLY_SIGNAL");
  return -1;
}

int probeInterpOnlySignal() {
  static const int candidates[] = {63, 62};
  return probeInterpOnlySignal(candidates, 2);
}
