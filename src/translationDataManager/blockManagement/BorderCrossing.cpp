#include "translationDataManager/blockManagement/BorderCrossing.h"

#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "utilities/Tlinux/HostCpu.h"

EntryBorderGuardBlock* resolveBorderCrossing(ExitBorderGuardBlock* exitGuard, ThreadContext* context) {
  // Another thread may have linked the guard while this one waited for the lock. Its link
  // stays: a second entry guard would point at this exit guard, unknown to it, and outlive
  // the exit guard's store.
  if (EntryBorderGuardBlock* linked = exitGuard->guardLink.get()) return linked;
  Partition* target = theCodeManager->acquirePartition(context, exitGuard->block.subjectAddress.get());
  exitGuard->targetPartition = target;
  EntryBorderGuardBlock* entryGuard = target->allocateEntryGuard(exitGuard, context);
  hostWriteBarrier();
  exitGuard->guardLink = entryGuard;
  return entryGuard;
}
