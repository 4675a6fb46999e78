#include "utilities/common/ThreadSignals.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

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
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, signal);
  action.sa_flags = 0;
  if (sigaction(signal, &action, nullptr) != 0) return -1;
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  if (syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &only, nullptr, sizeof(unsigned long)) != 0) return -1;
  return tkillThread(getThreadId(), signal);
}
