/*
 * Passes the memory manager's notices of mapped and unmapped ranges on to the code manager,
 * turning start and length into an inclusive 32-bit range. The manager pointer is tested first, so
 * notices that come before the translator has made one are dropped.
 */
#include "translationDataManager/subjectCodeManager/CodeRangeNotices.h"

#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "utilities/memoryManager/common/MemoryManagerLinks.h"

namespace {

// A caller without a thread context has no partition to leave, so it waits on the plain lock.
void lockCodeManager(BaseThreadContext* context) {
  if (context != nullptr) {
    acquireCodeManagerLock(context);
  } else {
    acquireStaticLockNoContext(&codeManagerLock);
  }
}

void unlockCodeManager(BaseThreadContext* context) {
  if (context != nullptr) {
    releaseStaticLock(&codeManagerLock, context);
  } else {
    releaseStaticLockNoContext(&codeManagerLock);
  }
}

class CloseVolatileWindows : public PartitionFunctor {
 public:
  void operator()(Partition* partition) override {
    if (partition->effectiveVolatility()) partition->closeWindow();
  }
};

}  // namespace

void codeRangeMapped(BaseThreadContext* context, std::uint64_t start, std::uint64_t length, bool writable,
                     bool lockHeld) {
  CodeManager* manager = theCodeManager;
  if (manager == nullptr) return;
  // A caller that already holds the lock keeps it: it is neither taken nor released here.
  if (!lockHeld) lockCodeManager(context);
  // The sum is made in 64 bits before the cast: start 0xFFFFF000 with length 0x1000 gives last
  // byte 0xFFFFFFFF.
  manager->addCodeRange(context, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(start + length - 1),
                        writable, false, nullptr, nullptr);
  if (!lockHeld) unlockCodeManager(context);
}

void codeRangeGone(BaseThreadContext* context, std::uint64_t start, std::uint64_t length) {
  CodeManager* manager = theCodeManager;
  if (manager == nullptr) return;
  lockCodeManager(context);
  // Length 0 at a page boundary gives start - 1, which removeCodeRange takes as empty.
  manager->removeCodeRange(context, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(start + length - 1));
  unlockCodeManager(context);
}

void closeVolatileWindows() {
  if (theCodeManager == nullptr) return;
  CloseVolatileWindows closeWindows;
  theCodeManager->forEachPartition(closeWindows);
}
