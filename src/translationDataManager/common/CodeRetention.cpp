#include "translationDataManager/common/CodeRetention.h"

#include "utilities/common/SignalBlockedLockHold.h"

namespace {

struct KeptRelease {
  void (*release)(void* object);
  void* object;
  KeptRelease* next;
};

quenlarkStaticLock_t retentionLock = 0;

// The lock is held with every host signal blocked: a handler run from a host signal must
// not find it taken by its own thread.
class RetentionHold : public SignalBlockedLockHold {
 public:
  RetentionHold() : SignalBlockedLockHold(&retentionLock) {}
};
std::uint32_t handlersRunning = 0;
KeptRelease* kept = nullptr;
std::uint32_t keptCount = 0;

// With no handler running, takes the whole kept list out; the caller releases it unlocked.
KeptRelease* takeKeptWhenIdle() {
  if (handlersRunning != 0) return nullptr;
  KeptRelease* list = kept;
  kept = nullptr;
  keptCount = 0;
  return list;
}

bool releaseAll(KeptRelease* list) {
  const bool any = list != nullptr;
  while (list != nullptr) {
    KeptRelease* next = list->next;
    list->release(list->object);
    delete list;
    list = next;
  }
  return any;
}

}  // namespace

void enterSubjectHandler() {
  RetentionHold hold;
  ++handlersRunning;
}

bool leaveSubjectHandler(bool releaseKept) {
  KeptRelease* list = nullptr;
  {
    RetentionHold hold;
    if (handlersRunning != 0) --handlersRunning;
    if (releaseKept) list = takeKeptWhenIdle();
  }
  return releaseAll(list);
}

bool keepWhileHandlersRun(void (*release)(void* object), void* object) {
  RetentionHold hold;
  const bool keep = handlersRunning != 0;
  if (keep) {
    kept = new KeptRelease{release, object, kept};
    ++keptCount;
  }
  return keep;
}

bool releaseKeptCode() {
  if (__atomic_load_n(&keptCount, __ATOMIC_RELAXED) == 0) return false;
  KeptRelease* list = nullptr;
  {
    RetentionHold hold;
    list = takeKeptWhenIdle();
  }
  return releaseAll(list);
}

std::uint32_t runningSubjectHandlers() { return handlersRunning; }

std::uint32_t keptReleases() { return keptCount; }
