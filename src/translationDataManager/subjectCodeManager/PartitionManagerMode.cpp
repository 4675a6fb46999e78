/*
 * Changes the partition-manager mode and keeps the inactive partitions' records in step with it.
 * The mode is stored first and the records refreshed after, because the refresh reads the current
 * word. Where existing translations no longer fit, a flush is requested and left to a later flush
 * point.
 */
#include "translationDataManager/subjectCodeManager/PartitionManagerMode.h"

#include "jxDaemon/common/CacheIdentity.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/sbc/CacheHeaderFill.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"

namespace {

// Every partition's record takes the current mode word.
void refreshModeWordsUnderLock(ThreadContext* context) {
  CodeManager* manager = theCodeManager;
  if (manager == nullptr) return;
  // A caller that holds the lock refreshes at once and releases it itself later.
  if (context != nullptr && isCodeManagerLockHeldBy(context)) {
    manager->refreshPartitionModeWords();
    return;
  }
  if (context != nullptr) {
    acquireCodeManagerLock(context);
  } else {
    acquireStaticLockNoContext(&codeManagerLock);
  }
  manager->refreshPartitionModeWords();
  releaseStaticLockOptionalContext(&codeManagerLock, context);
}

}  // namespace

void setPartitionManagerMode(ThreadContext* context, std::uint32_t mode) {
  partitionManagerMode = mode;
  refreshModeWordsUnderLock(context);
}

void partitionManagerModeRaised(ThreadContext* context) {
  if (theCodeManager != nullptr) theCodeManager->setFlushRequested();
  refreshModeWordsUnderLock(context);
}

void raisePartitionManagerModeOnPromotion(std::uint32_t bits) {
  const bool turnsSyncModeOn = !partitionSyncMode;
  partitionSyncMode = true;
  CodeManager* manager = theCodeManager;
  // Bits already present change nothing, so repeated promotions don't ask for a flush each time.
  if (preciseMechanismActive && (partitionManagerMode & bits) != bits) {
    // From mode 0, bits 4 give 4, which is not 1, so the mode becomes 63; bits 1 alone would give
    // 1.
    partitionManagerMode = (partitionManagerMode | bits) == 1 ? 1 : 63;
    if (manager != nullptr) {
      manager->setFlushRequested();
      manager->refreshPartitionModeWords();
    }
    return;
  }
  if (turnsSyncModeOn && manager != nullptr) manager->setFlushRequested();
}

void initialiseBlockModeWord(CacheablePartitionInfo* info) { info->preciseCode = currentPreciseCodeWord(); }
