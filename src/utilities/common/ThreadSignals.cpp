#include "utilities/common/ThreadSignals.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "utilities/Tlinux/HostKernelCalls.h"
#include "utilities/common/LockBackoff.h"
#include "utilities/common/UtilitiesLinks.h"

namespace {
constexpr int maximumRetries = 10000;
}  // namespace

int getThreadId() { return hostThreadId(); }

int tkillThread(int threadId, int signal) { return UtilitiesLinks::tkillSystemCall(threadId, signal); }

int tkillWithRetries(int threadId, int signal) {
  int result = tkillThread(threadId, signal);
  if (result == 0) return 0;
  LockBackoff backoff;
  for (int retries = 0; result == -1 && errno == EAGAIN && retries < maximumRetries; ++retries) {
    backoff.pause();
    result = tkillThread(threadId, signal);
  }
  return result;
}

int raiseWithDefaultAction(int signal) {
  // The raw calls with the kernel's 64-bit set: the C library refuses the two real-time
  // signals it keeps for itself (32 and 33), which a subject may still take by default.
  const unsigned long only = 1ul << (signal - 1);
  const HostKernelSignalAction action = {reinterpret_cast<void*>(SIG_DFL), 0, nullptr, only};
  if (hostSignalAction(signal, &action, nullptr) != 0) return -1;
  sigset_t unblocked;
  std::memset(&unblocked, 0, sizeof unblocked);
  std::memcpy(&unblocked, &only, sizeof only);
  if (hostSignalMask(SIG_UNBLOCK, &unblocked, nullptr) != 0) return -1;
  return tkillThread(getThreadId(), signal);
}
