#include "errorManager/jx/common/ReportFallbackArea.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "errorManager/jx/common/Report.h"
#include "utilities/Tlinux/HostKernelCalls.h"

char ReportFallbackArea::storage[REPORT_FALLBACK_AREA_SIZE];

namespace {

// Host thread id of the holder; 0 while free. Thread ids rather than thread-local
// storage: threads started by a raw clone share their parent's.
std::atomic<pid_t> holder{0};

// A child of fork has only the forking thread: a holder inherited from another thread
// of the parent would never let go.
void releaseInForkedChild() { holder.store(0, std::memory_order_relaxed); }
const int forkHandlerRegistered = pthread_atfork(nullptr, nullptr, releaseInForkedChild);

sigset_t everySignal() {
  sigset_t set;
  sigfillset(&set);
  for (unsigned long& word : set.__val) word = ~0ul;  // the C library's own signals too
  return set;
}

}  // namespace

ReportFallbackArea::ReportFallbackArea() : held(false) {
  sigemptyset(&savedMask);
  const sigset_t all = everySignal();
  hostSignalMask(SIG_SETMASK, &all, &savedMask);
  const pid_t self = static_cast<pid_t>(hostThreadId());
  for (;;) {
    pid_t expected = 0;
    if (holder.compare_exchange_weak(expected, self, std::memory_order_acquire)) break;
    if (expected == self) return;  // nested: the outer report keeps the area
    sched_yield();
  }
  held = true;
}

ReportFallbackArea::~ReportFallbackArea() {
  if (held) holder.store(0, std::memory_order_release);
  hostSignalMask(SIG_SETMASK, &savedMask, nullptr);
}
