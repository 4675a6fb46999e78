#include "utilities/common/ThreadSignals.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "utilities/common/LockBackoff.h"
#include "utilities/common/UtilitiesLinks.h"

namespace {
constexpr int maximumRetries = 10000;
}  // namespace

int getThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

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
  struct {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
  } action = {reinterpret_cast<void*>(SIG_DFL), 0, nullptr, only};
  if (syscall(SYS_rt_sigaction, signal, &action, nullptr, sizeof(unsigned long)) != 0) return -1;
  if (syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &only, nullptr, sizeof(unsigned long)) != 0) return -1;
  return tkillThread(getThreadId(), signal);
}
