/*
 * Ties an exit guard in one partition to an entry guard in another and takes the pair apart again.
 * Either side can start the unlinking, and both routes end in unlinkEntryGuard, which clears the
 * exit guard's two fields.
 */
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/BlockCode.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/blockManagement/Partition.h"

EntryBorderGuardBlock::EntryBorderGuardBlock(ExitBorderGuardBlock* exitGuard, Partition* partition,
                                             ThreadContext* context)
    : block(reinterpret_cast<TargetCode>(TranslationDataLinks::blockCode.nullTargetCodeBorderGuardEntryBlockError)),
      exitGuard(exitGuard),
      partition(partition),
      targetBlock(nullptr) {
  block.flags = 0;
  // The target block is looked up by the exit guard's address and tag, and is created if the
  // partition has none.
  targetBlock =
      partition->findOrCreateBlock(context, exitGuard->block.subjectAddress.get(), exitGuard->block.compatibilityTag);
}

void unlinkExitGuard(ExitBorderGuardBlock* exitGuard) {
  EntryBorderGuardBlock* entryGuard = exitGuard->guardLink.get();
  Partition* target = exitGuard->targetPartition;
  if (entryGuard == nullptr || target == nullptr) return;
  // The entry guard came from the target partition's pool, so it goes back to that store; without
  // a store it is only unlinked.
  if (target->blockStore != nullptr) {
    target->blockStore->releaseEntryGuard(entryGuard);
  } else {
    unlinkEntryGuard(entryGuard);
  }
}

void unlinkEntryGuard(EntryBorderGuardBlock* entryGuard) {
  if (ExitBorderGuardBlock* exitGuard = entryGuard->exitGuard) {
    exitGuard->guardLink = nullptr;
    exitGuard->targetPartition = nullptr;
  }
  entryGuard->block.releaseExtraInfo();
}
