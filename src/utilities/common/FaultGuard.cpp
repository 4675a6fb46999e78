/*
 * Turns a SIGSEGV or SIGBUS into a jump back to a chosen point. The constructor records the
 * calling thread and installs the handler, the caller then fills the return point with sigsetjmp
 * before touching the doubtful memory, and the destructor restores the earlier actions. One static
 * guard serves the whole process.
 */
#include "utilities/common/FaultGuard.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>

#include "utilities/Tlinux/HostKernelCalls.h"

namespace {

// The thread that armed the guard and where its fault returns to.
struct GuardPoint {
  volatile long threadId;
  sigjmp_buf returnPoint;
};
GuardPoint guard;

long currentThreadId() { return hostThreadId(); }

void faultWhileGuarded(int) {
  if (currentThreadId() == guard.threadId) siglongjmp(guard.returnPoint, 1);
  // Returning runs the faulting instruction again, so another thread keeps coming back here until
  // the previous action is restored.
  sched_yield();
}

}  // namespace

FaultGuard::FaultGuard() {
  guard.threadId = currentThreadId();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = &faultWhileGuarded;
  sigfillset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGSEGV, &action, &previousSegv);
  sigaction(SIGBUS, &action, &previousBus);
  sigset_t faults;
  sigemptyset(&faults);
  sigaddset(&faults, SIGSEGV);
  sigaddset(&faults, SIGBUS);
  pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
}

FaultGuard::~FaultGuard() {
  sigaction(SIGSEGV, &previousSegv, nullptr);
  sigaction(SIGBUS, &previousBus, nullptr);
  guard.threadId = 0;
}

sigjmp_buf& FaultGuard::returnPoint() { return guard.returnPoint; }

bool readWordGuarded(const void* address, std::uint64_t* value) {
  FaultGuard armed;
  if (sigsetjmp(FaultGuard::returnPoint(), 1) != 0) return false;
  *value = *static_cast<const volatile std::uint64_t*>(address);
  return true;
}
