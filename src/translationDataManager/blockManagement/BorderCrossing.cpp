#include "translationDataManager/blockManagement/BorderCrossing.h"

#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "utilities/Tlinux/HostCpu.h"

EntryBorderGuardBlock* resolveBorderCrossing(ExitBorderGuardBlock* exitGuard, ThreadContext* context) {
  Partition* target = theCodeManager->acquirePartition(context, exitGuard->block.subjectAddress.get());
  exitGuard->targetPartition = target;
  EntryBorderGuardBlock* entryGuard = target->allocateEntryGuard(exitGuard, context);
  hostWriteBarrier();
  exitGuard->guardLink = entryGuard;
  return entryGuard;
}
