#pragma once

#include <csignal>

#include "utilities/Tlinux/HostKernelCalls.h"
#include "utilities/common/StaticLock.h"

// Holds a lock taken without a context, with every host signal blocked meanwhile: a host
// signal handler that takes the same lock must never find it held by its own thread.
class SignalBlockedLockHold {
 public:
  explicit SignalBlockedLockHold(quenlarkStaticLock_t* lock) : lock(lock) {
    sigset_t all;
    sigfillset(&all);
    hostSignalMask(SIG_SETMASK, &all, &saved);
    acquireStaticLockNoContext(lock);
  }
  ~SignalBlockedLockHold() {
    releaseStaticLockNoContext(lock);
    hostSignalMask(SIG_SETMASK, &saved, nullptr);
  }
  SignalBlockedLockHold(const SignalBlockedLockHold&) = delete;
  SignalBlockedLockHold& operator=(const SignalBlockedLockHold&) = delete;

 private:
  quenlarkStaticLock_t* lock;
  sigset_t saved;
};
