#include "translationDataManager/subjectCodeManager/PartitionManagerMode.h"

#include "jxDaemon/common/CacheIdentity.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/sbc/CacheHeaderFill.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"

void raisePartitionManagerModeOnPromotion(std::uint32_t bits) {
  const bool turnsSyncModeOn = !partitionSyncMode;
  partitionSyncMode = true;
  CodeManager* manager = theCodeManager;
  if (preciseMechanismActive && (partitionManagerMode & bits) != bits) {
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
